#pragma once
// Progress reported as whole percents, passed on only when the value moves.

#include <optional>

namespace hx::progress {

// Says whether a percent differs from the last one passed; the first one always does.
class PercentGate {
 public:
  bool changed(int value) {
    if (last_ && *last_ == value) return false;
    last_ = value;
    return true;
  }

 private:
  std::optional<int> last_;
};

}  // namespace hx::progress
