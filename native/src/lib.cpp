// The command router: the command table, decoding the arguments, and answering each call.
#include "lib.h"

#include <fmt/format.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <utility>

#include "bible.h"
#include "detect.h"
#include "export.h"
#include "ffmpeg.h"
#include "gemini.h"
#include "menu.h"
#include "project.h"
#include "settings.h"
#include "suggest.h"
#include "transcript.h"
#include "util/tasks.h"
#include "video.h"
#include "whisper.h"

namespace hx {

namespace {

// Where a command runs. Main: on the main loop, answered before route() returns; for quick
// commands only, as the window waits meanwhile. Task: on the worker pool. Settings and
// Transcripts: off the main loop as well, but one call at a time in the order the page sent
// them, since the calls of each group read and write the same files (and the credential store)
// and a later call must see what an earlier one did.
enum class Runs { Main, Task, Settings, Transcripts };

template <class T>
struct plain {
  using type = T;
};
template <class T>
struct plain<std::optional<T>> {
  using type = T;
};

// The arguments of one call, read key by key by the one generic reader, read<T>.
class Call {
 public:
  // `may_hold_nul` false: the arguments' text has no escaped NUL, so no text in them holds one.
  Call(App& app, std::string_view command, Json args, std::optional<std::string> unreadable, bool may_hold_nul)
      : app(app),
        command_(command),
        args_(std::move(args)),
        unreadable_(std::move(unreadable)),
        may_hold_nul_(may_hold_nul) {}

  App& app;

  // One argument. A required one (T not optional) that is missing or null fails with the
  // missing-key message; an optional one that is missing or null is not given. A present value
  // of the wrong type fails with the JSON reader's message.
  template <class T>
  Result<T> read(std::string_view key) const {
    HX_TRY(const Json* v, lookup(key));
    if constexpr (json::is_optional<T>::value) {
      if (!v || v->is_null()) return T{};
    } else {
      if (!v) return invalid(key, "command " + std::string(command_) + " missing required key " + std::string(key));
    }
    if (auto too_many = oversized<T>(*v)) return invalid(key, *too_many);
    auto r = json::read<T>(*v);
    if (!r) return invalid(key, r.error());
    return r;
  }

 private:
  // The argument (null when missing); fails when the arguments were not readable text, or when
  // a text in the value holds a NUL, which every path and name would silently end at.
  Result<const Json*> lookup(std::string_view key) const;
  const Json* find(std::string_view key) const;
  Failure invalid(std::string_view key, const std::string& inner) const;

  // A list longer than any real edit is refused before a single element is read.
  template <class T>
  static std::optional<std::string> oversized(const Json& v) {
    using V = typename plain<T>::type;
    if constexpr (std::is_same_v<V, Transcript>) {
      auto words = v.is_object() ? v.find("words") : v.end();
      if (v.is_object() && words != v.end() && words->is_array() && words->size() > kMaxTranscriptWords)
        return fmt::format("the transcript has {} words, more than the {} this app reads", words->size(),
                           kMaxTranscriptWords);
    } else if constexpr (std::is_same_v<V, std::vector<exporting::Segment>>) {
      if (v.is_array() && v.size() > exporting::kMaxSegments)
        return fmt::format("the edit has {} segments, more than the {} an export takes", v.size(),
                           exporting::kMaxSegments);
    }
    return std::nullopt;
  }

  std::string_view command_;
  Json args_;
  std::optional<std::string> unreadable_;  // why the arguments' text could not be read
  bool may_hold_nul_;
};

// ---- the table's vocabulary ----

// An argument as the table declares it: its key, and (as T) what the generic reader makes of it.
template <class T>
struct Key {
  std::string_view key;
};
constexpr Key<std::string> text(std::string_view key) { return {key}; }
constexpr Key<bool> boolean(std::string_view key) { return {key}; }
constexpr Key<double> number(std::string_view key) { return {key}; }
template <class R>
constexpr Key<R> record(std::string_view key) {
  return {key};
}
constexpr Key<std::vector<exporting::Segment>> segments(std::string_view key) { return {key}; }
template <class T>
constexpr Key<std::optional<T>> optional(Key<T> k) {
  return {k.key};
}

template <class T>
constexpr ArgType type_of() {
  if constexpr (json::is_optional<T>::value) return type_of<typename T::value_type>();
  else if constexpr (std::is_same_v<T, std::string>) return ArgType::Text;
  else if constexpr (std::is_same_v<T, bool>) return ArgType::Boolean;
  else if constexpr (std::is_same_v<T, double>) return ArgType::Number;
  else if constexpr (std::is_same_v<T, Settings>) return ArgType::Settings;
  else if constexpr (std::is_same_v<T, Transcript>) return ArgType::Transcript;
  else if constexpr (std::is_same_v<T, exporting::ExportRequest>) return ArgType::ExportRequest;
  else if constexpr (std::is_same_v<T, std::vector<exporting::Segment>>) return ArgType::Segments;
  else static_assert(sizeof(T) == 0, "not an argument type of the contract");
}

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

// An operation's outcome as the answer's JSON: its value written as a record, or its failure.
template <class T>
Result<Json> to_answer(T r) {
  if constexpr (std::is_same_v<T, Status>) {
    if (!r) return r.failure();
    return Json(nullptr);
  } else if constexpr (is_result<T>::value) {
    if (!r) return r.failure();
    return json::write(*r);
  } else {
    return json::write(r);
  }
}

struct Command {
  std::string_view name;
  Runs runs;
  std::vector<ArgSpec> args;
  std::function<Result<Json>(Call&)> run;  // decodes the arguments in order, then calls the operation
};

// Decodes the arguments in table order, stopping at the first failure, then calls `op` with
// the application (when it takes one) and the decoded values.
template <class... Ts, class Op, std::size_t... I>
Result<Json> decode_and_call(Call& call, const Op& op, const std::array<std::string_view, sizeof...(Ts)>& keys,
                             std::index_sequence<I...>) {
  std::tuple<Ts...> values;
  std::optional<Failure> failed;
  (
      [&] {
        if (failed) return;
        auto r = call.read<Ts>(keys[I]);
        if (!r) failed = r.failure();
        else std::get<I>(values) = std::move(r).value();
      }(),
      ...);
  if (failed) return *failed;
  if constexpr (std::is_invocable_v<const Op&, App&, Ts&&...>) {
    return to_answer(op(call.app, std::move(std::get<I>(values))...));
  } else {
    return to_answer(op(std::move(std::get<I>(values))...));
  }
}

template <class Op, class... Ts>
Command command(std::string_view name, Runs runs, Op op, Key<Ts>... keys) {
  std::array<std::string_view, sizeof...(Ts)> names{keys.key...};
  return {name, runs, {ArgSpec{keys.key, type_of<Ts>(), json::is_optional<Ts>::value}...},
          [op, names](Call& call) {
            return decode_and_call<Ts...>(call, op, names, std::index_sequence_for<Ts...>{});
          }};
}

// ---- the two commands without an operation of their own, and operations the table adapts ----

Json set_unsaved_changes(bool dirty) {
  UNSAVED.store(dirty);
  return Json(nullptr);
}

bool ffmpeg_available() { return ffmpeg::ffmpeg_available(); }

Status reveal_export(App& app, const std::string& path) {
  Status shown = app.reveal(path);
  if (!shown) return fail(fmt::format("Could not reveal the file: {}", shown.error()));
  return ok();
}

Result<std::vector<Suggestion>> suggest_edits(App& app, const Transcript& t, const std::optional<bool>& compilations) {
  return suggest::suggest_edits(app, t, compilations.value_or(false));
}

Result<Verse> bible_lookup(App& app, const std::string& reference, const std::string& translation) {
  return bible::bible_lookup(app, reference, translation);
}

// A size in MB with as many decimals as it takes to tell it from the whole-MB limit it passes
// (1.0 MB would read as no more than 1 MB).
std::string megabytes_over(std::size_t bytes, std::size_t limit) {
  constexpr double kMB = 1024.0 * 1024.0;
  const double size = static_cast<double>(bytes) / kMB;
  const std::string whole = fmt::format("{}", limit / (1024 * 1024));
  for (int digits = 1; digits < 9; ++digits) {
    std::string shown = fmt::format("{:.{}f}", size, digits);
    while (shown.back() == '0') shown.pop_back();
    if (shown.back() == '.') shown.pop_back();
    if (shown != whole) return fmt::format("{:.{}f}", size, digits);
  }
  return fmt::format("{:.9f}", size);
}

// The 32 commands: where each runs, its operation, its arguments in decoding order. A new
// command is one line here.
const std::vector<Command>& commands() {
  using exporting::ExportRequest;
  static const std::vector<Command> table{
      command("get_settings", Runs::Settings, settings::get_settings),
      command("save_settings", Runs::Settings, settings::save_settings, record<Settings>("settings")),
      command("set_gemini_key", Runs::Settings, settings::set_gemini_key, text("key")),
      command("open_project", Runs::Task, project::open_project),
      command("save_project", Runs::Task, project::save_project, text("contents"), text("suggestedName")),
      command("save_text", Runs::Task, project::save_text, text("contents"), text("suggestedName")),
      command("save_image", Runs::Task, project::save_image, text("pngBase64"), text("suggestedName")),
      command("write_file", Runs::Task, project::write_file, text("path"), text("contents"),
              optional(text("pngBase64"))),
      command("reveal_export", Runs::Task, reveal_export, text("path")),
      command("set_unsaved_changes", Runs::Main, set_unsaved_changes, boolean("dirty")),
      command("save_transcript", Runs::Transcripts, transcript::save_transcript, record<Transcript>("transcript")),
      command("cached_transcript", Runs::Transcripts, transcript::cached_transcript, text("path")),
      command("forget_transcript", Runs::Transcripts, transcript::forget_transcript, text("path")),
      command("ffmpeg_available", Runs::Main, ffmpeg_available),
      command("pick_video", Runs::Task, video::pick_video),
      command("pick_media", Runs::Task, video::pick_media, text("kind")),
      command("load_local", Runs::Task, video::load_local, text("path")),
      command("prepare_proxy", Runs::Task, video::prepare_proxy, text("path")),
      command("grab_frame", Runs::Task, video::grab_frame, text("sourcePath"), number("time")),
      command("start_export", Runs::Task, exporting::start_export, record<ExportRequest>("request")),
      command("pick_export_folder", Runs::Task, exporting::pick_export_folder),
      command("publish_dir", Runs::Main, exporting::publish_dir, text("name"), optional(text("base"))),
      command("export_audio", Runs::Task, exporting::export_audio, text("sourcePath"), segments("segments"),
              optional(text("outputName")), boolean("normalizeAudio"), optional(text("outputDir")),
              optional(boolean("askBeforeReplacing"))),
      command("whisper_status", Runs::Task, whisper::whisper_status),
      command("download_model", Runs::Task, whisper::download_model, text("name")),
      command("transcribe_local", Runs::Task, whisper::transcribe_local, text("path"), text("model")),
      command("transcribe_cloud", Runs::Task, gemini::transcribe_cloud, text("path")),
      command("suggest_title", Runs::Task, gemini::suggest_title, record<Transcript>("transcript")),
      command("generate_blog", Runs::Task, gemini::generate_blog, record<Transcript>("transcript")),
      command("suggest_edits", Runs::Task, suggest_edits, record<Transcript>("transcript"),
              optional(boolean("compilations"))),
      command("bible_lookup", Runs::Task, bible_lookup, text("reference"), text("translation")),
      command("detect_scriptures", Runs::Task, detect::detect_scriptures, record<Transcript>("transcript"),
              text("translation")),
  };
  return table;
}

const Command* find_command(std::string_view name) {
  for (const auto& c : commands())
    if (c.name == name) return &c;
  return nullptr;
}

Answer run(const Command& cmd, Call& call) {
  try {
    Result<Json> r = cmd.run(call);
    if (!r) return {false, r.error()};
    return {true, json::dump(*r)};
  } catch (const std::exception& e) {
    // A command that dies still answers, so the page's call never hangs.
    return {false, e.what()};
  }
}

// Decodes and runs one call and answers it. The answer goes out before the arguments are
// freed, which for a long transcript is milliseconds the page need not wait.
void execute(const Command& cmd, App& app, const std::string& args_json, const Resolver& resolve) {
  auto parsed = json::parse(args_json);
  // Arguments that are not an object: every key counts as missing. Text that is not JSON at
  // all (a lone surrogate, say) is said to be so when an argument is read.
  std::optional<std::string> unreadable;
  Json args = Json::object();
  if (!parsed) unreadable = parsed.error();
  else if (parsed->is_object()) args = std::move(parsed).value();
  // A NUL reaches a parsed text only through its escape, so text without one needs no search.
  bool may_hold_nul = args_json.find("\\u0000") != std::string::npos;
  Call call(app, cmd.name, std::move(args), std::move(unreadable), may_hold_nul);
  resolve(run(cmd, call));
}

// Runs jobs on the worker pool one at a time, in the order they were pushed. A lane holds no
// thread while it is empty.
class Lane {
 public:
  void push(std::function<void()> job) {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    if (draining_) return;
    draining_ = true;
    tasks::spawn([this] { drain(); });
  }

  void wait_until_empty() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return !draining_; });
  }

 private:
  void drain() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(mu_);
        if (jobs_.empty()) {
          draining_ = false;
          idle_.notify_all();
          return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      try {
        job();
      } catch (...) {
        // A call that died outside its command's own guard is dropped; the calls behind it
        // still run.
      }
    }
  }

  std::mutex mu_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  bool draining_ = false;
};

// The lanes live as long as the process (never destroyed, like the pools under them).
Lane& lane(Runs runs) {
  static Lane* settings = new Lane;
  static Lane* transcripts = new Lane;
  return runs == Runs::Settings ? *settings : *transcripts;
}

// Whether any text in the value (keys included) holds a NUL; walked without recursion, as the
// page may send deeply nested values.
bool holds_nul(const Json& root) {
  std::vector<const Json*> todo{&root};
  while (!todo.empty()) {
    const Json* v = todo.back();
    todo.pop_back();
    if (v->is_string() && v->get_ref<const std::string&>().find('\0') != std::string::npos) return true;
    if (v->is_object())
      for (auto it = v->begin(); it != v->end(); ++it) {
        if (it.key().find('\0') != std::string::npos) return true;
        todo.push_back(&it.value());
      }
    if (v->is_array())
      for (const auto& e : *v) todo.push_back(&e);
  }
  return false;
}

}  // namespace

Result<const Json*> Call::lookup(std::string_view key) const {
  if (unreadable_) return invalid(key, fmt::format("the arguments are not valid JSON text: {}", *unreadable_));
  const Json* v = find(key);
  // A file's contents are bytes to write as given; everything else is paths, names and text
  // where a NUL would cut what the system acts on.
  if (v && may_hold_nul_ && key != "contents" && holds_nul(*v))
    return invalid(key, "a text holds a NUL character, which is not allowed");
  return v;
}

const Json* Call::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(std::string(key));
  return it == args_.end() ? nullptr : &*it;
}

Failure Call::invalid(std::string_view key, const std::string& inner) const {
  return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, inner));
}

std::string not_found_message(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

void finish_queued_calls() {
  lane(Runs::Settings).wait_until_empty();
  lane(Runs::Transcripts).wait_until_empty();
}

std::string_view arg_type_name(ArgType type) {
  switch (type) {
    case ArgType::Text: return "text";
    case ArgType::Boolean: return "boolean";
    case ArgType::Number: return "number";
    case ArgType::Settings: return "Settings";
    case ArgType::Transcript: return "Transcript";
    case ArgType::ExportRequest: return "ExportRequest";
    case ArgType::Segments: return "list of Segment";
  }
  return "?";
}

std::vector<CommandSpec> command_table() {
  std::vector<CommandSpec> out;
  for (const auto& c : commands()) out.push_back({c.name, c.runs == Runs::Main, c.args});
  return out;
}

std::span<const std::string_view> event_names() { return kEventNames; }

bool route(App& app, std::string_view command, std::string args_json, Resolver resolve) {
  const Command* cmd = find_command(command);
  if (!cmd) return false;
  // Refused before anything reads it: text past the limit would hold up the window (a
  // main-thread command is read right here) or fill the memory.
  const std::size_t limit = cmd->runs == Runs::Main ? kMaxMainThreadArgumentBytes : kMaxArgumentBytes;
  if (args_json.size() > limit) {
    resolve({false, fmt::format("The request to {} is too large: {} MB, more than the {} MB it may carry", cmd->name,
                                megabytes_over(args_json.size(), limit), limit / (1024 * 1024))});
    return true;
  }
  if (cmd->runs == Runs::Main) {
    execute(*cmd, app, args_json, resolve);
    return true;
  }
  auto job = [cmd, &app, args = std::move(args_json), resolve = std::move(resolve)] {
    execute(*cmd, app, args, resolve);
  };
  if (cmd->runs == Runs::Task) tasks::spawn(std::move(job));
  else lane(cmd->runs).push(std::move(job));
  return true;
}

}  // namespace hx
