// The native menu and the close guard, without the toolkit.
#include "menu.h"

#include <fmt/format.h>

namespace hx::menu {

namespace {

// A custom item never leaves its key to the page. Its id is what on_event later sends the page as
// the "menu-action" payload.
Item custom(std::string id, std::string text, std::string accelerator = "") {
  return {Role::Custom, std::move(id), std::move(text), std::move(accelerator), false};
}
// Standard items carry an empty id. page_key is true only for the Edit submenu's keys, which are
// shown beside the label but left to the focused text field.
Item standard(Role role, std::string text, std::string accelerator = "", bool page_key = false) {
  return {role, "", std::move(text), std::move(accelerator), page_key};
}
// A value-initialised Item has Role::Separator and empty strings, so it serves as a divider.
Item separator() { return {}; }

}  // namespace

// Each call builds the menus afresh. The order of submenus and of items within them is the order
// they appear in the bar.
std::vector<Submenu> build() {
  // The desktop has no counterparts of "Hide Others" and "Show All" (they act on other
  // applications' windows); "Hide" hides this window the way the desktop can, by minimising it.
  return {
      {std::string(kProductName),
       {
           standard(Role::About, fmt::format("About {}", kProductName)),
           separator(),
           custom("navItemSettings", "Settings\u2026", "CmdOrCtrl+,"),
           separator(),
           standard(Role::Hide, fmt::format("Hide {}", kProductName)),
           separator(),
           standard(Role::Quit, fmt::format("Quit {}", kProductName), "CmdOrCtrl+Q"),
       }},
      {"File",
       {
           custom("importFileLabel", "Open Video\u2026", "CmdOrCtrl+O"),
           separator(),
           custom("btnOpenProject", "Open Project\u2026", "CmdOrCtrl+Shift+O"),
           custom("btnSaveProject", "Save Project", "CmdOrCtrl+S"),
           separator(),
           custom("btnExport", "Export\u2026", "CmdOrCtrl+E"),
           custom("btnPublishPack", "Publish Pack"),
           custom("btnExportAudio", "Export Audio Only"),
           separator(),
           standard(Role::CloseWindow, "Close Window", "CmdOrCtrl+W"),
       }},
      {"Edit",
       {
           standard(Role::Cut, "Cut", "CmdOrCtrl+X", true),
           standard(Role::Copy, "Copy", "CmdOrCtrl+C", true),
           standard(Role::Paste, "Paste", "CmdOrCtrl+V", true),
           separator(),
           standard(Role::SelectAll, "Select All", "CmdOrCtrl+A", true),
       }},
      {"Window",
       {
           standard(Role::Minimize, "Minimize"),
           standard(Role::Maximize, "Maximize"),
           separator(),
           standard(Role::Fullscreen, "Fullscreen", "F11"),
       }},
  };
}

// Choosing "Save Project", for example, emits "menu-action" with the JSON string "btnSaveProject".
void on_event(App& app, std::string_view id) { app.emit("menu-action", Json(std::string(id))); }

// Only UNSAVED decides: a close is vetoed exactly while the flag is set.
bool veto_close() { return UNSAVED.load(); }

bool close_confirmed(const Result<bool>& answer) {
  // A failed dialog and "Keep Editing" both keep the window open and leave UNSAVED set.
  if (!answer.ok() || !*answer) return false;
  // After this, veto_close lets closes through until set_unsaved_changes sets the flag again.
  UNSAVED.store(false);
  return true;
}

}  // namespace hx::menu
