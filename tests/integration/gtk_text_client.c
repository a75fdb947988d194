/* A GTK 3 text view for the typing tests: what is typed into it is written to FILE.
 *
 *   gtk_text_client FILE [SLOW_MS]
 *
 * FILE is created empty once the window has the keyboard focus, and rewritten (whole, through
 * a rename) whenever the text changed and the client is idle. With SLOW_MS, every key event
 * costs that many milliseconds before GTK handles it, so that the client falls behind the keys
 * it is sent and reads them with whatever keymap it fetches by then. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

#include "text_client_file.h"

static guint slowMs;
static gboolean announced;

static gboolean keyEvent(GtkWidget *widget, GdkEvent *event, gpointer unused) {
  (void)widget;
  (void)event;
  (void)unused;
  if (slowMs > 0)
    g_usleep(slowMs * 1000UL);
  return FALSE;
}

static gboolean focusIn(GtkWidget *widget, GdkEvent *event, gpointer unused) {
  (void)widget;
  (void)event;
  (void)unused;
  if (!announced) {
    announced = TRUE;
    writeFile("");
  }
  return FALSE;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FILE [SLOW_MS]\n", argv[0]);
    return 2;
  }
  path = argv[1];
  slowMs = argc > 2 ? (guint)strtoul(argv[2], NULL, 10) : 0;
  g_setenv("GTK_IM_MODULE", "gtk-im-context-simple", TRUE);
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 400);
  gtk_window_set_title(GTK_WINDOW(window), "gtk_text_client");
  GtkWidget *view = gtk_text_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  g_signal_connect(buffer, "changed", G_CALLBACK(changed), NULL);
  g_signal_connect(window, "key-press-event", G_CALLBACK(keyEvent), NULL);
  g_signal_connect(window, "key-release-event", G_CALLBACK(keyEvent), NULL);
  g_signal_connect(view, "focus-in-event", G_CALLBACK(focusIn), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  return 0;
}
