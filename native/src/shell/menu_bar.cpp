// The native menu bar and the close guard plugged into the window.
#include "shell/menu_bar.h"

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include <cctype>
#include <string>

#include "menu.h"
#include "shell/main_thread.h"
#include "shell/questions.h"
#include "util/tasks.h"

namespace hx::shell {

void ask_to_give_up_work(App& app, std::function<void(bool)> then) {
  // One question at a time: a request while this one (asked by an earlier press of Quit, say) or
  // any other is open is refused, and the work stays. Main thread only.
  static bool asking = false;
  if (asking || question_open()) {
    then(false);
    return;
  }
  // The flag is set before the task is queued and cleared on the main thread just before then
  // runs, so a second request in between is refused while then itself may ask again. app is held
  // by reference in the task and must outlive the answer.
  asking = true;
  // The question is answered away from the main loop, which keeps running meanwhile.
  tasks::submit_blocking([&app, then = std::move(then)]() mutable {
    const auto& q = menu::kCloseQuestion;
    bool give_up = menu::close_confirmed(app.ask(q.title, q.message, q.confirm, q.cancel));
    on_main([then = std::move(then), give_up] {
      asking = false;
      then(give_up);
    });
  });
}

void quit_application(GtkWindow* window) {
  // A running GApplication is quit; with none the window is destroyed, and with neither nothing
  // happens.
  if (GApplication* running = g_application_get_default()) g_application_quit(running);
  else if (window) gtk_widget_destroy(GTK_WIDGET(window));
}

namespace {

// One per window, owned by the window through its "homilux-menu" data and freed with it; every
// item's Choice points at it.
struct Window {
  GtkApplication* application;
  GtkWindow* window;
  App* app;
};

// One per menu item, freed when the item's activate handler is dropped; id matters only for Custom
// items.
struct Choice {
  Window* owner;
  menu::Role role;
  std::string id;
};

// "CmdOrCtrl+Shift+O" in GTK's accelerator syntax ("<Control><Shift>o").
std::string gtk_accelerator(std::string_view accelerator) {
  std::string out;
  std::string_view rest = accelerator;
  for (;;) {
    // The search for '+' starts at 1 so a leading '+' is taken as the key: "Ctrl++" gives mod
    // "Ctrl", rest "+", and the result "<Control>+". Unknown modifiers pass through wrapped, so
    // "Super+K" becomes "<Super>k".
    auto plus = rest.find('+', 1);
    if (plus == std::string_view::npos) break;
    std::string_view mod = rest.substr(0, plus);
    if (mod == "CmdOrCtrl" || mod == "Ctrl" || mod == "Control") out += "<Control>";
    else if (mod == "Shift") out += "<Shift>";
    else if (mod == "Alt") out += "<Alt>";
    else out += "<" + std::string(mod) + ">";
    rest.remove_prefix(plus + 1);
  }
  // Single-character keys are lowered ("O" to "o"), "," is named "comma", and longer keys such as
  // "F5" are kept as written.
  if (rest == ",") out += "comma";
  else if (rest.size() == 1) out += static_cast<char>(std::tolower(static_cast<unsigned char>(rest[0])));
  else out += std::string(rest);
  return out;
}

// Depth first through containers, returning the first web view in child order; the loop stops as
// soon as one is found.
WebKitWebView* find_view(GtkWidget* widget) {
  if (!widget) return nullptr;
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  WebKitWebView* found = nullptr;
  for (GList* c = children; c && !found; c = c->next) found = find_view(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

void edit(GtkWindow* window, const char* command) {
  // Without a web view in the window the command is dropped.
  if (WebKitWebView* view = find_view(GTK_WIDGET(window))) webkit_web_view_execute_editing_command(view, command);
}

bool window_state(GtkWindow* window, GdkWindowState flag) {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window));
  // A window not yet realized has no GdkWindow and counts as in no state, so Maximize or
  // Fullscreen then turns the state on.
  return w && (gdk_window_get_state(w) & flag);
}

void show_about(GtkWindow* parent) {
  GtkWidget* about = gtk_about_dialog_new();
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about), std::string(kProductName).c_str());
  gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(about), std::string(kVersion).c_str());
  gtk_window_set_transient_for(GTK_WINDOW(about), parent);
  gtk_window_set_modal(GTK_WINDOW(about), TRUE);
  // Any response, including closing the dialog, destroys it.
  g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(about);
}

// Ends the application: the window goes without a close request, since the question (if any)
// has been asked already.
void end_application(GtkApplication* application, GtkWindow* window) {
  // The given application comes first, then the process's default one; destroying the window is
  // the last resort.
  if (application) {
    g_application_quit(G_APPLICATION(application));
  } else if (GApplication* running = g_application_get_default()) {
    g_application_quit(running);
  } else if (window) {
    gtk_widget_destroy(GTK_WIDGET(window));
  }
}

// Quit gives up unsaved work only as closing the window does: after the close guard's question.
void quit(Window& w) {
  // When menu::veto_close() is false the application ends at once, without asking.
  if (!menu::veto_close()) {
    end_application(w.application, w.window);
    return;
  }
  // A weak reference, since the window may be destroyed before the answer; it is freed in the
  // callback whatever the answer, and the strong reference g_weak_ref_get returns is dropped at
  // the end.
  auto* window = new GWeakRef;
  g_weak_ref_init(window, w.window);
  ask_to_give_up_work(*w.app, [application = w.application, window](bool give_up) {
    auto* still = static_cast<GtkWindow*>(g_weak_ref_get(window));
    g_weak_ref_clear(window);
    delete window;
    // A window closed meanwhile has ended the application already.
    if (give_up && still) end_application(application, still);
    if (still) g_object_unref(still);
  });
}

void chosen(GtkMenuItem*, gpointer data) {
  auto* c = static_cast<Choice*>(data);
  Window& w = *c->owner;
  GtkWindow* window = w.window;
  using menu::Role;
  switch (c->role) {
    case Role::Custom: menu::on_event(*w.app, c->id); break;
    case Role::About: show_about(window); break;
    case Role::Hide:
    // Hide has no behaviour of its own here: it iconifies like Minimize.
    case Role::Minimize: gtk_window_iconify(window); break;
    case Role::Quit: quit(w); break;
    case Role::CloseWindow: gtk_window_close(window); break;
    case Role::Cut: edit(window, WEBKIT_EDITING_COMMAND_CUT); break;
    case Role::Copy: edit(window, WEBKIT_EDITING_COMMAND_COPY); break;
    case Role::Paste: edit(window, WEBKIT_EDITING_COMMAND_PASTE); break;
    case Role::SelectAll: edit(window, WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    case Role::Maximize:
      if (window_state(window, GDK_WINDOW_STATE_MAXIMIZED)) gtk_window_unmaximize(window);
      else gtk_window_maximize(window);
      break;
    case Role::Fullscreen:
      if (window_state(window, GDK_WINDOW_STATE_FULLSCREEN)) gtk_window_unfullscreen(window);
      else gtk_window_fullscreen(window);
      break;
    // Separators never reach this handler, since make_item connects none to them.
    case Role::Separator: break;
  }
}

const char* role_name(menu::Role role) {
  using menu::Role;
  switch (role) {
    case Role::About: return "about";
    case Role::Hide: return "hide";
    case Role::Quit: return "quit";
    case Role::CloseWindow: return "close-window";
    case Role::Cut: return "cut";
    case Role::Copy: return "copy";
    case Role::Paste: return "paste";
    case Role::SelectAll: return "select-all";
    case Role::Minimize: return "minimize";
    case Role::Maximize: return "maximize";
    case Role::Fullscreen: return "fullscreen";
    // Custom and Separator have no role name; custom items are named by their id instead.
    default: return "";
  }
}

Result<GtkWidget*> make_item(Window* owner, GtkAccelGroup* accel, const menu::Item& item) {
  // A separator gets no label, accelerator, Choice or handler.
  if (item.role == menu::Role::Separator) return gtk_separator_menu_item_new();
  GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
  if (!widget) return fail(fmt::format("the item {} could not be made", item.text));
  gtk_widget_set_name(widget, item.role == menu::Role::Custom ? item.id.c_str() : role_name(item.role));
  if (!item.accelerator.empty()) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(gtk_accelerator(item.accelerator).c_str(), &key, &mods);
    // gtk_accelerator_parse leaves key at 0 when it cannot read the text; the unattached widget is
    // destroyed so the failure leaks nothing.
    if (key == 0) {
      gtk_widget_destroy(widget);
      return fail(fmt::format("the accelerator {} of {} is not valid", item.accelerator, item.text));
    }
    if (item.key_belongs_to_page) {
      // GTK offers a key to the window's accelerators before the focused widget sees it, so
      // binding Ctrl+C here would take it from every text field of the page. The key is only
      // shown; the web view handles it itself.
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(widget))), key, mods);
    } else {
      // Bound in the window's accelerator group and shown in the item's label.
      gtk_widget_add_accelerator(widget, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
    }
  }
  auto* choice = new Choice{owner, item.role, item.id};
  // The destroy notifier deletes the Choice when the handler goes with the widget.
  g_signal_connect_data(widget, "activate", G_CALLBACK(chosen), choice,
                        [](gpointer data, GClosure*) { delete static_cast<Choice*>(data); }, GConnectFlags(0));
  return widget;
}

gboolean close_requested(GtkWidget* widget, GdkEvent*, gpointer data) {
  // FALSE lets the close go on; TRUE stops it, and the callback then destroys the window, which
  // emits no delete-event, so the guard is not entered again.
  if (!menu::veto_close()) return FALSE;
  // The window may be gone by the time the question is answered (Quit).
  auto* window = new GWeakRef;
  g_weak_ref_init(window, widget);
  ask_to_give_up_work(*static_cast<App*>(data), [window](bool give_up) {
    if (give_up) {
      // g_weak_ref_get yields a strong reference, or null once the window is gone; the reference
      // is dropped after destroying.
      if (gpointer w = g_weak_ref_get(window)) {
        gtk_widget_destroy(GTK_WIDGET(w));
        g_object_unref(w);
      }
    }
    g_weak_ref_clear(window);
    delete window;
  });
  return TRUE;
}

}  // namespace

Status install_menu_bar(GtkApplication* application, GtkWindow* window, App& app) {
  if (!window) return fail("there is no window for the menu");
  // Attached to the window, so it lives as long as the window, also when building the bar fails
  // below.
  auto* owner = new Window{application, window, &app};
  g_object_set_data_full(G_OBJECT(window), "homilux-menu", owner, [](gpointer p) { delete static_cast<Window*>(p); });

  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(window, accel);
  // The window now holds the group; this reference is no longer needed.
  g_object_unref(accel);

  GtkWidget* bar = gtk_menu_bar_new();
  gtk_widget_set_name(bar, "menu-bar");
  for (const auto& sub : menu::build()) {
    GtkWidget* top = gtk_menu_item_new_with_label(sub.title.c_str());
    GtkWidget* items = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(items), accel);
    for (const auto& item : sub.items) {
      auto made = make_item(owner, accel, item);
      if (!made) {
        // The current submenu and top item are not yet in the bar, so each is destroyed on its
        // own; earlier submenus go with the bar.
        gtk_widget_destroy(items);
        gtk_widget_destroy(top);
        gtk_widget_destroy(bar);
        return made.failure();
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(items), *made);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }

  // The bar goes above whatever the window already holds (the web view).
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  if (GtkWidget* content = gtk_bin_get_child(GTK_BIN(window))) {
    // Removing drops the window's reference, which may be the last one; the extra reference keeps
    // the content alive until the box holds it.
    g_object_ref(content);
    gtk_container_remove(GTK_CONTAINER(window), content);
    gtk_box_pack_start(GTK_BOX(box), content, TRUE, TRUE, 0);
    g_object_unref(content);
  }
  gtk_container_add(GTK_CONTAINER(window), box);
  // Shows the bar and the content inside the new box.
  gtk_widget_show_all(box);
  return ok();
}

void connect_close_guard(GtkWindow* window, App& app) {
  // The handler keeps a plain pointer to app, which must outlive the window's close requests.
  g_signal_connect(window, "delete-event", G_CALLBACK(close_requested), &app);
}

}  // namespace hx::shell
