// Bible translations: their files and cache, book names, and the typed look-up of a reference.
#include "bible.h"

#include <fmt/format.h>
#include <simdjson.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <mutex>
#include <unordered_map>

#include "util/files.h"
#include "util/text.h"

namespace hx::bible {

namespace {

struct Alias {
  std::string_view alias;
  std::string_view book;
};

// Typed names, lower-cased with their spaces removed → the book key translations use.
constexpr std::array<Alias, 76> kBookAliases{{
    {"gen", "Genesis"},          {"ex", "Exodus"},           {"exo", "Exodus"},
    {"lev", "Leviticus"},        {"num", "Numbers"},         {"deut", "Deuteronomy"},
    {"dt", "Deuteronomy"},       {"josh", "Joshua"},         {"judg", "Judges"},
    {"ruth", "Ruth"},            {"1sam", "1 Samuel"},       {"2sam", "2 Samuel"},
    {"1ki", "1 Kings"},          {"2ki", "2 Kings"},         {"1chr", "1 Chronicles"},
    {"2chr", "2 Chronicles"},    {"ezra", "Ezra"},           {"neh", "Nehemiah"},
    {"esth", "Esther"},          {"job", "Job"},             {"ps", "Psalm"},
    {"psa", "Psalm"},            {"psalms", "Psalm"},        {"prov", "Proverbs"},
    {"pr", "Proverbs"},          {"ecc", "Ecclesiastes"},    {"song", "Song Of Solomon"},
    {"isa", "Isaiah"},           {"jer", "Jeremiah"},        {"lam", "Lamentations"},
    {"ezek", "Ezekiel"},         {"dan", "Daniel"},          {"hos", "Hosea"},
    {"joel", "Joel"},            {"amos", "Amos"},           {"obad", "Obadiah"},
    {"jonah", "Jonah"},          {"mic", "Micah"},           {"nah", "Nahum"},
    {"hab", "Habakkuk"},         {"zeph", "Zephaniah"},      {"hag", "Haggai"},
    {"zech", "Zechariah"},       {"mal", "Malachi"},         {"matt", "Matthew"},
    {"mt", "Matthew"},           {"mark", "Mark"},           {"mk", "Mark"},
    {"luke", "Luke"},            {"lk", "Luke"},             {"john", "John"},
    {"jn", "John"},              {"acts", "Acts"},           {"rom", "Romans"},
    {"rm", "Romans"},            {"1cor", "1 Corinthians"},  {"2cor", "2 Corinthians"},
    {"gal", "Galatians"},        {"eph", "Ephesians"},       {"phil", "Philippians"},
    {"col", "Colossians"},       {"1thess", "1 Thessalonians"}, {"2thess", "2 Thessalonians"},
    {"1tim", "1 Timothy"},       {"2tim", "2 Timothy"},      {"titus", "Titus"},
    {"philem", "Philemon"},      {"heb", "Hebrews"},         {"jas", "James"},
    {"1pet", "1 Peter"},         {"2pet", "2 Peter"},        {"1jn", "1 John"},
    {"2jn", "2 John"},           {"3jn", "3 John"},          {"jude", "Jude"},
    {"rev", "Revelation"},
}};

// Whole-string Unicode case mapping (root locale, so no Turkish dotless i surprises); plain
// ASCII, by far the common case, skips ICU.
std::string case_map(std::string_view s, bool upper) {
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(s);
    for (char& c : out) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  std::u16string wide;
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = text::next_code_point(s, i);
    if (c < 0x10000) {
      wide.push_back(static_cast<char16_t>(c));
    } else {
      wide.push_back(static_cast<char16_t>(0xD7C0 + (c >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    }
  }
  std::u16string mapped(wide.size() * 3 + 4, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  auto* src = reinterpret_cast<const UChar*>(wide.data());
  auto* dst = reinterpret_cast<UChar*>(mapped.data());
  int32_t cap = static_cast<int32_t>(mapped.size());
  int32_t n = upper ? u_strToUpper(dst, cap, src, static_cast<int32_t>(wide.size()), "", &status)
                    : u_strToLower(dst, cap, src, static_cast<int32_t>(wide.size()), "", &status);
  if (U_FAILURE(status)) return std::string(s);
  std::string out;
  for (int32_t i = 0; i < n;) {
    UChar32 cp;
    U16_NEXT(dst, i, n, cp);
    text::append_utf8(out, static_cast<char32_t>(cp));
  }
  return out;
}

std::string lower(std::string_view s) { return case_map(s, false); }

bool plain_code(std::string_view code) {
  return !code.empty() && std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

std::mutex cache_lock;
// Parsed translations by upper-case code; filled on first use, never emptied.
std::map<std::string, std::shared_ptr<const Bible>, std::less<>>& CACHE() {
  static std::map<std::string, std::shared_ptr<const Bible>, std::less<>> cache;
  return cache;
}

// Reads the file through a forward iterator that reports how far the reader got, so a value of
// the wrong type can be placed by line and column like the reader's own syntax errors.
struct Cursor {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  const char** reached = nullptr;

  reference operator*() const { return *p; }
  Cursor& operator++() {
    *reached = ++p;
    return *this;
  }
  Cursor operator++(int) {
    Cursor old = *this;
    ++*this;
    return old;
  }
  bool operator==(const Cursor& o) const { return p == o.p; }
};

// Builds the three levels straight from the reader's events: no intermediate value tree, which
// would more than double the time of the first load.
class BibleReader : public nlohmann::json_sax<Json> {
 public:
  BibleReader(Bible& out, std::string_view text, const char** reached)
      : out_(out), text_(text), reached_(reached) {}

  bool null() override { return wrong(Json(nullptr)); }
  bool boolean(bool v) override { return wrong(Json(v)); }
  bool number_integer(number_integer_t v) override { return wrong(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return wrong(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return wrong(Json(v)); }
  bool binary(binary_t&) override { return wrong(Json::binary({})); }
  bool start_array(std::size_t) override { return wrong(Json::array()); }
  bool end_array() override { return false; }

  bool string(string_t& v) override {
    if (depth_ != 3) return wrong(Json(std::move(v)));
    (*chapter_)[key_] = std::move(v);  // a repeated verse keeps its last text
    return true;
  }

  bool start_object(std::size_t) override {
    switch (depth_) {
      case 0: break;
      case 1: book_ = &(out_.books[key_] = Book{}); break;
      case 2: chapter_ = &((*book_)[key_] = Chapter{}); break;
      default: return wrong(Json::object());
    }
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = json::reader_message(e);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool wrong(const Json& value) {
    std::string_view expected = depth_ == 3 ? "a string" : "a map";
    std::size_t offset = static_cast<std::size_t>(*reached_ - text_.data());
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    error_ = fmt::format("{} at line {} column {}", json::invalid_type(value, expected).message, line,
                         column);
    return false;
  }

  Bible& out_;
  std::string_view text_;
  const char** reached_;
  int depth_ = 0;
  std::string key_;
  Book* book_ = nullptr;
  Chapter* chapter_ = nullptr;
  std::string error_;
};

// The common case, a well-formed file, read by simdjson straight into the three levels (the
// KJV is 4 MB). Nothing when simdjson refuses the text or a value is not of the file's shape:
// the general reader then reads the file again, for the Bible or for its exact message.
std::optional<Bible> read_fast(std::string_view text) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  simdjson::dom::object books;
  if (parser.parse(text.data(), text.size(), true).get(root) || root.get_object().get(books)) return std::nullopt;
  Bible bible;
  for (simdjson::dom::key_value_pair b : books) {
    simdjson::dom::object chapters;
    if (b.value.get_object().get(chapters)) return std::nullopt;
    // A repeated book or chapter is replaced whole; a repeated verse keeps its last text.
    Book& book = bible.books[std::string(b.key)] = Book{};
    for (simdjson::dom::key_value_pair c : chapters) {
      simdjson::dom::object verses;
      if (c.value.get_object().get(verses)) return std::nullopt;
      Chapter& chapter = book[std::string(c.key)] = Chapter{};
      for (simdjson::dom::key_value_pair v : verses) {
        std::string_view verse;
        if (v.value.get_string().get(verse)) return std::nullopt;
        chapter[std::string(v.key)] = std::string(verse);
      }
    }
  }
  return bible;
}

bool is_dir(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}

// Verse texts of first..last that the chapter has; `found` counts them. Walking stops at the
// chapter's highest verse number, so a range like 35-4000000000 costs nothing extra.
std::string verses(const Chapter& chapter, std::uint32_t first, std::uint32_t last, std::size_t& found) {
  std::uint32_t highest = 0;
  for (const auto& [key, _] : chapter)
    if (auto n = parse_u32(key)) highest = std::max(highest, *n);
  std::string out;
  found = 0;
  for (std::uint64_t v = first; v <= last && v <= highest; ++v) {
    auto it = chapter.find(std::to_string(v));
    if (it == chapter.end()) continue;
    std::string flat = it->second;
    std::replace(flat.begin(), flat.end(), '\r', ' ');
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    if (found++) out += ' ';
    out += text::trim(flat);
  }
  return out;
}

Bible with_lower_keys(Bible bible) {
  for (const auto& [name, _] : bible.books) {
    auto [it, added] = bible.lower_keys.emplace(lower(name), name);
    if (added) bible.longest_lower_key = std::max(bible.longest_lower_key, it->first.size());
  }
  return bible;
}

// The general reader (nlohmann's): every file the fast one leaves, with the exact message for
// those that do not read.
Result<Bible> read_general(std::string_view text) {
  Bible bible;
  const char* reached = text.data();
  BibleReader reader(bible, text, &reached);
  Cursor begin{text.data(), &reached};
  Cursor end{text.data() + text.size(), &reached};
  bool done = Json::sax_parse(begin, end, &reader, Json::input_format_t::json, true);
  if (!done) return fail(reader.error().empty() ? std::string("invalid JSON") : reader.error());
  return with_lower_keys(std::move(bible));
}

}  // namespace

const Book* Bible::book(std::string_view name) const {
  auto it = books.find(name);
  return it == books.end() ? nullptr : &it->second;
}

const Chapter* Bible::chapter(std::string_view book_name, std::string_view chapter_key) const {
  const Book* b = book(book_name);
  if (!b) return nullptr;
  auto it = b->find(chapter_key);
  return it == b->end() ? nullptr : &it->second;
}

Result<std::filesystem::path> bibles_dir(const std::optional<std::filesystem::path>& resources,
                                         const std::filesystem::path& development) {
  if (resources && is_dir(*resources / "bibles")) return *resources / "bibles";
  if (is_dir(development)) return development;
  return fail("Could not locate the bundled bible data");
}

Result<std::filesystem::path> bibles_dir(App& app) {
  return bibles_dir(app.resource_dir(), std::filesystem::path(HOMILUX_SOURCE_ROOT) / "bibles");
}

std::string upper_code(std::string_view code) { return case_map(code, true); }

std::optional<std::uint32_t> parse_u32(std::string_view text, bool allow_plus) {
  if (allow_plus && !text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Result<Bible> parse(std::string_view text) {
  if (auto fast = read_fast(text)) return with_lower_keys(std::move(*fast));
  return read_general(text);
}

Result<std::shared_ptr<const Bible>> load(const std::filesystem::path& folder, std::string_view code) {
  std::string upper = upper_code(code);
  {
    std::lock_guard lock(cache_lock);
    auto& cache = CACHE();
    if (auto it = cache.find(upper); it != cache.end()) return it->second;
  }
  auto missing = [&] { return fail(fmt::format("Bible translation {} is not available", upper)); };
  // Only plain codes name a file, so no code reaches outside the folder.
  if (!plain_code(upper)) return missing();
  // Read as bytes and checked with simdjson's UTF-8 check, which gives the same verdict as
  // files::read_text's in a tenth of the time.
  auto text = files::read_file(folder / (upper + "_bible.json"));
  if (!text || !simdjson::validate_utf8(text->data(), text->size())) return missing();
  auto parsed = parse(*text);
  if (!parsed) return fail(fmt::format("Could not parse the {} bible: {}", upper, parsed.error()));
  auto shared = std::make_shared<const Bible>(std::move(parsed).value());
  std::lock_guard lock(cache_lock);
  CACHE()[upper] = shared;
  return shared;
}

std::string canonical_book(std::string_view name, const Bible& bible) {
  // Detection asks for every word of a transcript with up to three after it, and most of
  // those names are longer than any alias or key: ASCII keeps its length when lower-cased, so
  // such a name is answered unchanged without building its keys.
  constexpr std::size_t kLongestAlias = [] {
    std::size_t n = 0;
    for (const auto& a : kBookAliases) n = std::max(n, a.alias.size());
    return n;
  }();
  if (name.size() > bible.longest_lower_key &&
      std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
      static_cast<std::size_t>(std::count_if(name.begin(), name.end(), [](char c) { return c != ' '; })) >
          kLongestAlias)
    return std::string(name);
  std::string lowered = lower(name);
  std::string key;
  key.reserve(lowered.size());
  for (char c : lowered)
    if (c != ' ') key += c;
  // Detection asks for every word of a transcript, up to four times.
  static const std::unordered_map<std::string_view, std::string_view> aliases = [] {
    std::unordered_map<std::string_view, std::string_view> m;
    for (const auto& a : kBookAliases) m.emplace(a.alias, a.book);
    return m;
  }();
  if (auto it = aliases.find(key); it != aliases.end()) return std::string(it->second);
  if (auto it = bible.lower_keys.find(lowered); it != bible.lower_keys.end()) return it->second;
  return std::string(name);
}

std::string verse_text(const Chapter& chapter, std::uint32_t first, std::uint32_t last) {
  std::size_t found = 0;
  return verses(chapter, first, last, found);
}

Result<Verse> bible_lookup(const std::filesystem::path& folder, std::string_view reference,
                           std::string_view translation) {
  std::string code = upper_code(translation);
  HX_TRY(auto loaded, load(folder, code));
  const Bible& bible = *loaded;

  auto invalid = [] { return fail("Invalid reference. Use a form like John 3:16 or 1 Cor 13:4-7"); };
  std::string_view ref = text::trim(reference);
  auto colon = ref.find(':');
  if (colon == std::string_view::npos) return invalid();
  std::string_view left = text::trim(ref.substr(0, colon));
  auto space = left.rfind(' ');
  if (space == std::string_view::npos) return invalid();
  std::string_view book = text::trim(left.substr(0, space));
  std::string_view chapter_text = text::trim(left.substr(space + 1));
  if (book.empty() || chapter_text.empty() || !parse_u32(chapter_text, true)) return invalid();

  std::string_view verse_part = text::trim(ref.substr(colon + 1));
  std::optional<std::uint32_t> first, last;
  if (auto dash = verse_part.find('-'); dash != std::string_view::npos) {
    first = parse_u32(text::trim(verse_part.substr(0, dash)), true);
    last = parse_u32(text::trim(verse_part.substr(dash + 1)), true);
    if (!first || !last || *last < *first) return invalid();
  } else {
    first = last = parse_u32(verse_part, true);
    if (!first) return invalid();
  }

  std::string name = canonical_book(book, bible);
  if (!bible.book(name)) return fail(fmt::format("{} is not a book in {}", name, code));
  const Chapter* chapter = bible.chapter(name, chapter_text);
  if (!chapter) return fail(fmt::format("Chapter {} not found in {}", chapter_text, name));
  std::size_t found = 0;
  std::string text = verses(*chapter, *first, *last, found);
  if (found == 0) return fail(fmt::format("{} {}:{} was not found in {}", name, chapter_text, *first, code));
  std::string shown = *last > *first ? fmt::format("{} {}:{}-{}", name, chapter_text, *first, *last)
                                     : fmt::format("{} {}:{}", name, chapter_text, *first);
  return Verse{std::move(shown), code, std::move(text)};
}

Result<Verse> bible_lookup(App& app, std::string_view reference, std::string_view translation) {
  HX_TRY(auto folder, bibles_dir(app));
  return bible_lookup(folder, reference, translation);
}

}  // namespace hx::bible
