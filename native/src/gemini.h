#pragma once
// Google's Gemini API: one generateContent request through curl, the reader of the timestamps
// Gemini writes, cloud transcription in slices, and the title and blog-post commands.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "transcript.h"
#include "util/json.h"
#include "util/result.h"

namespace hx::gemini {

// The API's base address ("https://<host>/v1beta/models"), fixed when the program is built.
// HOMILUX_GEMINI_API_BASE in the environment replaces it (a testing aid: the tests point it at
// a local stand-in server).
std::string api_base();

// Compact JSON with every object's keys in ascending byte order and non-ASCII as UTF-8.
std::string write_body(const Json& body);

// One generateContent call for `model` with the user's key; the text of the first answer part,
// or one message. Blocks until curl ends. The key travels only as the "x-goog-api-key" header
// line on curl's standard input: never an argument, a file or a log line.
Result<std::string> request_text(const std::filesystem::path& scratch, std::string_view model,
                                 std::string_view key, const Json& body);

// "MM:SS", "H:MM:SS" or plain seconds (each part may have a fraction, none is limited to 59).
std::optional<double> parse_timestamp(std::string_view text);

extern const std::string_view kTranscribePrompt;
extern const std::string_view kTitlePrompt;
extern const std::string_view kBlogPrompt;

// Cloud transcription: slices of at most 900 s, each compressed to a small mono MP3 and sent
// inline; progress as "transcript-progress".
Result<Transcript> transcribe_cloud(App& app, const std::string& path);
Status compress_slice(const std::filesystem::path& video, const std::filesystem::path& chunk, double start,
                      double length);
Result<std::vector<Segment>> transcribe_slice(const std::filesystem::path& chunk,
                                              const std::filesystem::path& scratch, std::string_view model,
                                              std::string_view key);
// The body of one slice's request.
Json slice_body(std::string_view audio_base64);

// The title and blog-post commands.
Result<std::string> suggest_title(App& app, const Transcript& transcript);
Result<std::string> generate_blog(App& app, const Transcript& transcript);
// Their clean-up of Gemini's answer.
std::string clean_title(std::string_view answer);

}  // namespace hx::gemini
