#pragma once
// Local transcription with the whisper.cpp command-line tool, and the speech models it needs:
// the catalogue the page offers, the models folder, the status check and the download.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "transcript.h"
#include "util/json.h"
#include "util/result.h"

namespace hx::whisper {

struct ModelRow {
  std::string_view name;
  std::string_view label;
  std::uint32_t size_mb;
};

// The models the page offers, in the order it shows them.
inline constexpr std::array<ModelRow, 4> kModels{{
    {"tiny.en", "Tiny \u2014 fastest, roughest", 75},
    {"base.en", "Base \u2014 quick draft quality", 142},
    {"small.en", "Small \u2014 recommended balance", 466},
    {"medium.en", "Medium \u2014 best accuracy, slowest", 1533},
}};

// The folder that serves ggml-<name>.bin for every catalogue name (no trailing '/'); chosen
// when building (CMake cache variable HOMILUX_MODEL_BASE).
extern const std::string_view kModelBase;

// kModelBase, unless the environment variable HOMILUX_MODEL_BASE names another folder (a
// testing aid: the tests point it at a local server).
std::string model_base();

struct ModelInfo {
  std::string name;
  std::string label;
  std::uint32_t size_mb = 0;
  bool installed = false;
  static constexpr std::string_view json_name = "ModelInfo";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("name", &ModelInfo::name), json::field("label", &ModelInfo::label),
                           json::field("sizeMb", &ModelInfo::size_mb),
                           json::field("installed", &ModelInfo::installed));
  }
};

struct WhisperStatus {
  bool binary_found = false;
  std::optional<std::string> binary_path;
  std::vector<ModelInfo> models;
  std::string default_model;
  static constexpr std::string_view json_name = "WhisperStatus";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("binaryFound", &WhisperStatus::binary_found),
                           json::field("binaryPath", &WhisperStatus::binary_path),
                           json::field("models", &WhisperStatus::models),
                           json::field("defaultModel", &WhisperStatus::default_model));
  }
};

// `models` in the per-user data folder, created on every call.
Result<std::filesystem::path> models_dir(App& app);
// models_dir joined with ggml-<name>.bin.
Result<std::filesystem::path> model_path(App& app, std::string_view name);

// The command whisper_status (main thread).
Result<WhisperStatus> whisper_status(App& app);
// The command download_model: a catalogue model fetched with the build's curl (proc::kCurl), "model-progress"
// on every new percent. Must run inside a task (the download itself goes to the blocking pool).
Status download_model(App& app, const std::string& name);

// The whisper.cpp executable: the fixed install folders, then `which`. A found path is kept for
// the life of the process; a search that found nothing is repeated on the next call.
std::optional<std::filesystem::path> find_whisper();
// One uncached search through `folders` (each with the names whisper-cli, whisper-cpp, whisper
// in turn), then `which` for each name. find_whisper runs it over the fixed folders.
std::optional<std::filesystem::path> search_whisper(const std::vector<std::filesystem::path>& folders);

// The command transcribe_local. Must run inside a task.
Result<Transcript> transcribe_local(App& app, const std::string& path, const std::string& model);

// The video's sound as 16 kHz mono 16-bit PCM, "Extracting audio" progress when the duration is
// known.
Status extract_wav(App& app, const std::filesystem::path& video, const std::filesystem::path& wav,
                   double duration);

// whisper.cpp's JSON output to one word per kept segment.
Result<std::vector<Word>> parse_whisper_json(std::string_view text);

// The argument lists handed to the tools (exposed for the tests).
std::vector<std::string> curl_args(const std::filesystem::path& part, const std::string& url);
std::vector<std::string> whisper_args(const std::filesystem::path& model, const std::filesystem::path& wav,
                                      const std::filesystem::path& output_base, unsigned threads);
std::vector<std::string> extract_args(const std::filesystem::path& video, const std::filesystem::path& wav);
// Processors available to the process, minus one, at least one; 4 when unknown.
unsigned thread_count();
// Processors from the count the system reports (nullopt when it cannot).
unsigned thread_count_for(std::optional<unsigned> available);

}  // namespace hx::whisper
