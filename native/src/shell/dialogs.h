#pragma once
// Native dialogs and revealing files, for the desktop App. The dialog functions may be called
// from any thread (the commands call them from the blocking pool): the dialog itself runs on
// the main loop, which keeps running while it is open, and the caller waits for the answer.

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "app.h"
#include "util/result.h"

namespace hx::shell {

// Gives the window to parent a dialog on (called on the main thread); null when it is gone.
using ParentWindow = std::function<GtkWindow*()>;

Result<std::optional<std::filesystem::path>> dialog_open_file(const ParentWindow& parent, std::string_view title,
                                                              const FileFilter& filter);
Result<std::optional<std::filesystem::path>> dialog_pick_folder(const ParentWindow& parent, std::string_view title);
Result<std::optional<std::filesystem::path>> dialog_save_file(const ParentWindow& parent, std::string_view title,
                                                              const FileFilter& filter,
                                                              std::string_view proposed_name);
// Waits for its turn among the window's questions (shell/questions.h).
Result<bool> dialog_ask(const ParentWindow& parent, std::string_view title, std::string_view message,
                        std::string_view ok_label, std::string_view cancel_label);

// Destroys `dialog` on its first response (a button, or the dialog dismissed) and runs `answered`
// once it is destroyed, with that response (GTK_RESPONSE_NONE when it went without one: with
// its window, or by its caller). Main thread only.
void answer_once(GtkWidget* dialog, std::function<void(gint response)> answered);

// Tells the user something in a message dialog titled with the product name, with one button,
// without waiting for it to be dismissed; `closed` runs once it is gone, with whether the button
// was pressed. Answers the dialog (null when it could not be made), which the caller may destroy
// (`closed` then runs too, with false). Main thread only.
GtkWidget* show_notice(GtkWindow* parent, std::string_view message, std::string_view button,
                       std::function<void(bool pressed)> closed);

// Shows the file (or folder) selected in the file manager (org.freedesktop.FileManager1),
// or else opens its enclosing folder.
Status reveal_in_file_manager(const std::filesystem::path& file);

}  // namespace hx::shell
