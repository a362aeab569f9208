#pragma once
// Where the native menu and the close guard plug into the window (the desktop shell calls
// these while it builds the window; the menu module's shell side implements them).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "app.h"
#include "util/result.h"

namespace hx::shell {

// The setup step: builds and installs the native menu bar for `window` and forwards each
// custom item to the page as the event "menu-action" through app.emit. Runs once on the main
// thread, after the window exists and before it is shown or its page is loaded. A failure ends
// start-up with a fatal report. `application` is null when the window runs without a
// GtkApplication (the tests).
Status install_menu_bar(GtkApplication* application, GtkWindow* window, App& app);

// The close guard's question over unsaved work, asked without holding the main loop; `then` runs
// on the main thread with true when the user chose "Close Anyway" (the work is given up then). A
// request while any question is open is refused: `then` runs at once with false. Main thread.
void ask_to_give_up_work(App& app, std::function<void(bool)> then);

// The close guard: registered on the window before anything else; it sees every close request
// (delete-event) of the window and may veto it.
void connect_close_guard(GtkWindow* window, App& app);

// Ends the application (or, with none running, destroys the window) without a close request, so
// without the close guard's question.
void quit_application(GtkWindow* window);

}  // namespace hx::shell
