// The videos the page has opened: each file's stamp and what ffmpeg said of it, noted on opening.
#include "opened.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "util/text.h"

namespace hx::opened {

namespace fs = std::filesystem;

namespace {

// A file as it stood when it was opened: its size and modification time.
struct FileStamp {
  std::uintmax_t size = 0;
  std::int64_t seconds = 0;
  long nanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{static_cast<std::uintmax_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                   st.st_mtim.tv_nsec};
}

struct OpenedVideo {
  FileStamp stamp;
  ffmpeg::MediaInfo facts;
};

// Every video opened in this process, by its path as opened; the latest opening counts.
std::mutex opened_mutex;
std::map<std::string, OpenedVideo>& opened_videos() {
  static std::map<std::string, OpenedVideo> videos;
  return videos;
}

}  // namespace

// The stamp is taken before ffmpeg reads the file, so a file replaced meanwhile reads as
// changed afterwards rather than passing with the earlier one's facts.
ffmpeg::MediaInfo note(const fs::path& path) {
  const auto stamp = stamp_of(path);
  ffmpeg::MediaInfo facts = ffmpeg::probe(path);
  std::lock_guard lock(opened_mutex);
  if (stamp) opened_videos()[path.native()] = OpenedVideo{*stamp, facts};
  else opened_videos().erase(path.native());
  return facts;
}

Result<std::optional<ffmpeg::MediaInfo>> facts(const fs::path& source) {
  std::optional<OpenedVideo> opened;
  {
    std::lock_guard lock(opened_mutex);
    auto found = opened_videos().find(source.native());
    if (found != opened_videos().end()) opened = found->second;
  }
  if (!opened) return std::optional<ffmpeg::MediaInfo>{};
  if (stamp_of(source) != opened->stamp)
    return fail(fmt::format("{} changed on disk since it was opened \u2014 open it again.",
                            text::path_text(source.filename())));
  return std::optional<ffmpeg::MediaInfo>(opened->facts);
}

}  // namespace hx::opened
