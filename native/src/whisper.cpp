// Local transcription with whisper.cpp, and its speech models: catalogue, folder, status, download.
#include "whisper.h"

#include <fmt/format.h>
#include <sched.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>

#include "ffmpeg.h"
#include "proc.h"
#include "util/cache.h"
#include "util/progress.h"
#include "util/tasks.h"
#include "util/text.h"
#include "util/files.h"

#ifndef HOMILUX_MODEL_BASE
#error "HOMILUX_MODEL_BASE is set by the build (CMake cache variable of the same name)"
#endif

namespace hx::whisper {

namespace fs = std::filesystem;

const std::string_view kModelBase = HOMILUX_MODEL_BASE;

namespace {

constexpr std::string_view kDefaultModel = "small.en";
constexpr std::array<std::string_view, 3> kFolders{"/opt/homebrew/bin", "/usr/local/bin", "/opt/local/bin"};
constexpr std::array<std::string_view, 3> kNames{"whisper-cli", "whisper-cpp", "whisper"};

// Only a successful search fills it, so a tool installed while the application runs is found.
std::mutex whisper_lock;
std::optional<fs::path> WHISPER;

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

void emit_progress(App& app, std::string_view stage, int percent) {
  app.emit("transcript-progress",
           json::write(TranscribeProgress{std::string(stage), static_cast<std::uint32_t>(percent)}));
}

// whisper.cpp's JSON output, as far as it is read here.
struct WhisperOffsets {
  std::int64_t from = 0;
  std::int64_t to = 0;
  static constexpr std::string_view json_name = "WhisperOffsets";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("from", &WhisperOffsets::from), json::field("to", &WhisperOffsets::to));
  }
};

struct WhisperSegment {
  WhisperOffsets offsets;
  std::string text;
  static constexpr std::string_view json_name = "WhisperSegment";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("offsets", &WhisperSegment::offsets),
                           json::field("text", &WhisperSegment::text));
  }
};

struct WhisperOutput {
  std::vector<WhisperSegment> transcription;
  static constexpr std::string_view json_name = "WhisperOutput";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("transcription", &WhisperOutput::transcription));
  }
};

// Whether the word carries a letter or digit; a word of punctuation or dashes alone is noise.
bool has_alphanumeric(std::string_view word) {
  for (std::size_t i = 0; i < word.size();)
    if (text::is_alphanumeric(text::next_code_point(word, i))) return true;
  return false;
}

}  // namespace

std::string model_base() {
  if (const char* v = std::getenv("HOMILUX_MODEL_BASE"); v && *v) return v;
  return std::string(kModelBase);
}

// ---- models ----

Result<fs::path> models_dir(App& app) {
  auto data = app.data_dir();
  if (!data) return fail(fmt::format("No application data directory available: {}", data.error()));
  fs::path dir = *data / "models";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("Could not create the model directory: {}", ec.message()));
  return dir;
}

Result<fs::path> model_path(App& app, std::string_view name) {
  HX_TRY(auto dir, models_dir(app));
  return dir / fmt::format("ggml-{}.bin", name);
}

Result<WhisperStatus> whisper_status(App& app) {
  auto binary = find_whisper();
  HX_TRY(auto dir, models_dir(app));
  WhisperStatus status;
  status.binary_found = binary.has_value();
  if (binary) status.binary_path = text::path_text(*binary);
  for (const auto& row : kModels) {
    status.models.push_back(ModelInfo{std::string(row.name), std::string(row.label), row.size_mb,
                                      files::is_regular_file(dir / fmt::format("ggml-{}.bin", row.name))});
  }
  status.default_model = std::string(kDefaultModel);
  return status;
}

namespace {

// How long a download may go without a byte moving before it is given up: a repository that
// has stopped sending would otherwise hold it, its progress frozen, for ever. A slow connection
// keeps bytes moving.
int stall_seconds() { return proc::seconds_from_env("HOMILUX_MODEL_STALL_SECONDS", 120); }

// The bytes of one catalogue megabyte (the sizes are MiB). HOMILUX_MODEL_MEGABYTE sets another
// (a testing aid: the tests' repository serves models of a few hundred kilobytes).
std::uintmax_t catalogue_megabyte() {
  if (const char* v = std::getenv("HOMILUX_MODEL_MEGABYTE"); v && *v) {
    char* end = nullptr;
    unsigned long long n = std::strtoull(v, &end, 10);
    if (end && *end == '\0' && n > 0) return n;
  }
  return 1u << 20;
}

const ModelRow* catalogue_row(std::string_view name) {
  for (const auto& row : kModels)
    if (row.name == name) return &row;
  return nullptr;
}

// The word the user knows a model by: its label up to the dash ("Small"), or the name itself
// for a model outside the catalogue.
std::string model_word(std::string_view name) {
  const ModelRow* row = catalogue_row(name);
  if (!row) return std::string(name);
  return std::string(row->label.substr(0, row->label.find(" \u2014 ")));
}

// Whether a file can be a whole model: a ggml model starts with the magic number 0x67676d6c
// (written little-endian), and one of a catalogue row with less than half its catalogue size
// was cut short (a repository answering an error page or a proxy's notice with success does
// both). Of a model outside the catalogue only the magic number is known.
bool looks_like_whole_model(const fs::path& file, const ModelRow* row) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return false;
  if (row && size < static_cast<std::uintmax_t>(row->size_mb) * catalogue_megabyte() / 2) return false;
  std::ifstream in(file, std::ios::binary);
  char magic[4] = {};
  if (!in.read(magic, sizeof magic)) return false;
  return std::string_view(magic, sizeof magic) == std::string_view("lmgg", 4);
}

// What whisper-cli prints when it cannot load the model: the file may be broken, or the
// machine short of memory for it.
constexpr std::string_view kModelNotLoaded = "failed to initialize whisper context";

// A line of whisper.cpp's that says what went wrong ("whisper_model_load: invalid model data
// (bad magic)", "...: failed to allocate buffer of size ..."), without the name of the function
// that printed it; none for its other lines.
std::optional<std::string> trouble(std::string_view line) {
  std::string_view t = text::trim(line);
  std::string lower;
  for (char c : t) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool says_trouble = false;
  for (std::string_view word : {"fail", "error", "invalid", "insufficient", "not enough", "out of memory"})
    if (lower.find(word) != std::string::npos) says_trouble = true;
  if (!says_trouble) return std::nullopt;
  auto colon = t.find(": ");
  if (colon != std::string_view::npos && colon > 0 &&
      t.substr(0, colon).find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") ==
          std::string_view::npos)
    t.remove_prefix(colon + 2);
  return std::string(t);
}

}  // namespace

std::vector<std::string> curl_args(const fs::path& part, const std::string& url) {
  // -q first: no ~/.curlrc changes what the download does or prints. --globoff: the address is
  // used as it stands, never expanded into several. -N: every piece received is written out at
  // once, so the part file's growth shows each byte that arrives.
  return {"-q", "--globoff", "-N", "-L", "--fail", "--progress-bar", "-o", text::path_text(part), url};
}

Status download_model(App& app, const std::string& name) {
  const ModelRow* row = catalogue_row(name);
  if (!row) return fail(fmt::format("{} is not a known whisper model", name));
  HX_TRY(auto target, model_path(app, name));
  // One download per model file at a time. A second request for a model already on its way (a
  // transcription started again for another video while the first one downloads) waits for the
  // first one and then finds the model in place, instead of a second curl writing into the same
  // part file, which the first one then renames into place half overwritten.
  auto lock_of_this_model = files::lock_for(target);
  std::lock_guard one_at_a_time(*lock_of_this_model);
  if (files::is_regular_file(target)) return ok();

  fs::path part = target;
  part.replace_extension("part");
  const std::string url = fmt::format("{}/ggml-{}.bin", model_base(), name);

  auto done = tasks::blocking([&app, target, part, url, row]() -> Status {
    progress::PercentGate gate;
    proc::StreamOptions options;
    options.idle_limit = std::chrono::seconds(stall_seconds());
    options.idle_file = part;
    auto fetched = proc::stream_stderr(fs::path(proc::kCurl), curl_args(part, url), "the model download",
                                       [&](std::string_view line) {
                                         auto pct = proc::parse_percent(line);
                                         if (pct && gate.changed(*pct)) app.emit("model-progress", Json(*pct));
                                       },
                                       options);
    if (!fetched) {
      remove_quietly(part);
      return fetched;
    }
    if (!looks_like_whole_model(part, row)) {
      remove_quietly(part);
      return fail(fmt::format(
          "The downloaded {} model was not a whole model file and was not kept \u2014 press Transcribe to "
          "download it again.",
          model_word(row->name)));
    }
    // The rename is the only way a model file appears, so it never holds a partial download.
    std::error_code ec;
    fs::rename(part, target, ec);
    if (ec) {
      remove_quietly(part);
      return fail(fmt::format("Could not save the model file: {}", ec.message()));
    }
    return ok();
  });
  if (!done) return fail(fmt::format("The model download did not finish: {}", done.error()));
  return *done;
}

// ---- finding whisper.cpp ----

std::optional<fs::path> search_whisper(const std::vector<fs::path>& folders) {
  for (const auto& folder : folders)
    for (auto name : kNames)
      if (fs::path p = folder / name; files::is_regular_file(p)) return p;
  for (auto name : kNames) {
    proc::CaptureOptions options;
    options.capture_stdout = true;
    auto found = proc::capture("which", {std::string(name)}, options);
    if (!found || found->exit_code != 0 || !text::valid_utf8(found->out)) continue;
    fs::path p(std::string(text::trim(found->out)));
    if (!p.empty() && files::is_regular_file(p)) return p;
  }
  return std::nullopt;
}

std::optional<fs::path> find_whisper() {
  // Held across the whole search, `which` runs included: a second caller waits for the first.
  std::lock_guard lock(whisper_lock);
  if (WHISPER) return WHISPER;
  std::vector<fs::path> folders(kFolders.begin(), kFolders.end());
  WHISPER = search_whisper(folders);
  return WHISPER;
}

// ---- transcription ----

unsigned thread_count_for(std::optional<unsigned> available) {
  if (!available) return 4;
  return *available > 1 ? *available - 1 : 1;
}

unsigned thread_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return thread_count_for(std::nullopt);
  int n = CPU_COUNT(&set);
  return thread_count_for(n > 0 ? std::optional<unsigned>(static_cast<unsigned>(n)) : std::nullopt);
}

std::vector<std::string> whisper_args(const fs::path& model, const fs::path& wav, const fs::path& output_base,
                                      unsigned threads) {
  return {"-m",  text::path_text(model),       "-f",  text::path_text(wav), "-oj", "-of",
          text::path_text(output_base),        "-ml", "1",                  "-sow", "-pp",
          "-l",  "en",                         "-t",  std::to_string(threads)};
}

std::vector<std::string> extract_args(const fs::path& video, const fs::path& wav) {
  return {"-y", "-i", text::path_text(video), "-vn", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le",
          text::path_text(wav)};
}

Status extract_wav(App& app, const fs::path& video, const fs::path& wav, double duration) {
  return ffmpeg::run_with_progress(extract_args(video, wav), duration,
                                   [&app](int pct) { emit_progress(app, "Extracting audio", pct); });
}

Result<std::vector<Word>> parse_whisper_json(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail(fmt::format("Could not read whisper.cpp's output: {}", parsed.error()));
  auto output = json::read<WhisperOutput>(*parsed);
  if (!output) return fail(fmt::format("Could not read whisper.cpp's output: {}", output.error()));
  std::vector<Word> words;
  for (const auto& seg : output->transcription) {
    std::string_view t = text::trim(seg.text);
    // Markers such as [BLANK_AUDIO] and segments of punctuation alone are not speech.
    if (t.empty() || t.front() == '[' || !has_alphanumeric(t)) continue;
    words.push_back(Word{std::string(t), static_cast<double>(seg.offsets.from) / 1000.0,
                         static_cast<double>(seg.offsets.to) / 1000.0});
  }
  return words;
}

Result<Transcript> transcribe_local(App& app, const std::string& path, const std::string& model) {
  if (!files::is_regular_file(path)) return fail(fmt::format("{} is not a file on disk", path));
  auto binary = find_whisper();
  if (!binary)
    return fail(
        "whisper.cpp could not be found. Build whisper-cli from the whisper.cpp sources (it is not "
        "packaged for Debian 12), put it in /usr/local/bin or on your PATH, and try again.");
  HX_TRY(auto model_file, model_path(app, model));
  // A name with a '/' would reach outside the models folder; no downloaded model has one.
  if (model.find('/') != std::string::npos || !files::is_regular_file(model_file))
    return fail(fmt::format("The {} speech model has not been downloaded yet.", model));
  HX_TRY(auto scratch, cache::cache_dir(app.cache_root(), "audio"));
  const std::string key = cache::cache_key(path);

  auto done = tasks::blocking([&app, path, model, model_file, scratch, key, whisper = *binary]()
                                  -> Result<Transcript> {
    // Taken before the audio is read: a file replaced meanwhile is not offered this transcript.
    const auto made_from = cache::source_stamp(path);
    const double duration = ffmpeg::probe_duration(path).value_or(0.0);
    const fs::path wav = scratch / (key + ".wav");
    if (auto extracted = extract_wav(app, path, wav, duration); !extracted) {
      remove_quietly(wav);
      return extracted.failure();
    }
    const fs::path base = scratch / key;
    fs::path json_file = base;
    json_file += ".json";
    // whisper.cpp exits 0 when it cannot read the audio and then writes nothing, so a file left
    // by an interrupted run must not pass for this run's transcript.
    remove_quietly(json_file);

    progress::PercentGate gate;
    bool model_not_loaded = false;
    std::optional<std::string> why;  // the first trouble whisper.cpp told of while loading
    auto ran = proc::stream_stderr(whisper, whisper_args(model_file, wav, base, thread_count()), "whisper.cpp",
                                   [&](std::string_view line) {
                                     if (line.find(kModelNotLoaded) != std::string_view::npos) model_not_loaded = true;
                                     else if (!model_not_loaded && !why) why = trouble(line);
                                     auto pct = proc::parse_percent(line);
                                     if (pct && gate.changed(*pct)) emit_progress(app, "Transcribing", *pct);
                                   });
    remove_quietly(wav);
    if (!ran) {
      remove_quietly(json_file);
      if (model_not_loaded) {
        // A broken model file would fail every later run the same way: it goes, so the next
        // transcription downloads it again. A whole one stays whatever whisper.cpp says (it says
        // the same when the machine is short of memory for the model).
        if (!looks_like_whole_model(model_file, catalogue_row(model))) {
          remove_quietly(model_file);
          return fail(fmt::format(
              "The {} model could not be loaded and was removed \u2014 press Transcribe to download it again.",
              model_word(model)));
        }
        return fail(fmt::format("The {} model could not be loaded: {}", model_word(model),
                                why.value_or(std::string(kModelNotLoaded))));
      }
      return ran.failure();
    }
    auto text = files::read_text(json_file);
    remove_quietly(json_file);
    if (!text) return fail(fmt::format("whisper.cpp wrote no transcript: {}", text.error()));
    HX_TRY(auto words, parse_whisper_json(*text));
    if (words.empty()) return fail("No speech was found in this video's audio");

    Transcript transcript{path, fmt::format("local:{}", model), duration, std::move(words)};
    transcript::save(app, transcript, made_from);
    return transcript;
  });
  if (!done) return fail(fmt::format("Transcription did not finish: {}", done.error()));
  return *std::move(done);
}

}  // namespace hx::whisper
