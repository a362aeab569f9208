// The transcript record and the transcript cache.
#include "transcript.h"

#include <unicode/ustring.h>

#include <fmt/format.h>

#include <cstdint>
#include <system_error>

#include "app.h"
#include "util/cache.h"
#include "util/codec.h"
#include "util/files.h"
#include "util/text.h"

namespace hx::transcript {

namespace fs = std::filesystem;

namespace {

// Full lower-case mapping of one character on its own (no context, so no final sigma).
void append_lower(std::string& out, char32_t c) {
  UChar src[2];
  int32_t n = 0;
  U16_APPEND_UNSAFE(src, n, static_cast<UChar32>(c));
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = u_strToLower(dst, 8, src, n, "", &status);
  if (U_FAILURE(status)) {
    text::append_utf8(out, c);
    return;
  }
  for (int32_t i = 0; i < len;) {
    UChar32 cp;
    U16_NEXT(dst, i, len, cp);
    text::append_utf8(out, static_cast<char32_t>(cp));
  }
}

Result<std::string> encode(const Transcript& t) {
  try {
    return json::dump(json::write(t));
  } catch (const std::exception& e) {
    return fail(fmt::format("Could not serialise the transcript: {}", e.what()));
  }
}

}  // namespace

std::string normalise(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  std::size_t i = 0;
  while (i < word.size()) {
    unsigned char b = static_cast<unsigned char>(word[i]);
    if (b < 0x80) {
      ++i;
      if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == ':' || b == '\'') out += static_cast<char>(b);
      else if (b >= 'A' && b <= 'Z') out += static_cast<char>(b - 'A' + 'a');
      continue;
    }
    char32_t c = text::next_code_point(word, i);
    if (text::is_alphanumeric(c)) append_lower(out, c);
  }
  return out;
}

Result<fs::path> transcript_file(App& app, const fs::path& source) {
  HX_TRY(auto dir, cache::cache_dir(app.cache_root(), "transcripts"));
  return dir / fmt::format("{}.json", cache::cache_key(source));
}

namespace {

Status write_transcript(App& app, const Transcript& transcript, std::optional<cache::Stamp> made_from) {
  HX_TRY(auto file, transcript_file(app, transcript.source_path));
  HX_TRY(auto bytes, encode(transcript));
  auto written = files::replace_file(file, bytes, made_from);
  if (!written) return fail(fmt::format("Could not save the transcript: {}", written.error()));
  return ok();
}

}  // namespace

Status save_transcript(App& app, const Transcript& transcript) {
  // The page saves the transcript of the video it has open, which is the file as it now stands.
  return write_transcript(app, transcript, cache::source_stamp(transcript.source_path));
}

void save(App& app, const Transcript& transcript, std::optional<cache::Stamp> made_from) {
  // A transcription succeeds even when its cache file cannot be written.
  (void)write_transcript(app, transcript, made_from);
}

Result<std::optional<Transcript>> cached_transcript(App& app, const fs::path& path) {
  HX_TRY(auto file, transcript_file(app, path));
  if (!files::is_regular_file(file)) return std::optional<Transcript>{};
  // A transcript of an earlier recording at this path (this week's copied over last week's)
  // counts as absent. It stays where it is, like a file that does not parse: the next transcript
  // of this path replaces it, and should the earlier recording come back with its own time, the
  // transcript belongs to it again.
  if (!cache::made_from(file, cache::source_stamp(path))) return std::optional<Transcript>{};
  auto bytes = files::read_text(file);
  if (!bytes) return fail(fmt::format("Could not read the cached transcript: {}", bytes.error()));
  // A file that does not parse counts as absent and stays where it is.
  auto parsed = json::parse(*bytes);
  if (!parsed) return std::optional<Transcript>{};
  auto record = json::read<Transcript>(*parsed);
  if (!record) return std::optional<Transcript>{};
  return std::optional<Transcript>(std::move(record).value());
}

Status forget_transcript(App& app, const fs::path& path) {
  HX_TRY(auto file, transcript_file(app, path));
  if (!files::is_regular_file(file)) return ok();
  std::error_code ec;
  if (!fs::remove(file, ec) && ec) return fail(fmt::format("Could not clear the transcript: {}", ec.message()));
  return ok();
}

std::vector<Word> from_segments(std::vector<Segment> segments) {
  std::vector<Word> words;
  for (auto& seg : segments) {
    auto pieces = text::split_whitespace(seg.text);
    if (pieces.empty()) continue;
    double span = seg.end - seg.start;
    if (!(span > 0)) span = 0;  // also a span that is not a number
    const double step = span / static_cast<double>(pieces.size());
    const double length = step > 0 ? step : 0.25;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      double start = seg.start + step * static_cast<double>(i);
      words.push_back(Word{std::string(pieces[i]), start, start + length});
    }
  }
  return words;
}

std::string compact_text(const Transcript& transcript) {
  std::string out;
  const auto& words = transcript.words;
  for (std::size_t g = 0; g < words.size(); g += 15) {
    double s = words[g].start;
    std::uint64_t whole = 0;
    if (s >= 1.8e19) whole = UINT64_MAX;
    else if (s > 0) whole = static_cast<std::uint64_t>(s);
    if (g) out += '\n';
    out += fmt::format("[{:02}:{:02}]", whole / 60, whole % 60);
    for (std::size_t i = g; i < words.size() && i < g + 15; ++i) {
      out += ' ';
      out += words[i].text;
    }
  }
  return out;
}

}  // namespace hx::transcript
