#pragma once
// The desktop shell: one window hosting the page in WebKitGTK, wired to the router.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app.h"
#include "util/result.h"

namespace hx::shell {

// Assembles the application (close guard, dialogs, reveal, menu setup, router), opens the
// window and runs the event loop on the calling thread. Returns the exit status.
// `--automation` lets WebKitWebDriver drive the window (end-to-end tests).
int run_desktop(int argc, char** argv);

struct WindowOptions {
  // WebKitWebDriver may drive the window (it also turns off hardware acceleration).
  bool automation = false;
  // Draws without the GPU: a virtual display has none, and it saves memory there.
  bool software_rendering = false;
};

// The main window with its page, bridge, asset server and application handle, without the
// GtkApplication around it: what run_desktop builds, and what the tests and the start-up
// benchmark drive directly. Main thread only, except app(), whose operations may be called
// from any thread.
class DesktopWindow {
 public:
  // Initialises GTK when needed, builds the window and starts loading the page; fails when
  // there is no display or a part of the window cannot be built.
  static Result<std::unique_ptr<DesktopWindow>> open(WindowOptions options);
  ~DesktopWindow();

  App& app();
  bool loaded() const;
  // The window shows only the page unless this is lifted, for tests that look at pages elsewhere.
  void allow_other_pages(bool allowed);
  // Runs the main loop until `done` answers true (false when `timeout_ms` passes first).
  bool run_until(const std::function<bool()>& done, int timeout_ms);
  // Runs `body` as the body of an async function in the page and answers its value as JSON
  // text; a thrown error fails with its message.
  Result<std::string> run_script(std::string_view body, int timeout_ms = 10000);

  struct Parts;

 private:
  explicit DesktopWindow(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

// The baseline of the start-up benchmark: a plain WebKitGTK window (no bridge, no asset
// server, no own data folders) loading the same page files through a bare scheme handler.
// Returns once the page has loaded, leaving the window open.
Status open_bare_page_window(bool software_rendering, int timeout_ms);

}  // namespace hx::shell
