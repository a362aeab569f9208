#pragma once
// The credential store item of the application: the Secret Service (libsecret) on Linux.

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace hx::shell {

Result<std::optional<std::string>> secret_lookup();
Status secret_store(std::string_view value);
// True when an item was removed.
Result<bool> secret_clear();

}  // namespace hx::shell
