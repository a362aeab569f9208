// The transcription settings (settings.json) and the lookup of the Gemini API key.
#include "settings.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <fmt/format.h>

#include "util/files.h"
#include "util/text.h"

namespace hx::settings {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSettingsFile = "settings.json";
constexpr std::string_view kKeyFile = "gemini.key";

// Settings, keys and env files are a few lines each. One that is larger (a link to a video, a
// sparse file claiming a terabyte) is nobody's settings, and reading it whole would hold the
// memory and the caller for nothing.
constexpr std::uintmax_t kMaxFileBytes = 1024 * 1024;

// A regular file's text when it can be read and is valid UTF-8; none otherwise. A file over
// the limit is passed over like an unreadable one, and the log says why.
std::optional<std::string> read_utf8(const fs::path& p) {
  if (!files::is_regular_file(p)) return std::nullopt;
  std::error_code ec;
  if (auto size = fs::file_size(p, ec); !ec && size > kMaxFileBytes) {
    std::fprintf(stderr, "Homilux: %s is passed over: it holds %ju bytes, more than the %ju a settings file may hold\n",
                 text::path_text(p).c_str(), static_cast<std::uintmax_t>(size), kMaxFileBytes);
    return std::nullopt;
  }
  auto text_in = files::read_text(p, {.max_bytes = kMaxFileBytes});
  if (!text_in) return std::nullopt;
  return std::move(text_in).value();
}

// The key variables as take_key_variables found them, by name.
std::mutex taken_mu;
std::map<std::string, std::string, std::less<>> taken;

// An environment variable's trimmed value; unset, non-UTF-8 or blank counts as absent. A
// variable taken out of the environment at start counts with the value it had.
std::optional<std::string> env_key(const char* name) {
  std::string kept;
  const char* v = std::getenv(name);
  if (!v) {
    std::lock_guard lock(taken_mu);
    auto it = taken.find(name);
    if (it == taken.end()) return std::nullopt;
    kept = it->second;
    v = kept.c_str();
  }
  if (!text::valid_utf8(v)) return std::nullopt;
  std::string_view t = text::trim(v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::string_view strip_quotes(std::string_view s) {
  for (char q : {'"', '\''}) {
    while (!s.empty() && s.front() == q) s.remove_prefix(1);
    while (!s.empty() && s.back() == q) s.remove_suffix(1);
  }
  return s;
}

// The value an env file gives for any of `names`, by the rules of env_file_value.
std::optional<std::string> scan_env_text(std::string_view text_in, const std::vector<std::string_view>& names) {
  bool pending = false;
  std::size_t pos = 0;
  while (pos < text_in.size()) {
    std::size_t nl = text_in.find('\n', pos);
    std::string_view line = nl == std::string_view::npos ? text_in.substr(pos) : text_in.substr(pos, nl - pos);
    pos = nl == std::string_view::npos ? text_in.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim(line);
    if (line.empty() || line.front() == '#') continue;

    std::size_t sep = line.find('=');
    if (sep == std::string_view::npos) sep = line.find(':');
    if (sep == std::string_view::npos) {
      // A bare line is the value of a name whose own line left it empty.
      if (pending) {
        pending = false;
        std::string_view v = strip_quotes(line);
        if (!v.empty()) return std::string(v);
      }
      continue;
    }
    std::string_view key = text::trim(line.substr(0, sep));
    bool wanted = false;
    for (auto n : names) wanted = wanted || key == n;
    if (!wanted) {
      pending = false;
      continue;
    }
    std::string_view v = strip_quotes(text::trim(line.substr(sep + 1)));
    if (!v.empty()) return std::string(v);
    pending = true;
  }
  return std::nullopt;
}

SettingsView view_of(App& app, const Settings& s) {
  return {s.engine, s.whisper_model, s.gemini_model, gemini_key(app).has_value()};
}

}  // namespace

Result<fs::path> config_dir(App& app) {
  auto dir = app.config_dir();
  if (!dir) return fail(fmt::format("No configuration directory available: {}", dir.error()));
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return fail(fmt::format("Could not create the configuration directory: {}", ec.message()));
  return dir;
}

Settings load(App& app) {
  auto dir = config_dir(app);
  if (!dir) return {};
  auto text_in = read_utf8(*dir / kSettingsFile);
  if (!text_in) return {};
  auto parsed = json::read_text<Settings>(*text_in);
  if (!parsed) return {};
  return *parsed;
}

std::optional<std::string> env_file_value(const std::vector<std::string_view>& names) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return std::nullopt;
  for (const char* file : {"env.local", ".env.local", ".env"}) {
    auto text_in = read_utf8(cwd / file);
    if (!text_in) continue;
    if (auto v = scan_env_text(*text_in, names)) return v;
  }
  return std::nullopt;
}

void take_key_variables() {
  std::lock_guard lock(taken_mu);
  taken.clear();
  for (const char* name : {"GEMINI_API_KEY", "GOOGLE_API_KEY"}) {
    const char* v = std::getenv(name);
    if (!v) continue;
    taken[name] = v;
    ::unsetenv(name);
  }
}

std::optional<std::string> gemini_key(App& app) {
  if (auto k = env_key("GEMINI_API_KEY")) return k;
  if (auto k = env_key("GOOGLE_API_KEY")) return k;
  if (auto k = env_file_value({"GEMINI_API_KEY", "GOOGLE_API_KEY"})) return k;
  if (auto stored = app.secret_get(); stored && *stored) {
    std::string_view t = text::trim(**stored);
    if (!t.empty()) return std::string(t);
  }
  if (auto dir = config_dir(app)) {
    if (auto text_in = read_utf8(*dir / kKeyFile)) {
      std::string_view t = text::trim(*text_in);
      if (!t.empty()) return std::string(t);
    }
  }
  return std::nullopt;
}

std::string encode(const Settings& s) { return json::dump_pretty(json::write(s)); }

SettingsView get_settings(App& app) { return view_of(app, load(app)); }

Result<SettingsView> save_settings(App& app, const Settings& s) {
  if (s.engine != "gemini" && s.engine != "local")
    return fail(fmt::format("{} is not a transcription engine", s.engine));
  std::string body = encode(s);
  HX_TRY(fs::path dir, config_dir(app));
  if (auto w = files::replace_file(dir / kSettingsFile, body); !w)
    return fail(fmt::format("Could not save the settings: {}", w.error()));
  return view_of(app, s);
}

Status set_gemini_key(App& app, std::string_view key) {
  std::string_view trimmed = text::trim(key);
  HX_TRY(fs::path dir, config_dir(app));
  if (!trimmed.empty()) {
    if (auto r = app.secret_set(trimmed); !r) return fail(fmt::format("Could not save the key: {}", r.error()));
    return ok();
  }
  if (auto r = app.secret_delete(); !r) return fail(fmt::format("Could not clear the key: {}", r.error()));
  std::error_code ec;
  fs::path file = dir / kKeyFile;
  auto st = fs::status(file, ec);
  if (ec && st.type() != fs::file_type::not_found)
    return fail(fmt::format("Could not clear the key: {}", ec.message()));
  if (fs::is_regular_file(st) && !fs::remove(file, ec))
    return fail(fmt::format("Could not clear the key: {}", ec.message()));
  return ok();
}

}  // namespace hx::settings
