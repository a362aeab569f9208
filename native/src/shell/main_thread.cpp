// Crossing to the main loop, where GTK and WebKit objects are touched.
#include "shell/main_thread.h"

#include <glib.h>

namespace hx::shell {

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

void on_main(std::function<void()> fn) {
  auto* job = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void run_nested_until(const std::function<bool()>& finished) {
  while (!finished()) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace hx::shell
