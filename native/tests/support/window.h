#pragma once
// Window tests' helper: the application's main window among the toplevels GTK has open.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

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

// The widget of that name under the given one, through containers and menu items' submenus.
inline GtkWidget* find_named(GtkWidget* widget, std::string_view name) {
  if (gtk_widget_get_name(widget) == name) return widget;
  if (GTK_IS_MENU_ITEM(widget))
    if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget)))
      if (GtkWidget* w = find_named(sub, name)) return w;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* c = children; c && !found; c = c->next) found = find_named(GTK_WIDGET(c->data), name);
  g_list_free(children);
  return found;
}

// The web view inside the given widget, or null.
inline WebKitWebView* find_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  WebKitWebView* found = nullptr;
  for (GList* c = children; c && !found; c = c->next) found = find_view(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

}  // namespace hx::test
