// The desktop executable's start-up failures: reported on stderr with a failure status.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support.h"

namespace hx {
namespace {

TEST(Desktop, StartWithoutADisplayIsAFatalReport) {
  std::string cmd = std::string("env -u DISPLAY -u WAYLAND_DISPLAY '") + HOMILUX_APP + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  int status = pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
  EXPECT_EQ(out, "Homilux could not start: the display cannot be opened (is DISPLAY set?)\n");
}

}  // namespace
}  // namespace hx
