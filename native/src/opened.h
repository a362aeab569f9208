#pragma once
// The videos the page has opened: how each file stood then (its size and modification time)
// and what ffmpeg said of it, so that later work on it knows it is still that recording and
// need not ask ffmpeg again.

#include <filesystem>
#include <optional>

#include "ffmpeg.h"
#include "util/result.h"

namespace hx::opened {

// Asks ffmpeg about a video being opened and notes the answer with the file's stamp, replacing
// what an earlier opening of the same path noted.
ffmpeg::MediaInfo note(const std::filesystem::path& path);

// What ffmpeg said of `source` when it was last opened, for work on it that needs those facts
// again. Fails with "{name} changed on disk since it was opened — open it again." when its size
// or modification time is no longer what they were then: the page's cuts and cards belong to
// the recording it opened, not to another one copied over it. None when this path was never
// opened (there is nothing to compare with).
Result<std::optional<ffmpeg::MediaInfo>> facts(const std::filesystem::path& source);

}  // namespace hx::opened
