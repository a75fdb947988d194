/* A GTK 3 text view for the typing tests: what is typed into it is written to FILE. Below it, a
 * red button that adds "[clicked]" to the text when clicked (and never takes the focus).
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

static void clicked(GtkButton *button, gpointer data) {
  (void)button;
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(data, &end);
  gtk_text_buffer_insert(data, &end, "[clicked]", -1);
}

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
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkWidget *view = gtk_text_view_new();
  gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  GtkWidget *button = gtk_button_new_with_label("Press");
  gtk_widget_set_focus_on_click(button, FALSE);
  gtk_widget_set_size_request(button, 120, 60);
  GtkCssProvider *css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "button { background: #ff0000; border: none; }", -1, NULL);
  gtk_style_context_add_provider(gtk_widget_get_style_context(button), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_signal_connect(button, "clicked", G_CALLBACK(clicked), buffer);
  gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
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
