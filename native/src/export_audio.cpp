// The audio-only export: the kept segments of the sermon's sound as one MP3.

#include <fmt/format.h>

#include <system_error>

#include "export.h"
#include "export_graph.h"
#include "ffmpeg.h"
#include "util/cache.h"
#include "util/files.h"
#include "util/tasks.h"
#include "util/text.h"
#include "opened.h"

namespace hx::exporting {

namespace fs = std::filesystem;

std::vector<std::string> audio_args(const std::string& source, const std::vector<Segment>& segments,
                                    bool normalize_audio, const std::string& output) {
  std::string graph;
  std::string label = "0:a";
  if (!segments.empty()) {
    std::string joins;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      auto [s, e] = effective(segments[i]);
      graph += fmt::format("[0:a]atrim=start={:.3f}:end={:.3f},asetpts=PTS-STARTPTS[a{}];", s, e, i);
      joins += fmt::format("[a{}]", i);
    }
    graph += fmt::format("{}concat=n={}:v=0:a=1[acut];", joins, segments.size());
    label = "acut";
  }
  if (normalize_audio) {
    auto [stage, normalized] = loudness_stage(label);
    graph += stage;
    label = normalized;
  }

  std::vector<std::string> args{"-y", "-i", source};
  if (!graph.empty()) {
    while (!graph.empty() && graph.back() == ';') graph.pop_back();
    args.insert(args.end(), {"-filter_complex", graph, "-map", fmt::format("[{}]", label)});
  } else {
    args.insert(args.end(), {"-map", "0:a"});
  }
  args.insert(args.end(), {"-vn", "-c:a", "libmp3lame", "-b:a", "192k", "-ar", "44100", output});
  return args;
}

Result<std::optional<std::string>> export_audio(App& app, const std::string& source_path,
                                                const std::vector<Segment>& segments,
                                                const std::optional<std::string>& output_name, bool normalize_audio,
                                                const std::optional<std::string>& output_dir,
                                                const std::optional<bool>& ask_before_replacing) {
  // Taken first, so exports to one file are claimed in the order they were asked for.
  const std::string job_id = next_job_id();
  fs::path source(source_path);
  if (!files::is_regular_file(source)) return fail(fmt::format("{} is not a file on disk", source_path));

  HX_TRY(auto at_opening, opened::facts(source));

  // A file ffmpeg reads without any sound, or ranges that hold none of it, would write no MP3 or
  // an empty one. A file it cannot read at all gets ffmpeg's own account from the run.
  const ffmpeg::MediaInfo info = at_opening ? *at_opening : ffmpeg::probe(source);
  if (info.listed && !info.has_audio) return fail(std::string(kNoSound));
  if (!segments.empty() && keeps_nothing(segments, info.duration)) return fail(std::string(kNothingKept));

  HX_TRY(fs::path folder, output_folder(app, output_dir));
  // A pack folder this MP3 was to be the first file in goes again when it fails.
  struct Unfinished {
    fs::path folder;
    bool finished = false;
    ~Unfinished() {
      if (!finished) unmake_empty_pack_folder(folder);
    }
  } unfinished{folder};

  std::string stem;
  if (auto name = text::trimmed(output_name)) stem = sanitise(*name);
  if (stem.empty()) stem = "Homilux_" + job_id;
  fs::path output = folder / (stem + ".mp3");
  HX_CHECK(usable_output(output, {source}));
  HX_TRY(bool replace, may_replace(app, output, ask_before_replacing.value_or(false)));
  if (!replace) {
    unfinished.finished = true;
    return std::optional<std::string>{};
  }

  // Written under a name of its own and renamed once whole, so no failure replaces an earlier
  // file, and an export started after this one to the same file keeps its own.
  const fs::path partial = partial_path(output, job_id);
  PartialNote note(app, partial);
  const OutputClaim claim(output, job_id);
  auto args = audio_args(text::path_text(source), segments, normalize_audio, text::path_text(partial));
  std::error_code ec;
  // A long graph goes to ffmpeg in a file of the scratch folder the video exports use.
  fs::path graph;
  if (auto scratch = cache::cache_dir(app.cache_root(), "overlays")) graph = *scratch / (job_id + "_graph.txt");
  if (!graph.empty()) {
    if (auto w = graph_into_file(args, graph); !w) {
      fs::remove(graph, ec);
      return fail(fmt::format("Could not write the audio file: {}", w.error()));
    }
  }
  RunWatch watch;
  auto ran = tasks::blocking(
      [&args, &watch] { return ffmpeg::run_reading(args, [&watch](std::string_view line) { watch.see(line); }); });
  if (!graph.empty()) fs::remove(graph, ec);
  // Removed on every way out but the one where it has taken the output's name.
  struct Partial {
    fs::path path;
    ~Partial() {
      std::error_code ec;
      fs::remove(path, ec);
    }
  } leftover{partial};
  if (!ran) return fail(fmt::format("Audio export did not finish: {}", ran.error()));
  if (watch.error()) return fail(could_not_write(output, *watch.error()));
  if (!*ran) {
    if (!ffmpeg::find_ffmpeg()) return fail(std::string(ffmpeg::kNotFound));
    if (ffmpeg::has_encoder("libmp3lame"))
      return fail(fmt::format("Could not write the audio file: {}", naming_output(ran->error(), partial, output)));
    return fail(fmt::format("This ffmpeg build cannot write MP3 \u2014 install it with `{}` and try again.",
                            ffmpeg::kInstallCommand));
  }
  // The MP3 must hold all the kept sound, to within half a second.
  if (auto whole = whole_file(partial, watch, kept_length(segments, info.duration), 0.5, true); !whole)
    return fail(could_not_write(output, whole.error()));
  auto moved = claim.take(partial);
  if (!moved) return fail(fmt::format("Could not write the audio file: {}", moved.error()));
  if (!*moved) return fail(claim.superseded());
  unfinished.finished = true;
  return std::optional<std::string>(text::path_text(output));
}

}  // namespace hx::exporting
