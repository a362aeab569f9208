#pragma once
// Window tests' helper: the application's main window among the toplevels GTK has open.

#include <gtk/gtk.h>

#include <string_view>

namespace hx::test {

// The toplevel named "main" (the editor's window), or null when none is open.
inline GtkWindow* main_window() {
  GtkWindow* main = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w; w = w->next)
    if (std::string_view(gtk_widget_get_name(GTK_WIDGET(w->data))) == "main") main = GTK_WINDOW(w->data);
  g_list_free(all);
  return main;
}

}  // namespace hx::test
