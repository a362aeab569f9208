// The native menu and the close guard: the menu's contents, and the real GTK menu bar, keys,
// editing commands and close question on a real window (the virtual display of test.sh).

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "menu.h"
#include "shell/desktop.h"
#include "shell/dialogs.h"
#include "shell/menu_bar.h"
#include "shell/page_dialogs.h"
#include "support.h"
#include "window.h"

namespace hx {
namespace {

using menu::Role;

// Flattens every item of menu::build() in order and compares it row by row with a fixed table of
// submenu, role, id, text and accelerator, so a missing, extra or reordered item fails at its
// traced index.
TEST(MenuContents, EveryItemWithItsIdTextAndKey) {
  struct Row {
    std::string submenu;
    Role role;
    std::string id, text, accelerator;
  };
  // Only Custom items carry an id, which is what the page later receives as a menu action;
  // separators have no text and no key.
  const std::vector<Row> expected{
      {"Homilux", Role::About, "", "About Homilux", ""},
      {"Homilux", Role::Separator, "", "", ""},
      {"Homilux", Role::Custom, "navItemSettings", "Settings\u2026", "CmdOrCtrl+,"},
      {"Homilux", Role::Separator, "", "", ""},
      {"Homilux", Role::Hide, "", "Hide Homilux", ""},
      {"Homilux", Role::Separator, "", "", ""},
      {"Homilux", Role::Quit, "", "Quit Homilux", "CmdOrCtrl+Q"},
      {"File", Role::Custom, "importFileLabel", "Open Video\u2026", "CmdOrCtrl+O"},
      {"File", Role::Separator, "", "", ""},
      {"File", Role::Custom, "btnOpenProject", "Open Project\u2026", "CmdOrCtrl+Shift+O"},
      {"File", Role::Custom, "btnSaveProject", "Save Project", "CmdOrCtrl+S"},
      {"File", Role::Separator, "", "", ""},
      {"File", Role::Custom, "btnExport", "Export\u2026", "CmdOrCtrl+E"},
      {"File", Role::Custom, "btnPublishPack", "Publish Pack", ""},
      {"File", Role::Custom, "btnExportAudio", "Export Audio Only", ""},
      {"File", Role::Separator, "", "", ""},
      {"File", Role::CloseWindow, "", "Close Window", "CmdOrCtrl+W"},
      {"Edit", Role::Cut, "", "Cut", "CmdOrCtrl+X"},
      {"Edit", Role::Copy, "", "Copy", "CmdOrCtrl+C"},
      {"Edit", Role::Paste, "", "Paste", "CmdOrCtrl+V"},
      {"Edit", Role::Separator, "", "", ""},
      {"Edit", Role::SelectAll, "", "Select All", "CmdOrCtrl+A"},
      {"Window", Role::Minimize, "", "Minimize", ""},
      {"Window", Role::Maximize, "", "Maximize", ""},
      {"Window", Role::Separator, "", "", ""},
      {"Window", Role::Fullscreen, "", "Fullscreen", "F11"},
  };
  std::vector<Row> got;
  for (const auto& sub : menu::build())
    for (const auto& item : sub.items) {
      // The submenu title is copied onto each row so that an item moved to another submenu is
      // caught even if the overall order still matches.
      got.push_back({sub.title, item.role, item.id, item.text, item.accelerator});
      // Only the editing keys are left to the page.
      bool editing = item.role == Role::Cut || item.role == Role::Copy || item.role == Role::Paste ||
                     item.role == Role::SelectAll;
      // For example Copy must report true and Save Project false; the streamed text names the
      // failing item.
      EXPECT_EQ(item.key_belongs_to_page, editing) << item.text;
    }
  // Asserted rather than expected, so the indexed loop below never reads past the end of either
  // vector.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].submenu, expected[i].submenu);
    EXPECT_EQ(got[i].role, expected[i].role);
    EXPECT_EQ(got[i].id, expected[i].id);
    EXPECT_EQ(got[i].text, expected[i].text);
    EXPECT_EQ(got[i].accelerator, expected[i].accelerator);
  }
}

// Four cases. With nothing unsaved the close is not vetoed. With unsaved work it is vetoed, and
// then the window is destroyed and the unsaved mark cleared only when the answer is true. A false
// answer or a failed dialog keeps both.
TEST(MenuCloseGuard, AsksOnlyOverUnsavedWorkAndGivesItUpOnlyOnCloseAnyway) {
  struct Case {
    bool unsaved;
    // Stands for the dialog's outcome: true, false, or a failure built with fail().
    Result<bool> answer;
    bool veto, destroy, unsaved_after;
  } cases[] = {
      {false, true, false, true, false},
      {true, true, true, true, false},
      {true, false, true, false, true},
      {true, fail("the dialog could not be created"), true, false, true},
  };
  for (const auto& c : cases) {
    // UNSAVED is shared global state read by the guard, so each case sets it before asking.
    UNSAVED = c.unsaved;
    EXPECT_EQ(menu::veto_close(), c.veto);
    // close_confirmed is only consulted after a veto, as in the real flow where a question exists
    // only once a close was held back.
    if (c.veto) { EXPECT_EQ(menu::close_confirmed(c.answer), c.destroy); }
    EXPECT_EQ(UNSAVED.load(), c.unsaved_after);
  }
  // Reset so later tests start with nothing marked unsaved.
  UNSAVED = false;
}

// ---- the real window ----

// Answers the close question with the real GTK dialog; records everything else.
class WindowApp : public shell::HeadlessApp {
 public:
  // Set by the fixture before the guard is connected; the lambda reads it when ask runs, so the
  // dialog gets the current window.
  GtkWindow* window = nullptr;
  // Counts the close questions posed, so tests can tell a close that asked from one that went
  // through at once.
  std::atomic<int> asked{0};
  Result<bool> ask(std::string_view title, std::string_view message, std::string_view ok_label,
                   std::string_view cancel_label) override {
    ++asked;
    return shell::dialog_ask([this] { return window; }, title, message, ok_label, cancel_label);
  }
};

// Runs single non-blocking iterations of the default main context until done holds, and returns
// false once the timeout passes. When no source was ready it sleeps 5 ms instead of spinning. done
// is checked first, so a condition that already holds returns at once.
bool pump_until(const std::function<bool()>& done, int timeout_ms = 60000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Scans every toplevel window and returns the last visible message dialog, or null when none is
// shown; tests use it to see whether a question is open.
GtkMessageDialog* open_question() {
  GtkMessageDialog* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w; w = w->next)
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      found = GTK_MESSAGE_DIALOG(w->data);
  // Only the list is freed; gtk_window_list_toplevels does not reference the windows it lists.
  g_list_free(all);
  return found;
}

class MenuWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips rather than fails where there is no display or GTK cannot start.
    if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    UNSAVED = false;
    // Held for the whole test, as the application's loop holds it while it runs: work sent to
    // the main loop from other threads then always waits for the loop instead of running there.
    g_main_context_acquire(nullptr);
    WebKitSettings* settings = webkit_settings_new();
    // Hardware acceleration is turned off for this view's rendering.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_settings(settings));
    g_object_unref(settings);
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // The weak pointer nulls window_ when the window is destroyed, which is how tests and TearDown
    // tell that a close went through.
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    app_.window = window_;
    gtk_window_set_default_size(window_, 800, 600);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // The guard and the menu bar both work through app_, so its ask override receives the close
    // questions and its recorded events hold the menu actions.
    shell::connect_close_guard(window_, app_);
    ASSERT_TRUE(shell::install_menu_bar(nullptr, window_, app_).ok());
    gtk_widget_show_all(GTK_WIDGET(window_));
    // Waits for the window to be mapped, so that synthetic key events have a GDK window to target.
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window_)); }));
  }
  void TearDown() override {
    // Skipped when a test already closed the window, because the weak pointer has then nulled
    // window_.
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
    // Gives a question that is still open up to 2 seconds to disappear before the context is
    // released.
    pump_until([] { return !open_question(); }, 2000);
    g_main_context_release(nullptr);
    UNSAVED = false;
  }

  // After the close guard's question was answered: kept, the window and the unsaved work stay;
  // given up, the window goes and the work is no longer marked unsaved.
  void expect_answered(bool kept) {
    if (kept) {
      ASSERT_TRUE(pump_until([] { return !open_question(); }));
      // A condition that never holds runs the loop for 300 ms, giving a late destroy time to
      // happen before window_ is checked.
      pump_until([] { return false; }, 300);
      EXPECT_TRUE(window_);
      EXPECT_TRUE(UNSAVED.load());
    } else {
      // Waits for the weak pointer to null window_, which happens only once the window is
      // destroyed.
      EXPECT_TRUE(pump_until([&] { return window_ == nullptr; }));
      EXPECT_FALSE(UNSAVED.load());
    }
  }

  // Looks a widget up by name under the window and records a failure if it is missing; the caller
  // still receives the null pointer.
  GtkWidget* item(std::string_view name) {
    GtkWidget* w = test::find_named(GTK_WIDGET(window_), name);
    EXPECT_TRUE(w) << name;
    return w;
  }

  // Offers a key to the window's accelerators the way GTK does before the focused widget.
  bool press(guint keyval, GdkModifierType mods) {
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    // Finds a hardware keycode and group for the keyval in the display's keymap, so the synthetic
    // event resembles a real press; with no entry both stay 0 and the expectation fails.
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &n);
    EXPECT_GT(n, 0);
    GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
    // The event holds its own reference to the GDK window, which gdk_event_free drops.
    e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window_))));
    e->key.keyval = keyval;
    e->key.state = mods;
    e->key.hardware_keycode = n > 0 ? keys[0].keycode : 0;
    e->key.group = n > 0 ? keys[0].group : 0;
    e->key.time = GDK_CURRENT_TIME;
    g_free(keys);
    // True only when one of the window's accelerators took the key; the event is never offered to
    // the focused widget, so false means the page would receive it.
    bool taken = gtk_window_activate_key(window_, &e->key);
    gdk_event_free(e);
    return taken;
  }

  // Payloads of the recorded "menu-action" events, in the order they were emitted.
  std::vector<std::string> actions() {
    std::vector<std::string> out;
    for (const auto& e : app_.events_named("menu-action")) out.push_back(e.payload.get<std::string>());
    return out;
  }

  // Starts an asynchronous JavaScript evaluation, then pumps the main loop until the callback
  // marks out as done and returns the result as a string.
  std::string script(const std::string& code) {
    struct Out {
      bool done = false;
      std::string value;
    } out;
    webkit_web_view_evaluate_javascript(
        view_, code.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* v, GAsyncResult* r, gpointer data) {
          auto* o = static_cast<Out*>(data);
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(v), r, nullptr);
          // A null value means the evaluation failed; the returned string then stays empty.
          if (value) {
            char* s = jsc_value_to_string(value);
            o->value = s ? s : "";
            g_free(s);
            g_object_unref(value);
          }
          o->done = true;
        },
        &out);
    EXPECT_TRUE(pump_until([&] { return out.done; }));
    return out.value;
  }

  WindowApp app_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

TEST_F(MenuWindow, CustomItemsAndTheirKeysReachThePageWhileEditingKeysStayWithIt) {
  // Gets the menu bar by its widget name "menu-bar", then reads its top-level item labels in
  // order.
  GtkWidget* bar = item("menu-bar");
  ASSERT_TRUE(bar);
  std::vector<std::string> titles;
  GList* tops = gtk_container_get_children(GTK_CONTAINER(bar));
  for (GList* t = tops; t; t = t->next) titles.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(t->data)));
  g_list_free(tops);
  EXPECT_EQ(titles, (std::vector<std::string>{"Homilux", "File", "Edit", "Window"}));

  // Each activation must record exactly one menu-action carrying the item's id, in activation
  // order.
  for (const char* id : {"navItemSettings", "importFileLabel", "btnOpenProject", "btnSaveProject", "btnExport",
                         "btnPublishPack", "btnExportAudio"})
    gtk_menu_item_activate(GTK_MENU_ITEM(item(id)));
  EXPECT_EQ(actions(), (std::vector<std::string>{"navItemSettings", "importFileLabel", "btnOpenProject",
                                                 "btnSaveProject", "btnExport", "btnPublishPack", "btnExportAudio"}));

  struct Key {
    guint keyval;
    GdkModifierType mods;
    std::string action;  // empty: the key is not the menu's
  } keys[] = {
      {GDK_KEY_o, GDK_CONTROL_MASK, "importFileLabel"},
      {GDK_KEY_O, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK), "btnOpenProject"},
      {GDK_KEY_s, GDK_CONTROL_MASK, "btnSaveProject"},
      {GDK_KEY_e, GDK_CONTROL_MASK, "btnExport"},
      {GDK_KEY_comma, GDK_CONTROL_MASK, "navItemSettings"},
      {GDK_KEY_c, GDK_CONTROL_MASK, ""},
      {GDK_KEY_v, GDK_CONTROL_MASK, ""},
      {GDK_KEY_x, GDK_CONTROL_MASK, ""},
      {GDK_KEY_a, GDK_CONTROL_MASK, ""},
      {GDK_KEY_z, GDK_CONTROL_MASK, ""},
  };
  // The action count is taken before each press. A menu key must be taken by the window and add
  // exactly its id; an editing key, or Ctrl+Z, must be refused and add nothing.
  for (const auto& k : keys) {
    std::size_t before = actions().size();
    SCOPED_TRACE(gdk_keyval_name(k.keyval));
    EXPECT_EQ(press(k.keyval, k.mods), !k.action.empty());
    auto now = actions();
    if (k.action.empty()) {
      EXPECT_EQ(now.size(), before);
    } else {
      // Asserted so that back() is never read from a list that did not grow.
      ASSERT_EQ(now.size(), before + 1);
      EXPECT_EQ(now.back(), k.action);
    }
  }
  // The editing items show their keys all the same.
  guint key = 0;
  GdkModifierType mods{};
  // The accel label inside the Copy item still shows Ctrl+C, although the window does not take
  // that key.
  gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item("copy")))), &key, &mods);
  EXPECT_EQ(key, static_cast<guint>(GDK_KEY_c));
  EXPECT_EQ(mods, GDK_CONTROL_MASK);
}

// Select all then cut empties a focused textarea; two pastes double its text; select all then copy
// puts the doubled text on the clipboard.
TEST_F(MenuWindow, EditItemsWorkOnThePage) {
  bool loaded = false;
  // Marks the load as finished through the bool passed as user data.
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer data) {
                     if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                   }),
                   &loaded);
  webkit_web_view_load_html(view_, "<textarea id=t>In the beginning</textarea>", "about:blank");
  ASSERT_TRUE(pump_until([&] { return loaded; }));
  // Focus goes first to the web view widget and then to the textarea inside the page, so the
  // editing commands act on its text.
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  script("document.getElementById('t').focus(); 'ok'");

  gtk_menu_item_activate(GTK_MENU_ITEM(item("select-all")));
  gtk_menu_item_activate(GTK_MENU_ITEM(item("cut")));
  // The page applies editing commands on its own schedule, so the value is polled rather than read
  // once.
  EXPECT_TRUE(pump_until([&] { return script("document.getElementById('t').value") == ""; }));
  gtk_menu_item_activate(GTK_MENU_ITEM(item("paste")));
  gtk_menu_item_activate(GTK_MENU_ITEM(item("paste")));
  EXPECT_TRUE(pump_until(
      [&] { return script("document.getElementById('t').value") == "In the beginningIn the beginning"; }));
  gtk_menu_item_activate(GTK_MENU_ITEM(item("select-all")));
  gtk_menu_item_activate(GTK_MENU_ITEM(item("copy")));
  EXPECT_TRUE(pump_until([&] {
    // Polled, because the clipboard may not yet hold the copied text right after the command.
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    bool same = text && std::string(text) == "In the beginningIn the beginning";
    g_free(text);
    return same;
  }));
}

TEST_F(MenuWindow, CloseWithoutUnsavedWorkClosesAtOnce) {
  // Set directly and then cleared through the page command with dirty false, so the close must go
  // through without a question.
  UNSAVED = true;
  test::call(app_, "set_unsaved_changes", R"({"dirty":false})");
  gtk_window_close(window_);
  EXPECT_TRUE(pump_until([&] { return window_ == nullptr; }));
  EXPECT_EQ(app_.asked, 0);
}

TEST_F(MenuWindow, CloseOverUnsavedWorkAsksFirst) {
  test::call(app_, "set_unsaved_changes", R"({"dirty":true})");
  // The first pass answers Keep Editing, which leaves the window and the unsaved mark for the
  // second pass; that pass answers Close Anyway.
  for (const char* button : {"Keep Editing", "Close Anyway"}) {
    SCOPED_TRACE(button);
    // The close request comes from the menu's Close Window item this time, the window's own
    // close button the next.
    if (std::string(button) == "Keep Editing") gtk_menu_item_activate(GTK_MENU_ITEM(item("close-window")));
    else gtk_window_close(window_);
    GtkMessageDialog* q = nullptr;
    ASSERT_TRUE(pump_until([&] { return (q = open_question()) != nullptr; }));
    ASSERT_TRUE(window_);  // vetoed: still there while the question is open
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(q)), "Close without saving?");
    gchar* secondary = nullptr;
    g_object_get(q, "secondary-text", &secondary, nullptr);
    EXPECT_STREQ(secondary, "Your cuts, overlays and branding have not been saved.");
    g_free(secondary);
    // Keep Editing is the cancel response and Close Anyway the accept response.
    GtkWidget* keep = gtk_dialog_get_widget_for_response(GTK_DIALOG(q), GTK_RESPONSE_CANCEL);
    GtkWidget* close = gtk_dialog_get_widget_for_response(GTK_DIALOG(q), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(keep && close);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(keep)), "Keep Editing");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(close)), "Close Anyway");
    gtk_button_clicked(GTK_BUTTON(std::string(button) == "Keep Editing" ? keep : close));
    expect_answered(std::string(button) == "Keep Editing");
  }
  // One question for each of the two close requests.
  EXPECT_EQ(app_.asked, 2);
}

// Before opening over unsaved work the page asks with confirm() and the guard's message: the
// native question offers to discard the work (the window stays), and its answer is confirm's.
TEST_F(MenuWindow, PageQuestionOverUnsavedWorkOffersDiscard) {
  // Routes the page's confirm() through app_.ask, which also counts these questions.
  shell::connect_page_question(view_, app_);
  bool loaded = false;
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer data) {
                     if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                   }),
                   &loaded);
  webkit_web_view_load_html(view_, "<p>editing</p>", "about:blank");
  ASSERT_TRUE(pump_until([&] { return loaded; }));
  // answers collects every confirm() result in the page.
  script("window.answers = []; 'ok'");
  // The question is shown from inside the web view's dialog signal, which waits for its answer
  // in a loop of its own: it is looked at and answered from a timer that runs in that loop.
  struct Seen {
    GtkResponseType response;
    std::string title, secondary, keep, discard;
    bool answered = false;
  };
  for (GtkResponseType response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_ACCEPT}) {
    SCOPED_TRACE(response);
    Seen seen{response};
    // Polls every 20 ms until a question is shown, then records its texts and buttons, answers
    // with the case's response and removes itself.
    guint timer = g_timeout_add(20, +[](gpointer data) -> gboolean {
      auto* seen = static_cast<Seen*>(data);
      GtkMessageDialog* q = open_question();
      if (!q) return G_SOURCE_CONTINUE;
      seen->title = gtk_window_get_title(GTK_WINDOW(q));
      gchar* secondary = nullptr;
      g_object_get(q, "secondary-text", &secondary, nullptr);
      seen->secondary = secondary ? secondary : "";
      g_free(secondary);
      GtkWidget* keep = gtk_dialog_get_widget_for_response(GTK_DIALOG(q), GTK_RESPONSE_CANCEL);
      GtkWidget* discard = gtk_dialog_get_widget_for_response(GTK_DIALOG(q), GTK_RESPONSE_ACCEPT);
      if (keep) seen->keep = gtk_button_get_label(GTK_BUTTON(keep));
      if (discard) seen->discard = gtk_button_get_label(GTK_BUTTON(discard));
      seen->answered = true;
      gtk_dialog_response(GTK_DIALOG(q), seen->response);
      return G_SOURCE_REMOVE;
    }, &seen);
    // confirm() runs from a page timer, so this evaluation returns at once instead of waiting on
    // the question.
    script("setTimeout(() => answers.push(confirm('Your cuts, overlays and branding have not been saved.')), 0); 'ok'");
    bool answered = pump_until([&] { return seen.answered; });
    // Removes a timer that never found a dialog, because seen goes out of scope after this pass.
    if (!answered) g_source_remove(timer);
    ASSERT_TRUE(answered);
    EXPECT_EQ(seen.title, "Discard unsaved changes?");
    EXPECT_EQ(seen.secondary, "Your cuts, overlays and branding have not been saved.");
    EXPECT_EQ(seen.keep, "Keep Editing");
    EXPECT_EQ(seen.discard, "Discard");
    // Answers accumulate across passes: after cancel only false, after accept false then true.
    const char* expected = response == GTK_RESPONSE_CANCEL ? "[false]" : "[false,true]";
    std::string got;
    EXPECT_TRUE(pump_until([&] { return (got = script("JSON.stringify(answers)")) == expected; })) << got;
  }
  // Answering Discard in the page's question does not close the window.
  EXPECT_TRUE(window_);
  EXPECT_EQ(app_.asked, 2);
}

// Quit gives up unsaved work only as closing does, after the question; with nothing unsaved it
// ends at once.
TEST_F(MenuWindow, QuitOverUnsavedWorkAsksFirst) {
  test::call(app_, "set_unsaved_changes", R"({"dirty":true})");
  // Cancel first, which must leave the window and the unsaved mark in place; accept second, which
  // must end the window.
  for (int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_ACCEPT}) {
    SCOPED_TRACE(response);
    // By the menu item, then by its key.
    if (response == GTK_RESPONSE_CANCEL) gtk_menu_item_activate(GTK_MENU_ITEM(item("quit")));
    else EXPECT_TRUE(press(GDK_KEY_q, GDK_CONTROL_MASK));
    GtkMessageDialog* q = nullptr;
    ASSERT_TRUE(pump_until([&] { return (q = open_question()) != nullptr; }));
    ASSERT_TRUE(window_);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(q)), "Close without saving?");
    gtk_dialog_response(GTK_DIALOG(q), response);
    expect_answered(response == GTK_RESPONSE_CANCEL);
  }
  EXPECT_EQ(app_.asked, 2);
}

TEST_F(MenuWindow, QuitWithoutUnsavedWorkEndsAtOnce) {
  // With nothing marked unsaved, Quit must destroy the window with no question asked.
  gtk_menu_item_activate(GTK_MENU_ITEM(item("quit")));
  EXPECT_TRUE(pump_until([&] { return window_ == nullptr; }));
  EXPECT_EQ(app_.asked, 0);
  EXPECT_FALSE(open_question());
}

// The application's own window and page: a chosen item and its key reach the page's listeners.
TEST(MenuPage, ChosenItemsReachThePage) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  test::IsolatedHome home;
  auto opened = shell::DesktopWindow::open({.automation = false, .software_rendering = true});
  ASSERT_TRUE(opened) << opened.error();
  auto& window = **opened;
  GtkWindow* main = test::main_window();
  ASSERT_TRUE(main);
  // Installed on the application's own main window with its own app, so activations reach the page
  // it loaded.
  ASSERT_TRUE(shell::install_menu_bar(nullptr, main, window.app()).ok());
  ASSERT_TRUE(window.run_until([&] { return window.loaded(); }, 60000));
  // Runs a script body in the page and returns its result, or an empty string after recording the
  // error.
  auto js = [&](std::string_view body) {
    auto r = window.run_script(body);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::string();
  };
  // The page presses the control an item stands for; with no video loaded those controls say so
  // in an alert, which would hold the page, so alerts are only recorded here.
  js("window.alerted = []; window.alert = m => alerted.push(m); window.chosen = [];"
     "await __HOMILUX__.listen('menu-action', id => chosen.push(id)); return 0");
  // Activated in this order; the page's listener must see the ids in the same order.
  gtk_menu_item_activate(GTK_MENU_ITEM(test::find_named(GTK_WIDGET(main), "btnExportAudio")));
  gtk_menu_item_activate(GTK_MENU_ITEM(test::find_named(GTK_WIDGET(main), "btnPublishPack")));
  std::string got;
  EXPECT_TRUE(window.run_until([&] { return (got = js("return chosen")) == R"(["btnExportAudio","btnPublishPack"])"; },
                               60000))
      << got;
}

// The page's window.close() is a close request like the close button: asked over unsaved work.
TEST(MenuPage, PageCloseGoesThroughTheCloseGuard) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  test::IsolatedHome home;
  // Held as the application's loop holds it, so the question's work waits for this loop.
  g_main_context_acquire(nullptr);
  auto opened = shell::DesktopWindow::open({.automation = false, .software_rendering = true});
  ASSERT_TRUE(opened) << opened.error();
  auto& window = **opened;
  GtkWindow* main = test::main_window();
  ASSERT_TRUE(main);
  // The weak pointer nulls main once the window is destroyed.
  g_object_add_weak_pointer(G_OBJECT(main), reinterpret_cast<gpointer*>(&main));
  shell::connect_close_guard(main, window.app());
  ASSERT_TRUE(window.run_until([&] { return window.loaded(); }, 60000));

  // Marked unsaved directly, not through the page command.
  UNSAVED = true;
  for (int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_ACCEPT}) {
    SCOPED_TRACE(response);
    // window.close() runs from a page timer, so the script returns before the close request is
    // handled.
    auto closing = window.run_script("setTimeout(() => window.close(), 0); return 0");
    ASSERT_TRUE(closing) << closing.error();
    GtkMessageDialog* q = nullptr;
    ASSERT_TRUE(window.run_until([&] { return (q = open_question()) != nullptr; }, 60000));
    ASSERT_TRUE(main);  // vetoed while the question is open
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(q)), "Close without saving?");
    gtk_dialog_response(GTK_DIALOG(q), response);
    if (response == GTK_RESPONSE_CANCEL) {
      ASSERT_TRUE(window.run_until([] { return !open_question(); }, 5000));
      // Runs the loop 300 ms longer, so that a late close would show up in the checks below.
      window.run_until([] { return false; }, 300);
      EXPECT_TRUE(main);
      EXPECT_TRUE(UNSAVED.load());
    } else {
      EXPECT_TRUE(window.run_until([&] { return main == nullptr; }, 60000));
      EXPECT_FALSE(UNSAVED.load());
    }
  }
  UNSAVED = false;
  g_main_context_release(nullptr);
}

}  // namespace
}  // namespace hx
