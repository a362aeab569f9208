#pragma once
// The page files stored inside the executable, answered by key ("/index.html", "/app.js").

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace hx::shell {

struct PageFile {
  std::string bytes;         // decompressed
  std::string content_type;  // by the file's kind: page, style sheet, script, icon
};

// The file stored under `key`, matched exactly; none for a key that names no page file. A
// stored stream that does not decompress fails.
Result<std::optional<PageFile>> page_file(std::string_view key);

// Every stored key, in build order.
std::vector<std::string> page_file_keys();

}  // namespace hx::shell
