#pragma once
// The user's transcription settings (settings.json in the configuration folder) and the lookup
// of the Gemini API key. Nothing is cached: every use reads the files and sources again, so a
// change takes effect with the next request.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "util/json.h"
#include "util/result.h"

namespace hx {

struct Settings {
  std::string engine = "local";
  std::string whisper_model = "small.en";
  std::string gemini_model = "gemini-2.5-flash";
  static constexpr std::string_view json_name = "Settings";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("engine", &Settings::engine),
                           json::field("whisperModel", &Settings::whisper_model),
                           json::field("geminiModel", &Settings::gemini_model));
  }
};

// What the page sees of the settings; it never carries the key itself.
struct SettingsView {
  std::string engine;
  std::string whisper_model;
  std::string gemini_model;
  bool gemini_key_set = false;
  static constexpr std::string_view json_name = "SettingsView";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("engine", &SettingsView::engine),
                           json::field("whisperModel", &SettingsView::whisper_model),
                           json::field("geminiModel", &SettingsView::gemini_model),
                           json::field("geminiKeySet", &SettingsView::gemini_key_set));
  }
};

namespace settings {

// The per-user configuration folder, created (with parents) on every call.
// "No configuration directory available: {}", "Could not create the configuration directory: {}".
Result<std::filesystem::path> config_dir(App& app);

// The current settings; the defaults whenever settings.json is missing or does not read whole.
Settings load(App& app);

// The key from, in order: GEMINI_API_KEY, GOOGLE_API_KEY, the env files, the credential store,
// gemini.key in the configuration folder. Never fails; none when no source holds a key.
// A key variable is read from the environment, or, once take_key_variables has removed it
// from there, from the value it held then.
std::optional<std::string> gemini_key(App& app);

// Moves GEMINI_API_KEY and GOOGLE_API_KEY out of the process environment into memory, where
// gemini_key still finds them. Called once at start, while the process has one thread, before
// anything is started that inherits the environment: the web view's processes parse untrusted
// pages and media, and no process of ours but this one needs the key. Called again, it keeps
// what the environment holds then (nothing, once taken).
void take_key_variables();

// The first value for any of `names` in env.local, .env.local, .env of the working directory.
std::optional<std::string> env_file_value(const std::vector<std::string_view>& names);

// settings.json's text: indented, one field a line, no final line feed.
std::string encode(const Settings& s);

// The commands.
SettingsView get_settings(App& app);
Result<SettingsView> save_settings(App& app, const Settings& s);
Status set_gemini_key(App& app, std::string_view key);

}  // namespace settings
}  // namespace hx
