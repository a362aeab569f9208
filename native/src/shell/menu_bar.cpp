#include "shell/menu_bar.h"

namespace hx::shell {

// Placeholders until the menu and the close guard land: no menu bar, and close requests go
// through unasked.
Status install_menu_bar(GtkApplication*, GtkWindow*, App&) { return ok(); }

void connect_close_guard(GtkWindow*, App&) {}

}  // namespace hx::shell
