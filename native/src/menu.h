#pragma once
// The native menu and the close guard: what the menu bar holds and what a close request
// does, without the toolkit (shell/menu_bar.cpp draws it and wires it to the window).

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "util/result.h"

namespace hx {

// Whether the page has unsaved work; set by set_unsaved_changes, read (and cleared on
// "Close Anyway") by the close guard.
inline std::atomic<bool> UNSAVED{false};

namespace menu {

// What an item does. Custom items name a control of the page; the others are the desktop's
// standard items.
enum class Role {
  Custom,
  Separator,
  About,
  Hide,
  Quit,
  CloseWindow,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Minimize,
  Maximize,
  Fullscreen,
};

struct Item {
  Role role = Role::Separator;
  std::string id;           // custom items: the page control's DOM id
  std::string text;         // the label
  std::string accelerator;  // "CmdOrCtrl+Shift+O"; empty for none
  // The key is shown beside the label but left to the focused page (the editing keys a text
  // field needs), never taken by the menu first.
  bool key_belongs_to_page = false;
};

struct Submenu {
  std::string title;
  std::vector<Item> items;
};

// The four submenus: the application's, "File", "Edit" and "Window".
std::vector<Submenu> build();

// A custom item was chosen: the page hears "menu-action" with its id.
void on_event(App& app, std::string_view id);

// The question asked before closing over unsaved work.
struct Question {
  std::string_view title;
  std::string_view message;
  std::string_view confirm;
  std::string_view cancel;
};
inline constexpr Question kCloseQuestion{"Close without saving?",
                                         "Your cuts, overlays and branding have not been saved.", "Close Anyway",
                                         "Keep Editing"};
// The question the page asks before opening a project or another video over unsaved work: the
// same words about the work, but the window stays open, so the choice is to discard it.
inline constexpr Question kDiscardQuestion{"Discard unsaved changes?", kCloseQuestion.message, "Discard",
                                           "Keep Editing"};

// A close request of the window: true when it must be vetoed and the question asked.
bool veto_close();
// The question's answer (asked with kCloseQuestion): true when the user chose "Close Anyway",
// and then the work is given up (UNSAVED cleared) and the window is to be destroyed.
bool close_confirmed(const Result<bool>& answer);

}  // namespace menu
}  // namespace hx
