// A GTK application with a Save dialog in front, for the frontmost tests: the dialog belongs to
// no application of its own, as a real editor's file dialog does.
//
// Usage: gtk_dialog_app transient|alone|only. "transient": the dialog is transient for the main
// window; "alone": it names no window it belongs to; "only": it is the process's only window, as a
// question at an application's first start is.
#include <gtk/gtk.h>
#include <string.h>

static gboolean transient = TRUE;
static gboolean withMain = TRUE;

static void activate(GtkApplication *app, gpointer data) {
  (void)data;
  GtkWidget *main = NULL;
  if (withMain) {
    main = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(main), "Dialog test");
    gtk_window_set_default_size(GTK_WINDOW(main), 400, 300);
    gtk_widget_show_all(main);
  } else {
    // Nothing else keeps the application running: the dialog is no window of its own.
    g_application_hold(G_APPLICATION(app));
  }
  GtkWidget *dialog = gtk_file_chooser_dialog_new("Save", transient ? GTK_WINDOW(main) : NULL,
                                                  GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  "_Save", GTK_RESPONSE_ACCEPT, NULL);
  gtk_widget_show_all(dialog);
}

int main(int argc, char **argv) {
  transient = argc < 2 || strcmp(argv[1], "transient") == 0;
  withMain = argc < 2 || strcmp(argv[1], "only") != 0;
  GtkApplication *app = gtk_application_new("org.quillmar.DialogTest", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), NULL);
  // The mode is this program's own argument, not GTK's.
  const int status = g_application_run(G_APPLICATION(app), 1, argv);
  g_object_unref(app);
  return status;
}
