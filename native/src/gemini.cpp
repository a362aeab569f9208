// Google's Gemini API: generateContent through curl, cloud transcription, titles and blog posts.
#include "gemini.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>

#include "ffmpeg.h"
#include "proc.h"
#include "settings.h"
#include "util/cache.h"
#include "util/codec.h"
#include "util/tasks.h"
#include "util/text.h"
#include "util/files.h"

#ifndef HOMILUX_GEMINI_API_BASE
#define HOMILUX_GEMINI_API_BASE "https://generativelanguage.googleapis.com/v1beta/models"
#endif

namespace hx::gemini {

namespace fs = std::filesystem;

namespace {

// ---- reply records ----

struct ReplyPart {
  std::optional<std::string> text;
  static constexpr std::string_view json_name = "Part";
  static constexpr auto json_fields() { return std::make_tuple(json::field("text", &ReplyPart::text)); }
};

struct Content {
  std::optional<std::vector<ReplyPart>> parts;
  static constexpr std::string_view json_name = "Content";
  static constexpr auto json_fields() { return std::make_tuple(json::field("parts", &Content::parts)); }
};

struct Candidate {
  std::optional<Content> content;
  std::optional<std::string> finish_reason;
  static constexpr std::string_view json_name = "Candidate";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("content", &Candidate::content),
                           json::field("finishReason", &Candidate::finish_reason));
  }
};

struct ApiError {
  std::string message;
  static constexpr std::string_view json_name = "ApiError";
  static constexpr auto json_fields() { return std::make_tuple(json::field("message", &ApiError::message)); }
};

struct ApiResponse {
  std::optional<std::vector<Candidate>> candidates;
  std::optional<ApiError> error;
  static constexpr std::string_view json_name = "ApiResponse";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("candidates", &ApiResponse::candidates),
                           json::field("error", &ApiResponse::error));
  }
};

struct RawSegment {
  std::string start;
  std::string end;
  std::string text;
  static constexpr std::string_view json_name = "RawSegment";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("start", &RawSegment::start), json::field("end", &RawSegment::end),
                           json::field("text", &RawSegment::text));
  }
};

// Numbers the request files, so requests running at the same time never share one.
std::atomic<std::uint64_t> request_number{0};

constexpr double kSlice = 900.0;

Json sorted(const Json& v) {
  if (v.is_object()) {
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    Json out = Json::object();
    for (const auto& k : keys) out[k] = sorted(v.at(k));
    return out;
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(sorted(e));
    return out;
  }
  return v;
}

Status write_all(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) return fail(files::error_text(errno));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return fail(files::error_text(errno ? errno : EIO));
  return ok();
}

// One number of a timestamp: decimal, with an optional sign, fraction and exponent.
std::optional<double> read_decimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s.front())) || s.front() == '.')) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return negative ? -v : v;
}

void progress(App& app, std::string stage, std::uint32_t percent) {
  app.emit("transcript-progress", json::write(TranscribeProgress{std::move(stage), percent}));
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

Json text_body(const std::string& prompt) {
  return Json{{"contents", Json::array({Json{{"parts", Json::array({Json{{"text", prompt}}})}}})}};
}

// What distinguishes the title from the blog post.
struct Writer {
  std::string_view prompt;
  std::string_view no_key;
  std::string_view empty;
  std::string_view unfinished;
  std::string (*clean)(std::string_view);
};

std::string clean_blog(std::string_view answer) { return std::string(text::trim(answer)); }

Result<std::string> write_from(App& app, const Transcript& transcript, const Writer& w) {
  auto key = settings::gemini_key(app);
  if (!key) return fail(std::string(w.no_key));
  std::string model = settings::load(app).gemini_model;
  HX_TRY(fs::path folder, cache::cache_dir(app.cache_root(), "audio"));
  auto done = tasks::blocking([&]() -> Result<std::string> {
    std::string prompt = fmt::format("{}\n\n{}", w.prompt, transcript::compact_text(transcript));
    HX_TRY(std::string answer, request_text(folder, model, *key, text_body(prompt)));
    std::string cleaned = w.clean(answer);
    if (cleaned.empty()) return fail(std::string(w.empty));
    return cleaned;
  });
  if (!done) return fail(fmt::format(fmt::runtime(w.unfinished), done.error()));
  return std::move(done).value();
}

}  // namespace

// ---- prompts ----

const std::string_view kTranscribePrompt =
    "Transcribe this audio of a church sermon verbatim, in English.\n\n"
    "Return a JSON array of segments covering the whole recording in order. Each segment is one sentence or "
    "clause \u2014 keep them short, no more than about fifteen words, because the timings are used to place "
    "on-screen captions.\n\n"
    "`start` and `end` are timestamps of the form MM:SS (or H:MM:SS past one hour), measured from the "
    "beginning of THIS audio clip.\n\n"
    "Transcribe what is actually said, including scripture references spoken aloud such as \"John chapter "
    "three verse sixteen\". Do not summarise, do not correct the speaker's grammar, do not add commentary, "
    "speaker labels, or notes about music or silence.";

const std::string_view kTitlePrompt =
    "Read this church sermon transcript and write a title for the video thumbnail.\n"
    "\n"
    "Requirements:\n"
    "- 2 to 6 words, drawn from what the preacher actually said\n"
    "- Plain and inviting, the way a church would title a Sunday message \u2014 not clickbait, not a question, "
    "no colon-subtitle, no quotation marks\n"
    "- Title Case, English, and nothing else in the reply\n"
    "\n"
    "The transcript, with [MM:SS] timestamps:";

const std::string_view kBlogPrompt =
    "Turn this church sermon transcript into a blog post, written in Markdown.\n"
    "\n"
    "Requirements:\n"
    "- 600 to 900 words, warm in tone, and faithful to what the preacher actually said\n"
    "- A compelling title as a level-1 heading, a short introduction, two to four sections with level-2 "
    "headings, and a closing reflection\n"
    "- Quote the scripture passages the preacher read, with their references\n"
    "- Do not invent stories, statistics, or scriptures that are not in the transcript; do not mention that "
    "this came from a transcript\n"
    "- Output only the Markdown document, in English\n"
    "\n"
    "The transcript, with [MM:SS] timestamps:";

// ---- the client ----

std::string api_base() {
  if (const char* v = std::getenv("HOMILUX_GEMINI_API_BASE"); v && *v) return v;
  return HOMILUX_GEMINI_API_BASE;
}

// How long a request may go without a byte moving either way before it is given up. Uploads of
// long audio keep bytes moving; only a server that has stopped answering runs into it.
int stall_seconds() { return proc::seconds_from_env("HOMILUX_GEMINI_STALL_SECONDS", 300); }

// The longest a whole request may take, so that a server trickling a byte now and then cannot
// keep it open for ever: far more than the longest slice (15 minutes of audio, under 4 MB sent)
// needs to go up and be transcribed.
int total_seconds() { return proc::seconds_from_env("HOMILUX_GEMINI_TOTAL_SECONDS", 1800); }

std::string write_body(const Json& body) { return json::dump(sorted(body)); }

namespace {

// The text with the key taken out until none is left: taking one out can join what stood
// around it into another (an answer holding the key inside a copy of itself).
std::string without_raw_key(std::string text_in, std::string_view key) {
  std::size_t from = 0;
  for (std::size_t at; (at = text_in.find(key, from)) != std::string::npos;) {
    text_in.erase(at, key.size());
    // A new one can only be one that spans the place of the one taken out.
    from = at >= key.size() - 1 ? at - (key.size() - 1) : 0;
  }
  return text_in;
}

// The string literals of a JSON text (or of any text that quotes like one) whose decoded
// value holds the key, written again without it: escapes (\u0041Iza...) hide the key from a
// search of the raw text, and the answer's reader would turn them back into it.
std::string without_escaped_key(std::string text_in, std::string_view key) {
  std::string out;
  std::size_t done = 0;
  for (std::size_t open = text_in.find('"'); open != std::string::npos;) {
    std::size_t close = open + 1;
    while (close < text_in.size() && text_in[close] != '"') close += text_in[close] == '\\' ? 2 : 1;
    if (close >= text_in.size()) break;
    const std::string_view literal = std::string_view(text_in).substr(open, close + 1 - open);
    if (literal.find('\\') != std::string_view::npos) {
      auto value = json::parse(literal);
      if (value && value->is_string()) {
        const std::string& decoded = value->get_ref<const std::string&>();
        if (decoded.find(key) != std::string::npos) {
          out.append(text_in, done, open - done);
          out += json::dump(Json(without_raw_key(decoded, key)));
          done = close + 1;
        }
      }
    }
    open = text_in.find('"', close + 1);
  }
  if (done == 0) return text_in;
  out.append(text_in, done, std::string::npos);
  return out;
}

std::string without_key(std::string text_in, std::string_view key) {
  if (key.empty()) return text_in;
  for (;;) {
    std::string cleaned = without_escaped_key(without_raw_key(text_in, key), key);
    if (cleaned == text_in) return cleaned;
    text_in = std::move(cleaned);
  }
}

// ---- curl's progress meter ----

// The rows of curl's progress meter and its error lines, as pieces between line ends (each row
// of the meter starts with a carriage return and is drawn over the one before).
std::vector<std::string_view> pieces(std::string_view err) {
  std::vector<std::string_view> out;
  for (std::size_t from = 0; from <= err.size();) {
    std::size_t end = err.find_first_of("\r\n", from);
    if (end == std::string_view::npos) end = err.size();
    out.push_back(err.substr(from, end - from));
    from = end + 1;
  }
  return out;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0; at < line.size();) {
    if (line[at] == ' ') {
      ++at;
      continue;
    }
    std::size_t end = std::min(line.find(' ', at), line.size());
    out.push_back(line.substr(at, end - at));
    at = end;
  }
  return out;
}

// A byte count as the meter writes it: 93618, 292k, 97.6M, 1234M (units of 1024).
std::optional<std::uint64_t> meter_bytes(std::string_view shown) {
  std::uint64_t unit = 1;
  if (!shown.empty()) {
    constexpr std::string_view kUnits = "kMGTPE";
    if (auto k = kUnits.find(shown.back()); k != std::string_view::npos) {
      unit = std::uint64_t{1} << (10 * (k + 1));
      shown.remove_suffix(1);
    }
  }
  double v = 0;
  auto [end, ec] = std::from_chars(shown.data(), shown.data() + shown.size(), v, std::chars_format::fixed);
  if (shown.empty() || ec != std::errc() || end != shown.data() + shown.size() || v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(v * static_cast<double>(unit));
}

// The bytes received and sent that one row of the meter shows: twelve columns, the fourth the
// bytes received, the sixth the bytes sent. A row still being written counts once those two
// are whole (a seventh column has begun). None for a piece that is no row.
std::optional<std::uint64_t> meter_row(std::string_view piece, bool whole = true) {
  auto columns = words(piece);
  if (columns.size() > 12 || columns.size() < (whole ? 12u : 7u)) return std::nullopt;
  auto received = meter_bytes(columns[3]), sent = meter_bytes(columns[5]);
  if (!received || !sent || !meter_bytes(columns[0])) return std::nullopt;
  return *received + *sent;
}

// What the meter says has moved either way, by its latest row; 0 before the first.
std::uint64_t meter_moved(std::string_view err) {
  std::size_t begin = err.find_last_of("\r\n");
  if (begin == std::string_view::npos) return 0;
  if (auto moved = meter_row(err.substr(begin + 1), false)) return *moved;
  // The latest row has only begun: the one before it.
  std::size_t before = begin > 0 ? err.find_last_of("\r\n", begin - 1) : std::string_view::npos;
  std::size_t from = before == std::string_view::npos ? 0 : before + 1;
  return meter_row(err.substr(from, begin - from)).value_or(0);
}

// curl's error output without its meter: the lines it wrote of what went wrong.
std::string curl_messages(std::string_view err) {
  std::string out;
  for (std::string_view piece : pieces(err)) {
    std::string_view t = text::trim(piece);
    if (t.empty() || t.starts_with("% Total") || t.starts_with("Dload") || meter_row(t)) continue;
    if (!out.empty()) out += '\n';
    out += t;
  }
  return text::lossy(out);
}

}  // namespace

Result<std::string> send_request(const fs::path& scratch, std::string_view model, std::string_view key,
                                 const Json& body) {
  fs::path file = scratch / fmt::format("request_{}_{}.json", getpid(), ++request_number);
  if (auto w = write_all(file, write_body(body)); !w) {
    remove_quietly(file);
    return fail(fmt::format("Could not stage the request: {}", w.error()));
  }
  std::string url = fmt::format("{}/{}:generateContent", api_base(), model);
  // -q first: a ~/.curlrc asking for verbose output or a trace would put the key header into
  // the error text or a file. --globoff: the model name is part of the address, and brackets or
  // braces in it must not make curl send one keyed request per expansion. -N: each piece of
  // the reply is passed on as it arrives, so the stall watch sees every byte received.
  // --progress-meter: the meter's count of bytes sent is how the stall watch sees a long upload
  // going up, during which curl receives nothing to pass on.
  const int stall = stall_seconds();
  std::vector<std::string> args = {"-q", "--globoff", "-N", "--connect-timeout", "30", "--max-time",
                                   std::to_string(total_seconds()), "--progress-meter", "-X", "POST", "-H",
                                   "Content-Type: application/json", "-H", "@-", "--data-binary",
                                   "@" + text::path_text(file), url};
  proc::CaptureOptions options;
  options.capture_stdout = true;
  options.capture_stderr = true;
  options.stdin_text = fmt::format("x-goog-api-key: {}\n", key);
  // The stall limit is kept here rather than by curl's --speed-time, whose average over the
  // last seconds lets a stalled transfer run on several seconds past the limit. A byte counts
  // as moved when it comes back or when the meter shows it sent.
  options.idle_limit = std::chrono::seconds(stall);
  options.moved = meter_moved;
  auto run = proc::capture(proc::kCurl, args, options);
  remove_quietly(file);
  if (!run) return fail(fmt::format("Could not reach the Gemini API: {}", run.error()));
  if (run->idle)
    return fail(fmt::format(
        "The Gemini request failed: the Gemini API did not answer in time (no byte moved for {} seconds)", stall));
  if (run->exit_code == 28)
    return fail(fmt::format("The Gemini request failed: the Gemini API did not answer in time ({})",
                            curl_messages(run->err)));
  if (run->exit_code != 0) return fail(fmt::format("The Gemini request failed: {}", curl_messages(run->err)));

  auto reply = json::read_text<ApiResponse>(text::lossy(run->out));
  if (!reply) return fail("The Gemini API sent a reply this build could not read");
  if (reply->error) return fail(fmt::format("Gemini refused the request: {}", reply->error->message));
  if (!reply->candidates || reply->candidates->empty()) return fail("Gemini returned no answer");
  const Candidate& first = reply->candidates->front();
  if (first.content && first.content->parts)
    for (const auto& part : *first.content->parts)
      if (part.text) return *part.text;
  const std::string reason = first.finish_reason.value_or("");
  if (reason == "SAFETY") return fail("Gemini declined this content");
  if (reason == "MAX_TOKENS") return fail("The reply was too long for one Gemini response");
  return fail("Gemini returned an empty reply");
}

Result<std::string> request_text(const fs::path& scratch, std::string_view model, std::string_view key,
                                 const Json& body) {
  // A server may echo what it was sent (an error quoting the request's headers, an answer
  // repeating its prompt): the key never goes on into a message or a result.
  auto answer = send_request(scratch, model, key, body);
  if (!answer) return fail(without_key(answer.error(), key));
  return without_key(std::move(answer).value(), key);
}

std::optional<double> parse_timestamp(std::string_view in) {
  std::string_view t = text::trim(in);
  if (t.empty()) return std::nullopt;
  double value = 0;
  std::size_t pos = 0;
  for (;;) {
    std::size_t colon = t.find(':', pos);
    std::string_view piece = t.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
    auto v = read_decimal(text::trim(piece));
    if (!v || *v < 0) return std::nullopt;
    value = value * 60 + *v;
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
  }
  return value;
}

// ---- cloud transcription ----

Json slice_body(std::string_view audio_base64) {
  Json str = Json{{"type", "STRING"}};
  Json schema = Json{
      {"type", "ARRAY"},
      {"items", Json{{"type", "OBJECT"},
                     {"properties", Json{{"start", str}, {"end", str}, {"text", str}}},
                     {"required", Json::array({"start", "end", "text"})}}}};
  Json parts = Json::array({Json{{"text", kTranscribePrompt}},
                            Json{{"inline_data", Json{{"data", audio_base64}, {"mime_type", "audio/mpeg"}}}}});
  return Json{{"contents", Json::array({Json{{"parts", parts}}})},
              {"generationConfig", Json{{"responseMimeType", "application/json"}, {"responseSchema", schema}}}};
}

Status compress_slice(const fs::path& video, const fs::path& chunk, double start, double length) {
  return ffmpeg::run_quiet({"-y", "-ss", fmt::format("{:.3f}", start), "-t", fmt::format("{:.3f}", length), "-i",
                            text::path_text(video), "-vn", "-ac", "1", "-ar", "16000", "-b:a", "24k",
                            text::path_text(chunk)});
}

Result<std::vector<Segment>> transcribe_slice(const fs::path& chunk, const fs::path& scratch, std::string_view model,
                                              std::string_view key) {
  auto bytes = files::read_file(chunk);
  if (!bytes) return fail(fmt::format("Could not read the audio chunk: {}", bytes.error()));
  Json body = slice_body(codec::base64_encode(*bytes));
  bytes = std::string();
  HX_TRY(std::string answer, request_text(scratch, model, key, body));
  auto raw = json::read_text<std::vector<RawSegment>>(answer);
  if (!raw) return fail(fmt::format("Gemini's transcript was not valid JSON: {}", raw.error()));
  std::vector<Segment> out;
  for (auto& r : *raw) {
    auto s = parse_timestamp(r.start);
    if (!s) continue;
    auto e = parse_timestamp(r.end);
    double end = e ? std::max(*e, *s) : *s;
    if (text::trim(r.text).empty()) continue;
    out.push_back(Segment{std::move(r.text), *s, end});
  }
  return out;
}

Result<Transcript> transcribe_cloud(App& app, const std::string& path) {
  if (!files::is_regular_file(path)) return fail(fmt::format("{} is not a file on disk", path));
  auto key = settings::gemini_key(app);
  if (!key)
    return fail("No Gemini API key has been set. Add one in the AI panel, or switch to local transcription.");
  const std::string model = settings::load(app).gemini_model;
  HX_TRY(fs::path folder, cache::cache_dir(app.cache_root(), "audio"));

  auto done = tasks::blocking([&]() -> Result<Transcript> {
    // Taken before the audio is read: a file replaced meanwhile is not offered this transcript.
    const auto made_from = cache::source_stamp(path);
    double duration = ffmpeg::probe_duration(path).value_or(0);
    if (!(duration > 0)) return fail("Could not read the length of this video's audio");
    const std::uint32_t n = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::ceil(duration / kSlice)), 1);
    const fs::path chunk = folder / fmt::format("cloud_chunk_{}.mp3", cache::cache_key(path));
    std::vector<Segment> all;
    for (std::uint32_t i = 0; i < n; ++i) {
      const double start = i * kSlice;
      const double length = std::min(duration - start, kSlice);
      if (length <= 0) break;
      progress(app, fmt::format("Uploading section {} of {}", i + 1, n), i * 100 / n);
      if (auto c = compress_slice(path, chunk, start, length); !c) {
        remove_quietly(chunk);
        return c.failure();
      }
      auto r = transcribe_slice(chunk, folder, model, *key);
      remove_quietly(chunk);
      if (!r) return r.failure();
      for (auto& seg : *r) {
        seg.start += start;
        seg.end += start;
        all.push_back(std::move(seg));
      }
    }
    auto words = transcript::from_segments(std::move(all));
    if (words.empty()) return fail("No speech was found in this video's audio");
    Transcript t{path, model, duration, std::move(words)};
    transcript::save(app, t, made_from);
    progress(app, "Done", 100);
    return t;
  });
  if (!done) return fail(fmt::format("Transcription did not finish: {}", done.error()));
  return std::move(done).value();
}

// ---- title and blog post ----

std::string clean_title(std::string_view answer) {
  std::string_view t = text::trim(answer);
  auto stripped = [](char c) { return c == '"' || c == '\'' || c == '*' || c == '#' || c == ' '; };
  while (!t.empty() && stripped(t.front())) t.remove_prefix(1);
  while (!t.empty() && stripped(t.back())) t.remove_suffix(1);
  return std::string(t);
}

Result<std::string> suggest_title(App& app, const Transcript& transcript) {
  static const Writer w{kTitlePrompt, "Writing a title needs a Gemini API key. Add one in the AI panel.",
                        "Gemini returned an empty title", "Title generation did not finish: {}", clean_title};
  return write_from(app, transcript, w);
}

Result<std::string> generate_blog(App& app, const Transcript& transcript) {
  static const Writer w{kBlogPrompt, "Writing a blog post needs a Gemini API key. Add one in the AI panel.",
                        "Gemini returned an empty blog post", "Blog generation did not finish: {}", clean_blog};
  return write_from(app, transcript, w);
}

}  // namespace hx::gemini
