#pragma once
// Crossing to the main loop (GTK and WebKit objects are touched there only).

#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace hx::shell {

// True on the thread that runs the main loop.
bool on_main_thread();

// Runs fn on the main loop; on the main thread itself it runs at once.
void on_main(std::function<void()> fn);

// Starts an operation on the main loop that finishes later through `done` (a dialog's
// response, say), and waits for its value. Called on the main thread itself it keeps the
// loop running in a nested loop meanwhile, so the window still repaints.
template <class T>
T await_on_main(std::function<void(std::function<void(T)> done)> start);

void run_nested_until(const std::function<bool()>& finished);

template <class T>
T await_on_main(std::function<void(std::function<void(T)> done)> start) {
  if (on_main_thread()) {
    std::shared_ptr<std::optional<T>> out = std::make_shared<std::optional<T>>();
    start([out](T v) { *out = std::move(v); });
    run_nested_until([&] { return out->has_value(); });
    return std::move(**out);
  }
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  on_main([promise, start = std::move(start)] {
    auto once = std::make_shared<std::once_flag>();
    start([promise, once](T v) { std::call_once(*once, [&] { promise->set_value(std::move(v)); }); });
  });
  return future.get();
}

}  // namespace hx::shell
