/* A GTK 4 text view for the typing tests on KWin (foot crashes on its virtual output): what is
 * typed into it is written to FILE.
 *
 *   gtk4_text_client FILE
 *
 * FILE is created empty once the text view has the keyboard focus, and rewritten (whole,
 * through a rename) whenever the text changed and the client is idle. */
#include <gtk/gtk.h>
#include <stdio.h>

#include "text_client_file.h"

static gboolean announced;

static void focused(GtkEventControllerFocus *controller, gpointer unused) {
  (void)controller;
  (void)unused;
  if (!announced) {
    announced = TRUE;
    writeFile("");
  }
}

static void activate(GtkApplication *app, gpointer unused) {
  (void)unused;
  GtkWidget *window = gtk_application_window_new(app);
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 400);
  gtk_window_set_title(GTK_WINDOW(window), "gtk4_text_client");
  GtkWidget *view = gtk_text_view_new();
  gtk_window_set_child(GTK_WINDOW(window), view);
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  g_signal_connect(buffer, "changed", G_CALLBACK(changed), NULL);
  GtkEventController *focus = gtk_event_controller_focus_new();
  g_signal_connect(focus, "enter", G_CALLBACK(focused), NULL);
  gtk_widget_add_controller(view, focus);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(view);
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  path = argv[1];
  GtkApplication *app = gtk_application_new(NULL, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), NULL);
  char *args[] = {argv[0], NULL};
  const int status = g_application_run(G_APPLICATION(app), 1, args);
  g_object_unref(app);
  return status;
}
