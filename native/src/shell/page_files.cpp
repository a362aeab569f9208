// The page files stored inside the executable, answered by key.
#include "shell/page_files.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include "shell/page_files_data.h"

namespace hx::shell {

namespace {

// Chooses the type by how the key ends, so "/index.html" gives text/html. Any other ending, or a
// different letter case, falls back to application/octet-stream.
std::string content_type_for(std::string_view key) {
  auto ends = [&](std::string_view ext) { return key.ends_with(ext); };
  if (ends(".html")) return "text/html";
  if (ends(".css")) return "text/css";
  if (ends(".js")) return "text/javascript";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  return "application/octet-stream";
}

}  // namespace

// Scans the table in order for an exact, case-sensitive key match, so the first entry with a key
// wins. A key that matches no entry gives an empty optional, not a failure.
Result<std::optional<PageFile>> page_file(std::string_view key) {
  for (std::size_t i = 0; i < detail::kPageFileCount; ++i) {
    const auto& f = detail::kPageFiles[i];
    if (key != f.key) continue;
    // The buffer is sized to the recorded decompressed size. decoded goes in as that capacity and
    // comes back as the bytes actually written, so a stream that decodes to fewer bytes than
    // recorded also counts as damaged.
    PageFile out{std::string(f.size, '\0'), content_type_for(key)};
    std::size_t decoded = f.size;
    // An empty file still has a (one-byte) stream; the decoder wants a non-null buffer.
    char none = 0;
    auto* dst = reinterpret_cast<uint8_t*>(f.size ? out.bytes.data() : &none);
    if (BrotliDecoderDecompress(f.brotli_size, f.brotli, &decoded, dst) != BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != f.size)
      return fail(fmt::format("The page file {} is damaged", key));
    return std::optional<PageFile>(std::move(out));
  }
  return std::optional<PageFile>{};
}

// Keys come back in table order, one per entry, with any duplicates kept.
std::vector<std::string> page_file_keys() {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < detail::kPageFileCount; ++i) keys.emplace_back(detail::kPageFiles[i].key);
  return keys;
}

}  // namespace hx::shell
