#include "export.h"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

#include "util/text.h"

namespace hx::exporting {

namespace fs = std::filesystem;

namespace {

bool ascii_name_char(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Trimmed text, or nothing when only white space was given.
std::optional<std::string> trimmed(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  auto t = text::trim(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

Status create_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("Could not create {}: {}", text::path_text(dir), ec.message()));
  return ok();
}

}  // namespace

std::string sanitise(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool only_underscores = true;
  for (std::size_t i = 0; i < name.size();) {
    char32_t c = text::next_code_point(name, i);
    if (ascii_name_char(c)) {
      out.push_back(static_cast<char>(c));
      only_underscores = false;
    } else {
      out.push_back('_');
    }
  }
  if (only_underscores) return "Homilux_export";
  return out;
}

Result<fs::path> default_export_dir(App& app) {
  if (auto videos = app.video_dir()) return *videos / "Homilux";
  // No configured video folder: the conventional one in the home folder.
  const char* home = std::getenv("HOME");
  if (!home || !*home) return fail("No Movies folder available: HOME is not set");
  return fs::path(home) / "Videos" / "Homilux";
}

Result<std::string> publish_dir(App& app, std::string_view name, const std::optional<std::string>& base) {
  fs::path root;
  if (auto b = trimmed(base)) {
    root = *b;
  } else {
    HX_TRY(root, default_export_dir(app));
  }
  fs::path folder = root / sanitise(name);
  HX_CHECK(create_folder(folder));
  return text::path_text(folder);
}

std::string video_encoder(std::string_view name) {
#ifdef __APPLE__
  return std::string(name);
#else
  if (name == "h264_videotoolbox") return "libx264";
  if (name == "hevc_videotoolbox") return "libx265";
  return std::string(name);
#endif
}

std::vector<std::string> video_encoder_args(std::string_view name, std::string_view bitrate) {
  std::string encoder = video_encoder(name);
  std::vector<std::string> args{"-c:v", encoder};
  // Software encoders at their default presets are several times slower than the hardware
  // ones the page's choices were made for; these presets keep exports near real time.
  if (encoder == "libx264") args.insert(args.end(), {"-preset", "veryfast"});
  if (encoder == "libx265") args.insert(args.end(), {"-preset", "ultrafast"});
  if (name == "hevc_videotoolbox") {
    // Apple players only take HEVC in MP4/MOV under this tag.
    args.insert(args.end(), {"-tag:v", "hvc1"});
    if (encoder == "hevc_videotoolbox") args.insert(args.end(), {"-allow_sw", "1"});
  }
  args.insert(args.end(), {"-b:v", std::string(bitrate)});
  return args;
}

}  // namespace hx::exporting
