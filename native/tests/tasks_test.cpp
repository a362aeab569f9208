// The task runtime: steps started on the blocking pool beside the caller, and steps waited for.
#include "util/tasks.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace hx {
namespace {

TEST(StartBlocking, RunsBesideTheCallerAndAnswersThroughItsFuture) {
  // The step waits for the caller and the caller for the step: it can only finish when it runs
  // on a thread of its own while the caller still holds its future.
  std::promise<void> caller_ready;
  auto ready = caller_ready.get_future().share();
  const auto caller = std::this_thread::get_id();
  auto answer = tasks::start_blocking([ready, caller] {
    ready.wait();
    return std::this_thread::get_id() != caller ? std::string("beside") : std::string("inline");
  });
  caller_ready.set_value();
  EXPECT_EQ(answer.get(), "beside");
}

TEST(StartBlocking, VoidStepsAndThrowingSteps) {
  int ran = 0;
  tasks::start_blocking([&ran] { ran = 1; }).get();
  EXPECT_EQ(ran, 1);
  auto thrown = tasks::start_blocking([]() -> int { throw std::runtime_error("no probe"); });
  EXPECT_THROW(
      {
        try {
          thrown.get();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "no probe");
          throw;
        }
      },
      std::runtime_error);
}

TEST(Blocking, AnswersTheValueOrTheReasonItDied) {
  auto value = tasks::blocking([] { return 42; });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 42);
  auto died = tasks::blocking([]() -> int { throw std::runtime_error("disk gone"); });
  ASSERT_FALSE(died);
  EXPECT_EQ(died.error(), "disk gone");
}

}  // namespace
}  // namespace hx
