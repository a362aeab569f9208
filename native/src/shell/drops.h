#pragma once
// Things dragged onto the window: taken by the window, never by the web view, and only a local
// file reaches the page (as the event "file-dropped").

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <vector>

#include "app.h"

namespace hx::shell {

// The drag now over the window. Main thread only.
class Drops {
 public:
  explicit Drops(App& app) : app_(app) {}
  ~Drops() { follow(nullptr); }
  Drops(const Drops&) = delete;
  Drops& operator=(const Drops&) = delete;

  // Takes the drags of `view` from here on; `this` must outlive the view's signals.
  void connect(WebKitWebView* view);

 private:
  void follow(GdkDragContext* context);
  void finish(GdkDragContext* context, guint time);

  App& app_;
  // The local files of the drag now over the window, kept with the drag they came with (compared
  // only, never used), and the drag dropped before its data had arrived: that drop is finished
  // when the data comes.
  std::vector<std::filesystem::path> files_;
  GdkDragContext* dragged_by_ = nullptr;  // held, so no later drag can take its place
  bool addresses_in_ = false;
  GdkDragContext* dropped_ = nullptr;
  guint dropped_time_ = 0;
};

}  // namespace hx::shell
