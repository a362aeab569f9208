#pragma once
// Project, text and image files moved between disk and page through the native dialogs.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app.h"
#include "util/json.h"
#include "util/result.h"

namespace hx::project {

struct OpenedProject {
  std::string path;
  std::string contents;
  static constexpr std::string_view json_name = "OpenedProject";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("path", &OpenedProject::path),
                           json::field("contents", &OpenedProject::contents));
  }
};

// Asks where to save `contents` and writes it there with the extension enforced. No value when
// the user dismissed the dialog.
Result<std::optional<std::string>> save_with_dialog(App& app, std::string_view contents,
                                                    std::string_view suggested_name, std::string_view filter_name,
                                                    std::string_view extension, std::string_view title);

Result<std::optional<std::string>> save_project(App& app, std::string_view contents, std::string_view suggested_name);
Result<std::optional<std::string>> save_text(App& app, std::string_view contents, std::string_view suggested_name);
Result<std::optional<OpenedProject>> open_project(App& app);
Result<std::optional<std::string>> save_image(App& app, std::string_view png_base64, std::string_view suggested_name);
// The native question before a file already there is replaced ("Replace the existing file?",
// Replace or Cancel): whether the user chose Replace.
Result<bool> replace_confirmed(App& app, const std::filesystem::path& target);
Status write_file(const std::string& path, std::string_view contents, const std::optional<std::string>& png_base64);

// The image bytes of a bare Base64 text or a data URL (everything through the first ";base64,"
// is dropped). "That image was not valid PNG data: {}"
Result<std::string> decode_image(std::string_view png_base64);

}  // namespace hx::project
