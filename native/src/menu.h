#pragma once
// The native menu and the close guard.

#include <atomic>

namespace hx {

// Whether the page has unsaved work; set by set_unsaved_changes, read (and cleared on
// "Close Anyway") by the close guard.
inline std::atomic<bool> UNSAVED{false};

}  // namespace hx
