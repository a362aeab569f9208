#pragma once
// The page files as the build step stores them (tools/embed_page.cpp writes the table).

#include <cstddef>

namespace hx::shell::detail {

struct EmbeddedPageFile {
  const char* key;                   // the file's path inside public/, with a leading '/'
  const unsigned char* brotli;       // the file as one Brotli stream
  std::size_t brotli_size;
  std::size_t size;                  // the decompressed size
};

extern const EmbeddedPageFile kPageFiles[];
extern const std::size_t kPageFileCount;

}  // namespace hx::shell::detail
