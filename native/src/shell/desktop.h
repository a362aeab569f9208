#pragma once
// The desktop shell: one window hosting the page in WebKitGTK, wired to the router.

namespace hx::shell {

// Assembles the application (close guard, dialogs, reveal, menu setup, router), opens the
// window and runs the event loop on the calling thread. Returns the exit status.
int run_desktop(int argc, char** argv);

}  // namespace hx::shell
