#pragma once
// The async runtime: task commands run on the worker pool; their long steps (dialogs, child
// processes, renders) run on the blocking pool and are awaited. Both pools grow on demand up
// to a bound and let idle threads go, so any number of tasks may be in flight.

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include "util/result.h"

namespace hx::tasks {

// Runs fn as a new task on the worker pool and returns at once.
void spawn(std::function<void()> fn);

// Runs fn on the blocking pool and waits for it. A step that dies (throws) is reported as a
// failure carrying its reason, for the caller to word ("Transcription did not finish: {}").
template <class F>
auto blocking(F&& fn) -> Result<std::invoke_result_t<F>>;

// Starts fn on the blocking pool and answers the future of its result at once, for a step that
// runs beside the caller's own work (a probe while a render is prepared). What fn throws comes
// out of the future's get().
template <class F>
auto start_blocking(F&& fn) -> std::future<std::invoke_result_t<F>>;

// Submits a job to the blocking pool (the primitive under start_blocking()).
void submit_blocking(std::function<void()> job);

template <class F>
auto start_blocking(F&& fn) -> std::future<std::invoke_result_t<F>> {
  using T = std::invoke_result_t<F>;
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  submit_blocking([promise, fn = std::forward<F>(fn)]() mutable {
    try {
      if constexpr (std::is_void_v<T>) {
        fn();
        promise->set_value();
      } else {
        promise->set_value(fn());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  return future;
}

template <class F>
auto blocking(F&& fn) -> Result<std::invoke_result_t<F>> {
  auto future = start_blocking(std::forward<F>(fn));
  try {
    return future.get();
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("the task panicked");
  }
}

}  // namespace hx::tasks
