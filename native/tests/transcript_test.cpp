// The transcript record, its cache through the router (so the messages are the page's), and
// the text helpers.

#include "transcript.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support.h"
#include "util/cache.h"

namespace hx {
namespace {

namespace fs = std::filesystem;
using test::call;
using test::IsolatedHome;

// Builds a three-word transcript, each word given as text, start and end. The default source
// matches no real file, so callers that need a cache hit pass a path they have written.
Transcript sample(std::string source = "/videos/sunday.mp4") {
  return Transcript{source, "local:small.en", 42.5, {{"In", 0, 0.5}, {"the", 0.5, 0.75}, {"beginning,", 0.75, 1.5}}};
}

// The key is taken from the path text as given, not from a resolved path. That is why "/a/./b.mp4"
// and "/a/b.mp4" get different keys, as the check after the loop confirms.
TEST(CacheKey, TenHexDigitsOfThePathAsWritten) {
  struct Case {
    std::string path;
    std::string key;  // sha256sum of the text, first 10 digits
  };
  const Case cases[] = {
      {"", "e3b0c44298"},
      {"/a/b.mp4", "66d72820a7"},
      {"/a/./b.mp4", "9f43badba8"},
      // An invalid byte is hashed as U+FFFD.
      {"/v/\xE9.mp4", cache::cache_key("/v/\xEF\xBF\xBD.mp4")},
  };
  // Each key must equal its expected value, be exactly ten characters long, and use only lowercase
  // hex digits.
  for (const auto& c : cases) {
    auto key = cache::cache_key(c.path);
    EXPECT_EQ(key, c.key) << c.path;
    EXPECT_EQ(key.size(), 10u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  EXPECT_NE(cache::cache_key("/a/b.mp4"), cache::cache_key("/a/./b.mp4"));
}

// cache_dir makes the named subfolder under the cache root on every call. Removing the folder and
// calling again therefore brings it back rather than failing.
TEST(CacheDir, CreatesTheFolderEveryTime) {
  IsolatedHome home;
  shell::HeadlessApp app;
  auto dir = cache::cache_dir(app.cache_root(), "tracks");
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(*dir, home.cache() / "tracks");
  EXPECT_TRUE(fs::is_directory(*dir));
  fs::remove_all(*dir);
  ASSERT_TRUE(cache::cache_dir(app.cache_root(), "tracks").ok());
  EXPECT_TRUE(fs::is_directory(home.cache() / "tracks"));

  // A file where the folder should be.
  test::write_file(home.cache() / "audio", "x");
  // When a regular file already holds the name, creation fails. The error text begins with "Could
  // not create " followed by the subfolder's name.
  auto blocked = cache::cache_dir(app.cache_root(), "audio");
  ASSERT_FALSE(blocked.ok());
  EXPECT_TRUE(blocked.error().starts_with("Could not create audio: ")) << blocked.error();
}

TEST(CacheStamp, AnEntryIsMadeFromTheSourceWhoseTimeItCarries) {
  using namespace std::chrono_literals;
  test::TempDir dir("homilux-stamp");
  // The base time is whole seconds, and the source is given 250 ms more. Its stamp keeps only the
  // whole second, so it reads 1700000000.
  const auto at = std::chrono::sys_seconds(1700000000s);
  const auto source = test::write_file(dir / "sermon.mp4", "a recording");
  test::set_modified(source, at + 250ms);
  const auto stamp = cache::source_stamp(source);
  ASSERT_EQ(stamp, std::optional<cache::Stamp>(1700000000));
  // An entry written at the very time of its source is still not marked as made from it.
  const auto entry = test::write_file(dir / "entry.json", "{}");
  test::set_modified(entry, at + 250ms);
  // made_from needs the entry's modification time to equal the stamp exactly. An entry at the
  // stamp plus 250 ms, like its source, is therefore not a match.
  EXPECT_FALSE(cache::made_from(entry, stamp));
  ASSERT_TRUE(cache::mark_made_from(entry, *stamp));
  EXPECT_TRUE(cache::made_from(entry, stamp));
  // mark_made_from sets the entry's time to the stamp's whole second. That is the only time
  // made_from accepts, so one second either way fails, and so does a missing stamp.
  EXPECT_EQ(fs::last_write_time(entry), std::chrono::file_clock::from_sys(at));
  EXPECT_FALSE(cache::made_from(entry, *stamp + 1));
  EXPECT_FALSE(cache::made_from(entry, *stamp - 1));
  EXPECT_FALSE(cache::made_from(entry, std::nullopt));
  // Before 1970 too (a camera that lost its clock), and only files are stamped.
  test::set_modified(source, std::chrono::sys_seconds(-86400s) + 500ms);
  // A time before 1970 plus 500 ms still gives the whole second -86400. Negative stamps are
  // therefore valid values, not errors.
  EXPECT_EQ(cache::source_stamp(source), std::optional<cache::Stamp>(-86400));
  EXPECT_EQ(cache::source_stamp(dir.path()), std::nullopt);
  EXPECT_EQ(cache::source_stamp(dir / "gone.mp4"), std::nullopt);
  fs::create_directory(dir / "folder");
  // Marking a folder reports success, yet made_from still refuses it, since only regular files
  // count as entries.
  ASSERT_TRUE(cache::mark_made_from(dir / "folder", *stamp));
  EXPECT_FALSE(cache::made_from(dir / "folder", stamp));
  EXPECT_FALSE(cache::made_from(dir / "gone.json", stamp));
}

TEST(TranscriptCache, RoundTripThroughTheRouter) {
  IsolatedHome home;
  shell::HeadlessApp app;
  const std::string sunday = test::write_file(home.home() / "videos" / "sunday.mp4", "a recording").string();
  const Json path = {{"path", sunday}};

  // Asking before any save answers the JSON text "null" rather than an error. The call already
  // creates the transcripts folder.
  auto none = test::call_with(app, "cached_transcript", path);
  ASSERT_TRUE(none.ok) << none.text;
  EXPECT_EQ(none.text, "null");
  EXPECT_TRUE(fs::is_directory(home.cache() / "transcripts"));

  auto saved = test::call_with(app, "save_transcript", {{"transcript", json::write(sample(sunday))}});
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(saved.text, "null");
  // The stored form has a fixed key order, and every time is written as a float, so 0 appears as
  // 0.0.
  const std::string stored =
      R"({"sourcePath":)" + Json(sunday).dump() + R"(,"engine":"local:small.en","duration":42.5,"words":[)"
      R"({"text":"In","start":0.0,"end":0.5},{"text":"the","start":0.5,"end":0.75},)"
      R"({"text":"beginning,","start":0.75,"end":1.5}]})";
  auto file = home.cache() / "transcripts" / (cache::cache_key(sunday) + ".json");
  EXPECT_EQ(test::read_file(file), stored);
  // Nothing left behind from the write.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

  auto back = test::call_with(app, "cached_transcript", path);
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.text, stored);

  // Forgetting deletes the entry file. A second forget of the same path still answers ok.
  auto forgot = test::call_with(app, "forget_transcript", path);
  ASSERT_TRUE(forgot.ok);
  EXPECT_EQ(forgot.text, "null");
  EXPECT_FALSE(fs::exists(file));
  // Forgetting twice is no failure.
  EXPECT_TRUE(test::call_with(app, "forget_transcript", path).ok);
  EXPECT_EQ(test::call_with(app, "cached_transcript", path).text, "null");
}

TEST(TranscriptCache, UnreadableFiles) {
  IsolatedHome home;
  shell::HeadlessApp app;
  const fs::path source = test::write_file(home.home() / "v.mp4", "a recording");
  // The entry's file name comes from the key of the source path, just as the router's commands
  // name it.
  auto file = home.cache() / "transcripts" / (cache::cache_key(source) + ".json");
  struct Case {
    std::string contents;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {"{broken", true, "null"},
      {R"({"sourcePath":"/v.mp4","duration":0,"words":[]})", true, "null"},  // no engine
      {R"({"sourcePath":"/v.mp4","engine":"e","duration":null,"words":[]})", true, "null"},
      {"\xFF\xFE", false, "Could not read the cached transcript: stream did not contain valid UTF-8"},
      // Another video's transcript in this file is answered as stored.
      {R"({"sourcePath":"/other.mp4","engine":"e","duration":0,"words":[],"extra":1})", true,
       R"({"sourcePath":"/other.mp4","engine":"e","duration":0.0,"words":[]})"},
  };
  for (const auto& c : cases) {
    test::write_file(file, c.contents);
    // Each rewrite of the file changes its time, so the entry is marked again with the source's
    // stamp. Without this every case would answer "null" because of the time alone, and the
    // contents would go untested.
    ASSERT_TRUE(cache::mark_made_from(file, *cache::source_stamp(source)));
    auto a = test::call_with(app, "cached_transcript", {{"path", source.string()}});
    // Malformed JSON and a missing or null required field answer "null" with ok. Invalid UTF-8 is
    // reported as a read error. Unknown fields are dropped, the stored sourcePath is not checked
    // against the requested path, and the file is never deleted.
    EXPECT_EQ(a.ok, c.ok) << c.contents;
    EXPECT_EQ(a.text, c.text) << c.contents;
    EXPECT_TRUE(fs::exists(file)) << "an unreadable file stays: " << c.contents;
  }
}

// A transcript belongs to the recording it was made from: once another recording is copied to
// the same name, whatever time the copy carries, the earlier transcript is no longer offered
// (it stays on disk until a transcript of the new file replaces it); the same file keeps it.
TEST(TranscriptCache, ATranscriptOfAnEarlierRecordingAtThePathIsAbsent) {
  using namespace std::chrono_literals;
  // The clock is read once, so each copy's time is an offset from the same moment.
  const auto now = std::chrono::system_clock::now();
  IsolatedHome home;
  shell::HeadlessApp app;
  test::TempDir folder("homilux-sunday");
  const fs::path sunday = folder / "Sunday Service.mp4";
  const fs::path recordings[] = {test::write_file(folder / "a", "last week's sermon"),
                                 test::write_file(folder / "b", "this week's sermon, a little longer"),
                                 test::write_file(folder / "c", "the Easter service")};
  // copy_over replaces the named file's contents and sets the modification time it is given; here
  // that is a week ago.
  test::copy_over(recordings[0], sunday, now - 7 * 24h);
  const Json path = {{"path", sunday.string()}};
  const auto file = home.cache() / "transcripts" / (cache::cache_key(sunday) + ".json");
  // The save marks the entry with the recording's current stamp, so the ask that follows finds it.
  ASSERT_TRUE(test::call_with(app, "save_transcript", {{"transcript", json::write(sample(sunday.string()))}}).ok);
  const std::string last_week = test::call_with(app, "cached_transcript", path).text;
  ASSERT_NE(last_week, "null");

  struct Case {
    std::string name;
    fs::path recording;
    std::chrono::system_clock::time_point modified;
  } cases[] = {
      {"copied over this week", recordings[1], now},
      {"copied keeping a time older than the transcript (cp -p)", recordings[2], now - 14 * 24h},
      {"from a camera whose clock runs years ahead", recordings[0], now + 3650 * 24h},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stored = test::read_file(file);
    // Each case copies in a recording with a time different from the one the entry was marked
    // with. The ask must then answer "null" while the entry's bytes stay untouched.
    test::copy_over(c.recording, sunday, c.modified);
    auto a = test::call_with(app, "cached_transcript", path);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, "null");
    EXPECT_EQ(test::read_file(file), stored) << "the earlier transcript stays until it is replaced";

    // The engine is set to the case name, so an answer from this save differs from every earlier
    // entry.
    Transcript t = sample(sunday.string());
    t.engine = c.name;
    ASSERT_TRUE(test::call_with(app, "save_transcript", {{"transcript", json::write(t)}}).ok);
    // Asked again, and after a change that leaves the recording's content alone.
    fs::permissions(sunday, fs::perms::others_read, fs::perm_options::remove);
    for (int ask = 0; ask < 2; ++ask) {
      auto back = test::call_with(app, "cached_transcript", path);
      ASSERT_TRUE(back.ok) << back.text;
      EXPECT_EQ(back.text, json::dump(json::write(t)));
    }
  }

  // A transcript whose recording is gone is no transcript of anything on disk.
  fs::remove(sunday);
  EXPECT_EQ(test::call_with(app, "cached_transcript", path).text, "null");
  EXPECT_TRUE(fs::exists(file));
}

TEST(TranscriptCache, ArgumentMessages) {
  IsolatedHome home;
  shell::HeadlessApp app;
  struct Case {
    std::string command, args, error;
  };
  const Case cases[] = {
      {"cached_transcript", "{}", "invalid args `path` for command `cached_transcript`: command cached_transcript missing required key path"},
      {"forget_transcript", R"({"path":3})",
       "invalid args `path` for command `forget_transcript`: invalid type: integer `3`, expected a string"},
      {"save_transcript", R"({"transcript":{"sourcePath":"/v","engine":"e","duration":null,"words":[]}})",
       "invalid args `transcript` for command `save_transcript`: invalid type: null, expected f64"},
      {"save_transcript", R"({"transcript":{"sourcePath":"/v","engine":"e","words":[]}})",
       "invalid args `transcript` for command `save_transcript`: missing field `duration`"},
      {"save_transcript",
       R"({"transcript":{"sourcePath":"/v","engine":"e","engine":"f","duration":0,"words":[]}})",
       "invalid args `transcript` for command `save_transcript`: duplicate field `engine`"},
  };
  for (const auto& c : cases) {
    // test::call passes the arguments as raw text, so a duplicated key reaches the parser instead
    // of being merged.
    auto a = test::call(app, c.command, c.args);
    EXPECT_FALSE(a.ok) << c.args;
    // Each error has the form "invalid args `key` for command `name`:" followed by the parser's
    // detail.
    EXPECT_EQ(a.text, c.error);
  }
  // An integer duration is a float.
  auto a = test::call(app, "save_transcript",
                      R"({"transcript":{"sourcePath":"/v","engine":"e","duration":0,"words":[]}})");
  // A whole number such as 0 is accepted for the float duration field.
  EXPECT_TRUE(a.ok) << a.text;
}

TEST(TranscriptCache, SaveIsBestEffort) {
  IsolatedHome home;
  shell::HeadlessApp app;
  test::write_file(home.cache() / "transcripts", "a file where the folder belongs");
  const fs::path source = test::write_file(home.home() / "x.mp4", "a recording");
  // transcript::save returns nothing, so a blocked folder here has no visible outcome. The router
  // command reports the same obstacle as an error.
  transcript::save(app, sample(), cache::source_stamp(source));  // no report, no throw
  auto a = test::call_with(app, "save_transcript", {{"transcript", json::write(sample())}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.text.starts_with("Could not create transcripts: ")) << a.text;

  fs::remove(home.cache() / "transcripts");
  // With the blocking file removed, the same direct save succeeds. The entry can then be read back
  // with all three words.
  transcript::save(app, sample(source.string()), cache::source_stamp(source));
  auto back = transcript::cached_transcript(app, source);
  ASSERT_TRUE(back.ok() && back->has_value());
  EXPECT_EQ((*back)->words.size(), 3u);
}

TEST(TranscriptRecord, NonFiniteTimesAreWrittenAsNull) {
  // Infinite and NaN times are written as null, while a finite whole number such as 1 is written
  // as 1.0.
  Transcript t{"/v", "e", std::numeric_limits<double>::infinity(), {{"w", std::nan(""), 1}}};
  EXPECT_EQ(json::dump(json::write(t)),
            R"({"sourcePath":"/v","engine":"e","duration":null,"words":[{"text":"w","start":null,"end":1.0}]})");
}

// Each segment's span is split evenly among its words, so 10 to 13 s over three words gives one
// second each. When end is not after start, or is NaN, every word gets start to start plus 0.25 s.
// Segments of only ASCII or Unicode whitespace yield no words, and runs of spaces or U+2003
// separate words.
TEST(FromSegments, SpreadsWordsEvenly) {
  struct Expected {
    std::string text;
    double start, end;
  };
  struct Case {
    std::string name;
    std::vector<Segment> segments;
    std::vector<Expected> words;
  };
  const Case cases[] = {
      {"even", {{"In the beginning", 10.0, 13.0}}, {{"In", 10, 11}, {"the", 11, 12}, {"beginning", 12, 13}}},
      {"end before start", {{"a b", 5, 4}}, {{"a", 5, 5.25}, {"b", 5, 5.25}}},
      {"no length", {{"a", 5, 5}}, {{"a", 5, 5.25}}},
      {"not a number", {{"a b", 1, std::nan("")}}, {{"a", 1, 1.25}, {"b", 1, 1.25}}},
      {"blank segment skipped", {{" \t\u00a0", 0, 2}, {"next  one\u2003two", 2, 5}},
       {{"next", 2, 3}, {"one", 3, 4}, {"two", 4, 5}}},
      {"no segments", {}, {}},
  };
  for (const auto& c : cases) {
    auto words = transcript::from_segments(c.segments);
    ASSERT_EQ(words.size(), c.words.size()) << c.name;
    for (std::size_t i = 0; i < words.size(); ++i) {
      EXPECT_EQ(words[i].text, c.words[i].text) << c.name;
      EXPECT_DOUBLE_EQ(words[i].start, c.words[i].start) << c.name << " " << i;
      EXPECT_DOUBLE_EQ(words[i].end, c.words[i].end) << c.name << " " << i;
    }
  }
}

TEST(CompactText, LinesOfFifteenWords) {
  // Makes words named w1, w2 and so on, each starting and ending at the given time.
  auto words_at = [](std::vector<double> starts) {
    Transcript t{"/v", "e", 0, {}};
    for (std::size_t i = 0; i < starts.size(); ++i) t.words.push_back({"w" + std::to_string(i + 1), starts[i], starts[i]});
    return t;
  };
  std::vector<double> sixteen;
  // Sixteen starts 4 s apart, so the sixteenth word falls at 60 s and opens a second line marked
  // [01:00].
  for (int i = 0; i < 16; ++i) sixteen.push_back(i * 4.0);
  struct Case {
    Transcript t;
    std::string text;
  };
  const Case cases[] = {
      {words_at({}), ""},
      {words_at(sixteen),
       "[00:00] w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15\n[01:00] w16"},
      {words_at({59.999}), "[00:59] w1"},
      {words_at({6000}), "[100:00] w1"},
      {words_at({125 * 60 + 7.9}), "[125:07] w1"},
      {words_at({-3}), "[00:00] w1"},
      {words_at({std::nan("")}), "[00:00] w1"},
  };
  // Lines hold fifteen words, each led by its first word's time as [mm:ss]. Minutes do not wrap at
  // 60, so 6000 s gives [100:00]. Seconds are cut, not rounded, so 59.999 gives 00:59. Negative
  // and NaN times show 00:00, and no words give an empty string.
  for (const auto& c : cases) EXPECT_EQ(transcript::compact_text(c.t), c.text);
}

TEST(Normalise, KeepsLettersDigitsColonAndApostrophe) {
  struct Case {
    std::string word, expected;
  };
  const Case cases[] = {
      {"3:16.", "3:16"},
      {"John,", "john"},
      {"Lord\u2019s", "lords"},  // the typographic apostrophe goes
      {"Don't", "don't"},
      {"well-known", "wellknown"},
      {"\u2014", ""},
      {"\u039B\u038C\u0393\u039F\u03A3", "\u03BB\u03CC\u03B3\u03BF\u03C3"},  // ΛΌΓΟΣ, no final-sigma context
      {"Élie", "élie"},
      {"\u0130stanbul", "i\u0307stanbul"},  // İ lowers to i + combining dot (full mapping)
      {"STRASSE", "strasse"},
      {"\u00BD\u0663", "\u00BD\u0663"},  // other-numeric and Arabic-Indic digits are kept
      {"#$%&*", ""},
      {"\xFF", ""},  // an invalid byte is no letter
  };
  // normalise lowercases with full Unicode mapping and keeps only letters, any numeric character,
  // the colon and the ASCII apostrophe. Everything else is dropped, including invalid bytes and
  // the typographic apostrophe.
  for (const auto& c : cases) EXPECT_EQ(transcript::normalise(c.word), c.expected) << c.word;
}

}  // namespace
}  // namespace hx
