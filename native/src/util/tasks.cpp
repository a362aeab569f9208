// The async runtime: the worker pool and the blocking pool.
#include "util/tasks.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace hx::tasks {

namespace {

// A pool that starts a thread whenever a job finds no idle one (up to `max`), and lets a
// thread end after it has been idle for a while. Pools live for the whole process and are
// never destroyed, so running jobs are not waited for when the application ends.
class Pool {
 public:
  explicit Pool(std::size_t max) : max_(max) {}

  void submit(std::function<void()> job) {
    std::unique_lock lock(mu_);
    queue_.push_back(std::move(job));
    if (idle_ >= queue_.size() || threads_ >= max_) {
      cv_.notify_one();
      return;
    }
    ++threads_;
    std::thread([this] { work(); }).detach();
  }

 private:
  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      while (queue_.empty()) {
        ++idle_;
        bool woke = cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !queue_.empty(); });
        --idle_;
        if (!woke) {
          --threads_;
          return;
        }
      }
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        // A task that dies is only dropped; its command's answer is its own business.
      }
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t max_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
};

Pool& workers() {
  static Pool* pool = new Pool(64);
  return *pool;
}

Pool& blockers() {
  static Pool* pool = new Pool(512);
  return *pool;
}

}  // namespace

void spawn(std::function<void()> fn) { workers().submit(std::move(fn)); }

void submit_blocking(std::function<void()> job) { blockers().submit(std::move(job)); }

}  // namespace hx::tasks
