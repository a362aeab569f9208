#pragma once
// The application handle: everything a module may ask of the platform. The desktop shell
// (GTK + WebKitGTK on Linux) implements it for the real window; HeadlessApp implements it for
// the command harness and the tests. No module includes a platform header.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace hx {

// The application's reverse-DNS identifier; the per-user folders are named after it.
inline constexpr std::string_view kAppIdentifier = "org.homilux.Homilux";
inline constexpr std::string_view kProductName = "Homilux";
inline constexpr std::string_view kVersion = "0.1.0";

// One named filter of a file dialog, e.g. {"Homilux Project", {"homilux"}}.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// Every event the native side sends the page, each under its own name.
inline constexpr std::array<std::string_view, 8> kEventNames{
    "export-progress", "export-done", "export-failed", "transcript-progress",
    "model-progress",  "proxy-progress", "menu-action", "file-dropped",
};

// The name of an event: only a name of kEventNames, which the compiler checks, so no event can
// be sent that the page's contract does not list.
class EventName {
 public:
  consteval EventName(const char* name) : name_(name) {
    bool known = false;
    for (std::string_view e : kEventNames) known = known || e == name_;
    if (!known) throw "not an event of the page's contract (kEventNames)";
  }
  constexpr std::string_view name() const { return name_; }

 private:
  std::string_view name_;
};

class App {
 public:
  virtual ~App() = default;

  // Per-user folders (not created here). Config and data share one folder.
  virtual Result<std::filesystem::path> config_dir() = 0;
  virtual Result<std::filesystem::path> data_dir() = 0;
  virtual Result<std::filesystem::path> cache_root() = 0;
  // The application's resource folder (where bundled data such as `bibles` would live).
  virtual std::optional<std::filesystem::path> resource_dir() = 0;
  // The user's standard video folder, when the platform names one.
  virtual std::optional<std::filesystem::path> video_dir() = 0;

  // Native dialogs. They block the calling thread (run them on the blocking pool) until the
  // user answers; a dismissed dialog gives no path. A dialog that cannot be shown fails. A choice
  // that is not a local file is answered as it stands (its address, never an absolute path), for
  // the command to refuse as unusable.
  virtual Result<std::optional<std::filesystem::path>> open_file(std::string_view title,
                                                                 const FileFilter& filter) = 0;
  virtual Result<std::optional<std::filesystem::path>> pick_folder(std::string_view title) = 0;
  virtual Result<std::optional<std::filesystem::path>> save_file(std::string_view title,
                                                                 const FileFilter& filter,
                                                                 std::string_view proposed_name) = 0;
  // A message dialog with two buttons; true when the first (ok_label) was pressed.
  virtual Result<bool> ask(std::string_view title, std::string_view message,
                           std::string_view ok_label, std::string_view cancel_label) = 0;

  // Sends an event to every listener of the page; callable from any thread. Delivery
  // failures are dropped.
  virtual void emit(EventName event, const Json& payload) = 0;

  // Widens the asset scope by exactly one file, so the page may load it.
  virtual Status allow_asset(const std::filesystem::path& file) = 0;

  // Shows the file in the system file manager.
  virtual Status reveal(const std::filesystem::path& file) = 0;

  // The credential store item of the application (the Gemini key).
  virtual Result<std::optional<std::string>> secret_get() = 0;
  virtual Status secret_set(std::string_view value) = 0;
  // Removes the item; true when there was one.
  virtual Result<bool> secret_delete() = 0;
};

}  // namespace hx
