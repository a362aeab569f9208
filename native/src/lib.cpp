#include "lib.h"

#include <fmt/format.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>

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
using Handler = Result<Json> (*)(Call&);

// ---- command handlers: decode the arguments in table order, call the module's operation ----

Result<Json> set_unsaved_changes(Call& c) {
  HX_TRY(bool dirty, c.arg<bool>("dirty"));
  UNSAVED.store(dirty);
  return Json(nullptr);
}

Result<Json> publish_dir(Call& c) {
  HX_TRY(auto name, c.arg<std::string>("name"));
  HX_TRY(auto base, c.opt<std::string>("base"));
  return answer(exporting::publish_dir(c.app, name, base));
}

Result<Json> start_export(Call& c) {
  HX_TRY(auto request, c.arg<exporting::ExportRequest>("request"));
  return answer(exporting::start_export(c.app, std::move(request)));
}

Result<Json> pick_export_folder(Call& c) { return answer(exporting::pick_export_folder(c.app)); }

Result<Json> ffmpeg_available(Call&) { return Json(ffmpeg::ffmpeg_available()); }

// The transcript cache.
Result<Json> save_transcript(Call& c) {
  HX_TRY(auto t, c.arg<Transcript>("transcript"));
  return answer(transcript::save_transcript(c.app, t));
}

Result<Json> cached_transcript(Call& c) {
  HX_TRY(auto path, c.arg<std::string>("path"));
  return answer(transcript::cached_transcript(c.app, path));
}

Result<Json> forget_transcript(Call& c) {
  HX_TRY(auto path, c.arg<std::string>("path"));
  return answer(transcript::forget_transcript(c.app, path));
}

// Opening media, proxies and frame grabs.
Result<Json> pick_video(Call& c) { return answer(video::pick_video(c.app)); }

Result<Json> pick_media(Call& c) {
  HX_TRY(auto kind, c.arg<std::string>("kind"));
  return answer(video::pick_media(c.app, kind));
}

Result<Json> load_local(Call& c) {
  HX_TRY(auto path, c.arg<std::string>("path"));
  return answer(video::load_local(c.app, path));
}

Result<Json> prepare_proxy(Call& c) {
  HX_TRY(auto path, c.arg<std::string>("path"));
  return answer(video::prepare_proxy(c.app, path));
}

Result<Json> grab_frame(Call& c) {
  HX_TRY(auto source_path, c.arg<std::string>("sourcePath"));
  HX_TRY(double time, c.arg<double>("time"));
  return answer(video::grab_frame(source_path, time));
}

Result<Json> export_audio(Call& c) {
  HX_TRY(auto source_path, c.arg<std::string>("sourcePath"));
  HX_TRY(auto segments, c.arg<std::vector<exporting::Segment>>("segments"));
  HX_TRY(auto output_name, c.opt<std::string>("outputName"));
  HX_TRY(bool normalize_audio, c.arg<bool>("normalizeAudio"));
  HX_TRY(auto output_dir, c.opt<std::string>("outputDir"));
  return answer(exporting::export_audio(c.app, source_path, segments, output_name, normalize_audio, output_dir));
}

// Project, text and image files; revealing exports.
Result<Json> open_project(Call& c) { return answer(project::open_project(c.app)); }

Result<Json> save_project(Call& c) {
  HX_TRY(auto contents, c.arg<std::string>("contents"));
  HX_TRY(auto suggested_name, c.arg<std::string>("suggestedName"));
  return answer(project::save_project(c.app, contents, suggested_name));
}

Result<Json> save_text(Call& c) {
  HX_TRY(auto contents, c.arg<std::string>("contents"));
  HX_TRY(auto suggested_name, c.arg<std::string>("suggestedName"));
  return answer(project::save_text(c.app, contents, suggested_name));
}

Result<Json> save_image(Call& c) {
  HX_TRY(auto png_base64, c.arg<std::string>("pngBase64"));
  HX_TRY(auto suggested_name, c.arg<std::string>("suggestedName"));
  return answer(project::save_image(c.app, png_base64, suggested_name));
}

Result<Json> write_file(Call& c) {
  HX_TRY(auto path, c.arg<std::string>("path"));
  HX_TRY(auto contents, c.arg<std::string>("contents"));
  HX_TRY(auto png_base64, c.opt<std::string>("pngBase64"));
  return answer(project::write_file(path, contents, png_base64));
}

Result<Json> reveal_export(Call& c) {
  HX_TRY(auto path, c.arg<std::string>("path"));
  Status shown = c.app.reveal(path);
  if (!shown) return fail(fmt::format("Could not reveal the file: {}", shown.error()));
  return Json(nullptr);
}

// Settings and the Gemini key.
Result<Json> get_settings(Call& c) { return json::write(settings::get_settings(c.app)); }

Result<Json> save_settings(Call& c) {
  HX_TRY(auto s, c.arg<Settings>("settings"));
  return answer(settings::save_settings(c.app, s));
}

Result<Json> set_gemini_key(Call& c) {
  HX_TRY(auto key, c.arg<std::string>("key"));
  return answer(settings::set_gemini_key(c.app, key));
}

// Gemini: cloud transcription, titles, blog posts and edit suggestions.
Result<Json> transcribe_cloud(Call& c) {
  HX_TRY(auto path, c.arg<std::string>("path"));
  return answer(gemini::transcribe_cloud(c.app, path));
}

Result<Json> suggest_title(Call& c) {
  HX_TRY(auto transcript, c.arg<Transcript>("transcript"));
  return answer(gemini::suggest_title(c.app, transcript));
}

Result<Json> generate_blog(Call& c) {
  HX_TRY(auto transcript, c.arg<Transcript>("transcript"));
  return answer(gemini::generate_blog(c.app, transcript));
}

Result<Json> suggest_edits(Call& c) {
  HX_TRY(auto transcript, c.arg<Transcript>("transcript"));
  HX_TRY(auto compilations, c.opt<bool>("compilations"));
  return answer(suggest::suggest_edits(c.app, transcript, compilations.value_or(false)));
}

// Speech models and local transcription.
Result<Json> whisper_status(Call& c) { return answer(whisper::whisper_status(c.app)); }

Result<Json> download_model(Call& c) {
  HX_TRY(auto name, c.arg<std::string>("name"));
  return answer(whisper::download_model(c.app, name));
}

Result<Json> transcribe_local(Call& c) {
  HX_TRY(auto path, c.arg<std::string>("path"));
  HX_TRY(auto model, c.arg<std::string>("model"));
  return answer(whisper::transcribe_local(c.app, path, model));
}

// Bible look-up and scripture detection.
Result<Json> bible_lookup(Call& c) {
  HX_TRY(auto reference, c.arg<std::string>("reference"));
  HX_TRY(auto translation, c.arg<std::string>("translation"));
  return answer(bible::bible_lookup(c.app, reference, translation));
}

Result<Json> detect_scriptures(Call& c) {
  HX_TRY(auto transcript, c.arg<Transcript>("transcript"));
  HX_TRY(auto translation, c.arg<std::string>("translation"));
  return answer(detect::detect_scriptures(c.app, transcript, translation));
}

struct Command {
  std::string_view name;
  Runs runs;
  Handler handler;
};

// The 32 commands. Arguments are decoded inside each handler, in the order listed here.
constexpr std::array<Command, 32> kCommands{{
    {"get_settings", Runs::Settings, get_settings},                     // none
    {"save_settings", Runs::Settings, save_settings},                   // settings: Settings
    {"set_gemini_key", Runs::Settings, set_gemini_key},                 // key: text
    {"open_project", Runs::Task, open_project},                         // none
    {"save_project", Runs::Task, save_project},                         // contents, suggestedName
    {"save_text", Runs::Task, save_text},                               // contents, suggestedName
    {"save_image", Runs::Task, save_image},                             // pngBase64, suggestedName
    {"write_file", Runs::Main, write_file},                             // path, contents, pngBase64?
    {"reveal_export", Runs::Main, reveal_export},                       // path
    {"set_unsaved_changes", Runs::Main, set_unsaved_changes},           // dirty: boolean
    {"save_transcript", Runs::Transcripts, save_transcript},            // transcript: Transcript
    {"cached_transcript", Runs::Transcripts, cached_transcript},        // path
    {"forget_transcript", Runs::Transcripts, forget_transcript},        // path
    {"ffmpeg_available", Runs::Main, ffmpeg_available},                 // none
    {"pick_video", Runs::Task, pick_video},                             // none
    {"pick_media", Runs::Task, pick_media},                             // kind
    {"load_local", Runs::Task, load_local},                             // path
    {"prepare_proxy", Runs::Task, prepare_proxy},                       // path
    {"grab_frame", Runs::Task, grab_frame},                             // sourcePath, time: number
    {"start_export", Runs::Task, start_export},                         // request: ExportRequest
    {"pick_export_folder", Runs::Task, pick_export_folder},             // none
    {"publish_dir", Runs::Main, publish_dir},                           // name, base?
    {"export_audio", Runs::Task, export_audio},                         // sourcePath, segments, outputName?, normalizeAudio, outputDir?
    {"whisper_status", Runs::Main, whisper_status},                     // none
    {"download_model", Runs::Task, download_model},                     // name
    {"transcribe_local", Runs::Task, transcribe_local},                 // path, model
    {"transcribe_cloud", Runs::Task, transcribe_cloud},                 // path
    {"suggest_title", Runs::Task, suggest_title},                       // transcript: Transcript
    {"generate_blog", Runs::Task, generate_blog},                       // transcript: Transcript
    {"suggest_edits", Runs::Task, suggest_edits},                       // transcript: Transcript, compilations?
    {"bible_lookup", Runs::Task, bible_lookup},                         // reference, translation
    {"detect_scriptures", Runs::Task, detect_scriptures},               // transcript: Transcript, translation
}};

const Command* find_command(std::string_view name) {
  for (const auto& c : kCommands)
    if (c.name == name) return &c;
  return nullptr;
}

Answer run(const Command& cmd, Call& call) {
  try {
    Result<Json> r = cmd.handler(call);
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

bool route(App& app, std::string_view command, std::string args_json, Resolver resolve) {
  const Command* cmd = find_command(command);
  if (!cmd) return false;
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
