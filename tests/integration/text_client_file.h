/* The file of the GTK text clients (3 and 4): the buffer's whole text written through a rename
 * whenever it changed and the client is idle. GtkTextBuffer is the same in both versions. */
#pragma once

#include <gtk/gtk.h>
#include <stdio.h>

static const char *path;
static guint pendingWrite;

static void writeFile(const char *text) {
  gchar *temporary = g_strconcat(path, ".part", NULL);
  if (g_file_set_contents(temporary, text, -1, NULL))
    rename(temporary, path);
  g_free(temporary);
}

static gboolean writeText(gpointer data) {
  GtkTextBuffer *buffer = data;
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar *text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  writeFile(text);
  g_free(text);
  pendingWrite = 0;
  return G_SOURCE_REMOVE;
}

static void changed(GtkTextBuffer *buffer, gpointer unused) {
  (void)unused;
  if (pendingWrite == 0)
    pendingWrite = g_idle_add_full(G_PRIORITY_LOW, writeText, buffer, NULL);
}
