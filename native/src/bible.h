#pragma once
// Bible translations: where their files live, loading and caching them, book names, and the
// typed look-up of a reference for a scripture overlay.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app.h"
#include "util/json.h"
#include "util/result.h"

namespace hx {

// One verse or range of one translation, for the page.
struct Verse {
  std::string reference;
  std::string translation;
  std::string text;
  static constexpr std::string_view json_name = "Verse";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("reference", &Verse::reference),
                           json::field("translation", &Verse::translation),
                           json::field("text", &Verse::text));
  }
};

namespace bible {

// Verse key ("16") → text, as the file has them.
using Chapter = std::map<std::string, std::string, std::less<>>;
// Chapter key ("3") → chapter.
using Book = std::map<std::string, Chapter, std::less<>>;

// One parsed translation: book → chapter → verse → text, exactly as the file keys them.
// Never changed once built, so it is shared between threads without locking.
struct Bible {
  std::map<std::string, Book, std::less<>> books;
  // Every book key lower-cased → the key as the file spells it (canonical_book's last resort
  // runs for every word of a transcript, so it must not lower-case all 66 keys each time).
  std::map<std::string, std::string, std::less<>> lower_keys;
  // The byte length of the longest of them: a longer name cannot be one.
  std::size_t longest_lower_key = 0;

  const Book* book(std::string_view name) const;
  const Chapter* chapter(std::string_view book, std::string_view chapter) const;
};

// The Bible folder: `bibles` in the application's resource folder, else the one in the source
// tree. Looked up afresh on every call.
Result<std::filesystem::path> bibles_dir(App& app);
// The same search over explicit places (the development location is normally the build's).
Result<std::filesystem::path> bibles_dir(const std::optional<std::filesystem::path>& resources,
                                         const std::filesystem::path& development);

// The translation code in upper case, by the full Unicode mapping.
std::string upper_code(std::string_view code);

// A translation from `<folder>/<CODE>_bible.json`, parsed once per process and then shared.
Result<std::shared_ptr<const Bible>> load(const std::filesystem::path& folder, std::string_view code);

// Parses the text of a Bible file; the failure is the reader's message with line and column.
Result<Bible> parse(std::string_view text);

// The book key a typed name stands for: an alias, a key of the translation compared
// case-insensitively, or the name unchanged.
std::string canonical_book(std::string_view name, const Bible& bible);

// The verses first..last of a chapter that it has, each with CR and LF turned into spaces and
// trimmed, joined by single spaces.
std::string verse_text(const Chapter& chapter, std::uint32_t first, std::uint32_t last);

// A decimal non-negative 32-bit number: digits only, or also one leading '+' when allowed.
std::optional<std::uint32_t> parse_u32(std::string_view text, bool allow_plus = false);

// The command `bible_lookup`: "John 3:16", "1 Cor 13:4-7" in one translation.
Result<Verse> bible_lookup(App& app, std::string_view reference, std::string_view translation);
Result<Verse> bible_lookup(const std::filesystem::path& folder, std::string_view reference,
                           std::string_view translation);

}  // namespace bible
}  // namespace hx
