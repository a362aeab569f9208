#pragma once
// Export request and job, folders, and the names shared with the audio-only export.

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "util/result.h"

namespace hx::exporting {

// File-name cleaning used by start_export, publish_dir and export_audio.
std::string sanitise(std::string_view name);
// The user's video folder joined with "Homilux" (not created). "No Movies folder available: {}".
Result<std::filesystem::path> default_export_dir(App& app);

}  // namespace hx::exporting
