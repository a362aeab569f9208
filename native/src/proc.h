#pragma once
// Child processes: argument lists only, never a shell. Standard output is discarded (so a child
// can never block on a pipe nobody reads) unless it is streamed; the error output is read line
// by line. Standard input is /dev/null unless a call feeds it text, and no child's environment
// carries the Gemini key variables. Every child is killed by the kernel when this process ends,
// however it ends, so none runs on (and writes on) after the application has gone.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace hx::proc {

// The curl executable that carries every HTTP request (model downloads, Gemini requests): the
// build's HOMILUX_CURL (CMake cache variable of the same name).
extern const char* const kCurl;

// Options for stream_stderr beyond the defaults (standard input /dev/null).
struct StreamOptions {
  // When set, standard input is a pipe that receives exactly these bytes and is then closed
  // (how curl reads the Gemini key's header line, which must never be an argument or a file).
  std::optional<std::string> stdin_text;
  // When set, called once with the child's process id as soon as it runs. The id stays the
  // child's until stream_stderr returns (it is reaped only then), so on_line may look at it.
  std::function<void(int)> on_started;
  // When set, a child that hands over no byte for this long is killed, and stream_stderr fails
  // with "{} stalled: no byte moved for {} seconds". What counts is what reaches this side: the
  // child's error output, or, when idle_file is named, that file's growth alone (the file a
  // download writes what it receives to, while its progress display may redraw regardless).
  std::optional<std::chrono::seconds> idle_limit;
  std::optional<std::filesystem::path> idle_file;
  // When set, asked after each line: once it answers true the child is killed (its end then
  // reads as a kill, code -1), and the reading goes on to the end of its output.
  std::function<bool()> stop;
};

// Starts `program` (a path, or a name looked up on PATH) with `args`, reads its error output in
// 4096-byte reads and calls on_line once per line, each with its ending ('\r' or '\n'; "\r\n"
// gives two calls). An unterminated remainder over 65536 bytes is discarded; a final
// unterminated remainder is passed once at the end. Messages name `label`:
// "Could not start {}: {}", "{} produced no stderr", "Error reading {} output: {}",
// "{} did not exit cleanly: {}", "{} exited with code {}" (-1 when killed), and
// "{} stalled: no byte moved for {} seconds" (StreamOptions::idle_limit).
Status stream_stderr(const std::filesystem::path& program, const std::vector<std::string>& args,
                     std::string_view label, const std::function<void(std::string_view)>& on_line,
                     const StreamOptions& options = {});

// Runs `program` to the end with standard output and error output discarded. Messages as
// stream_stderr's: "Could not start {}: {}", "{} did not exit cleanly: {}",
// "{} exited with code {}".
Status run_silent(const std::filesystem::path& program, const std::vector<std::string>& args,
                  std::string_view label);

// Starts `program` with its standard output on a pipe (error output discarded), hands every
// piece it writes to on_output until the output ends, then reaps it. Returns the exit code (-1
// when killed); fails with "Could not start {}: {}" or "{} did not exit cleanly: {}".
Result<int> stream_stdout(const std::filesystem::path& program, const std::vector<std::string>& args,
                          std::string_view label, const std::function<void(std::string_view)>& on_output);

// The percentage printed in a line of curl or whisper.cpp: the run of digits and '.' right
// before the first '%', rounded half away from zero, at most 100.
std::optional<int> parse_percent(std::string_view line);

// Lower-level runner for probes and tools whose output is captured whole.
struct Captured {
  int exit_code = -1;  // -1 when killed
  std::string out;     // standard output (only when capture_stdout)
  std::string err;     // error output (only when capture_stderr)
  bool idle = false;   // killed because it moved no byte for CaptureOptions::idle_limit
};
struct CaptureOptions {
  bool capture_stdout = false;
  bool capture_stderr = false;
  // When set, standard input is a pipe that receives exactly these bytes and is then closed
  // (curl's header line with the Gemini key); otherwise /dev/null.
  std::optional<std::string> stdin_text;
  // When set, a child that writes no byte to its standard output or error output for this long
  // is killed, and Captured::idle says so.
  std::optional<std::chrono::seconds> idle_limit;
  // When set, the error output is a progress display that is redrawn whether or not anything
  // moves, so its bytes do not count for idle_limit: this reads from the error output so far how
  // many bytes the display shows moved (curl's meter: those sent and received), and a change
  // counts as a byte moved, as every byte of the standard output does.
  std::function<std::uint64_t(std::string_view err)> moved;
};
// Runs to the end (standard input as CaptureOptions says); fails only when the program cannot be
// started or waited for (the system's error text alone).
Result<Captured> capture(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const CaptureOptions& options);

// A limit in whole seconds for a child's work: the positive whole number in the environment
// variable `variable` (a testing aid, so tests need not wait out the real limit), or `fallback`.
int seconds_from_env(const char* variable, int fallback);

// The argument list of a run, for tests that check what a child was given.
std::string describe_args(const std::vector<std::string>& args);

}  // namespace hx::proc
