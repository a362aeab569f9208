#include "shell/desktop.h"

#include <cstdio>

namespace hx::shell {

int run_desktop(int, char**) {
  std::fprintf(stderr, "Homilux: the desktop shell is not part of this build\n");
  return 1;
}

}  // namespace hx::shell
