// Settings file, env files, the order of the key's sources, and the key in a real Secret Service.

#include "settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support.h"

namespace hx {
namespace {

namespace fs = std::filesystem;

// A clean per-user environment whose working directory holds no env files and whose process
// environment holds no key.
class SettingsTest : public ::testing::Test {
 protected:
  // Each env file is looked up in the current directory, so the fixture moves into a private work
  // folder where later steps can create or remove env.local, .env.local and .env without touching
  // the real working directory.
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::create_directories(work_);
    fs::current_path(work_);
  }
  // Restores the directory saved in SetUp, so relative paths in later tests do not resolve into
  // this test's home.
  void TearDown() override { fs::current_path(old_cwd_); }
  // The keys of the environment start unset and return to what they were when the test ends.
  test::ScopedEnv gemini_key_{"GEMINI_API_KEY", std::nullopt};
  test::ScopedEnv google_key_{"GOOGLE_API_KEY", std::nullopt};
  // All settings tests read and write this single path inside the isolated config folder.
  fs::path settings_file() const { return home_.config() / "settings.json"; }

  test::IsolatedHome home_;
  // Members are built in declaration order, so home_ must stay declared above work_, whose
  // initializer calls home_.home().
  fs::path work_ = home_.home() / "work";
  fs::path old_cwd_;
};

// Any fault in the settings file falls back to the full defaults rather than a mix. For example,
// {"engine":"gemini"} lacks both model fields, so load still reports engine "local".
TEST_F(SettingsTest, DefaultsWithoutFileAndAfterAnyFault) {
  shell::HeadlessApp app;
  // geminiKeySet is false here only because the fixture cleared both key variables and the work
  // folder holds no env files.
  const std::string defaults = R"({"engine":"local","whisperModel":"small.en","geminiModel":"gemini-2.5-flash","geminiKeySet":false})";
  EXPECT_EQ(test::call(app, "get_settings").text, defaults);
  struct Case {
    std::string file;
    std::string engine;  // empty: the defaults
  } cases[] = {
      {R"({"engine":"gemini"})", ""},
      {R"({"engine":"whisper","whisperModel":"base","geminiModel":""})", "whisper"},
      {" \n{\"engine\":\"gemini\",\"whisperModel\":\"base\",\"geminiModel\":\"g\",\"extra\":1}\n ", "gemini"},
      {R"({"engine":"gemini","whisperModel":"base","geminiModel":"g"} x)", ""},
      {R"({"engine":"gemini","engine":"local","whisperModel":"base","geminiModel":"g"})", ""},
      {R"({"engine":"gemini","whisperModel":null,"geminiModel":"g"})", ""},
      {"{\"engine\":\"gemini\",\"whisperModel\":\"b\xff\",\"geminiModel\":\"g\"}", ""},
      {"[]", ""},
  };
  // Every case overwrites the same file and calls load again, so a load that kept an earlier
  // result would fail the later cases.
  for (const auto& c : cases) {
    test::write_file(settings_file(), c.file);
    Settings s = settings::load(app);
    // An empty expected engine stands for the fallback: the engine must then read "local".
    EXPECT_EQ(s.engine, c.engine.empty() ? "local" : c.engine) << c.file;
    if (c.engine.empty()) {
      // Only fallback cases check the model: the "whisper" case keeps its own empty geminiModel,
      // and that value is not asserted.
      EXPECT_EQ(s.gemini_model, "gemini-2.5-flash") << c.file;
    }
  }
}

// A settings file, key file or env file that links to a huge file (a sparse terabyte) is
// passed over without being read: the defaults, and no key from it; the next source still counts.
TEST_F(SettingsTest, HugeFilesArePassedOver) {
  shell::HeadlessApp app;
  const fs::path huge = home_.home() / "huge.bin";
  test::write_file(huge, "");
  // 1 << 40 is 1,099,511,627,776 bytes. Reading this file whole would stall the test, so passing
  // it over has to rest on its size alone.
  fs::resize_file(huge, std::uintmax_t{1} << 40);
  fs::create_directories(home_.config());
  // The huge file is reached only through symlinks, so its size is seen by following the link.
  // .env.local is left free for the step below.
  fs::create_symlink(huge, settings_file());
  fs::create_symlink(huge, home_.config() / "gemini.key");
  fs::create_symlink(huge, work_ / "env.local");
  fs::create_symlink(huge, work_ / ".env");
  EXPECT_EQ(test::call(app, "get_settings").text,
            R"({"engine":"local","whisperModel":"small.en","geminiModel":"gemini-2.5-flash","geminiKeySet":false})");
  // .env.local is the one source not linked to the huge file. The key found there shows that the
  // sources checked earlier were skipped, not fatal.
  test::write_file(work_ / ".env.local", "GEMINI_API_KEY=from-env-local\n");
  EXPECT_EQ(settings::gemini_key(app), "from-env-local");
}

TEST_F(SettingsTest, SaveWritesIndentedFileAndChecksTheEngine) {
  shell::HeadlessApp app;
  // In the raw string, geminiModel decodes to café "x"\, which tests escaping of a quote and a
  // backslash along with a non-ASCII character.
  Answer a = test::call(app, "save_settings",
                        R"({"settings":{"engine":"gemini","whisperModel":"base.en","geminiModel":"caf\u00e9 \"x\"\\"}})");
  ASSERT_TRUE(a.ok) << a.text;
  // The answer is compact JSON. The é stays a raw UTF-8 character while the quote and backslash
  // are escaped, and geminiKeySet is added to the saved fields.
  EXPECT_EQ(a.text, "{\"engine\":\"gemini\",\"whisperModel\":\"base.en\",\"geminiModel\":\"caf\u00e9 \\\"x\\\"\\\\\","
                    "\"geminiKeySet\":false}");
  const std::string written = test::read_file(settings_file());
  // The file uses two-space indentation and ": " separators, has no final line feed, and leaves
  // out geminiKeySet.
  EXPECT_EQ(written,
            "{\n  \"engine\": \"gemini\",\n  \"whisperModel\": \"base.en\",\n  \"geminiModel\": \"caf\u00e9 \\\"x\\\"\\\\\"\n}");
  EXPECT_EQ(settings::load(app).gemini_model, "caf\u00e9 \"x\"\\");

  // Engine names are matched case-sensitively: "Local" is rejected and the earlier file stays byte
  // for byte.
  a = test::call(app, "save_settings", R"({"settings":{"engine":"Local","whisperModel":"b","geminiModel":"g"}})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Local is not a transcription engine");
  EXPECT_EQ(test::read_file(settings_file()), written);

  // A missing field fails the whole save before anything is written.
  a = test::call(app, "save_settings", R"({"settings":{"engine":"local","whisperModel":"b"}})");
  EXPECT_EQ(a.text, "invalid args `settings` for command `save_settings`: missing field `geminiModel`");
  EXPECT_EQ(test::read_file(settings_file()), written);

  // Nothing but the settings file remains in the folder (no temporary file).
  std::size_t files = 0;
  // is_regular_file returns a bool, so each entry adds 0 or 1. Folders in config do not count.
  for (const auto& e : fs::directory_iterator(home_.config())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);

  // geminiKeySet is worked out when the answer is made, so a variable set after the last save
  // flips it to true. The fixture's ScopedEnv restores the variable afterwards.
  setenv("GOOGLE_API_KEY", "g-key", 1);
  a = test::call(app, "save_settings", R"({"settings":{"engine":"local","whisperModel":"b","geminiModel":"g"}})");
  EXPECT_EQ(a.text, R"({"engine":"local","whisperModel":"b","geminiModel":"g","geminiKeySet":true})");
}

// env_file_value reads env.local, then .env.local, then .env, and stops at the first file that
// yields a value. Within a file, the first line naming any of the given names wins.
TEST_F(SettingsTest, EnvFileRules) {
  struct Case {
    const char* name;
    std::string env_local, dot_env_local, dot_env;
    std::optional<std::string> value;
  } cases[] = {
      {"plain", "GEMINI_API_KEY=abc\n", "", "", "abc"},
      {"export keyword does not match", "export GEMINI_API_KEY=abc\n", "", "", std::nullopt},
      {"colon form split at '='", "GEMINI_API_KEY: a=b\n", "", "", std::nullopt},
      {"colon form", "GEMINI_API_KEY: abc", "", "", "abc"},
      {"pending value after a comment", "GEMINI_API_KEY=\n# the key\n\n  \"'xyz'\"  \n", "", "", "xyz"},
      {"pending cleared by another name", "GEMINI_API_KEY=\nOTHER=1\nxyz\n", "", "", std::nullopt},
      {"pending line with a separator is a line", "GEMINI_API_KEY=\nGOOGLE_API_KEY=k2\n", "", "", "k2"},
      {"first line wins whichever name", "GOOGLE_API_KEY=g\nGEMINI_API_KEY=m\n", "", "", "g"},
      {"later files only when earlier yield nothing", "OTHER=1\n", "GEMINI_API_KEY=second", "GEMINI_API_KEY=third",
       "second"},
      {"pending does not cross files", "GEMINI_API_KEY=\n", "abc\n", "GEMINI_API_KEY=third", "third"},
      {"quoted spaces kept", "GEMINI_API_KEY=\"  a b  \"\r\n", "", "", "  a b  "},
      {"quotes only: empty makes it pending", "GEMINI_API_KEY=\"\"\n'v'\n", "", "", "v"},
      {"case-sensitive name", "gemini_api_key=abc\n", "", "", std::nullopt},
      {"crlf and spaces", "  GEMINI_API_KEY  =  abc  \r\n", "", "", "abc"},
      {"invalid UTF-8 file passed over", "GEMINI_API_KEY=a\xff\n", "", "GEMINI_API_KEY=ok", "ok"},
      {"no final line feed", "X=1\nGEMINI_API_KEY=last", "", "", "last"},
  };
  for (const auto& c : cases) {
    // All three files are cleared before each case so files from an earlier case cannot leak in.
    // fs::remove on a missing file just returns false.
    for (const char* f : {"env.local", ".env.local", ".env"}) fs::remove(work_ / f);
    // An empty string in a case means no file at all, so an empty file is never written here.
    if (!c.env_local.empty()) test::write_file(work_ / "env.local", c.env_local);
    if (!c.dot_env_local.empty()) test::write_file(work_ / ".env.local", c.dot_env_local);
    if (!c.dot_env.empty()) test::write_file(work_ / ".env", c.dot_env);
    EXPECT_EQ(settings::env_file_value({"GEMINI_API_KEY", "GOOGLE_API_KEY"}), c.value) << c.name;
  }
}

// From lowest to highest precedence: key file, secret store, env files, GOOGLE_API_KEY,
// GEMINI_API_KEY. Each step adds a higher source and checks that it takes over.
TEST_F(SettingsTest, KeySourcesInOrder) {
  shell::HeadlessApp app;
  EXPECT_EQ(settings::gemini_key(app), std::nullopt);
  // A key file holding only whitespace counts as no key, so the search goes on.
  test::write_file(home_.config() / "gemini.key", " \n\t ");
  EXPECT_EQ(settings::gemini_key(app), std::nullopt);
  test::write_file(home_.config() / "gemini.key", "\n file-key \n");
  EXPECT_EQ(settings::gemini_key(app), "file-key");
  // The stored value has surrounding whitespace, and the key comes back trimmed.
  ASSERT_TRUE(app.secret_set("  stored-key\n").ok());
  EXPECT_EQ(settings::gemini_key(app), "stored-key");
  test::write_file(work_ / ".env", "GOOGLE_API_KEY=env-file-key\n");
  EXPECT_EQ(settings::gemini_key(app), "env-file-key");
  // A variable holding only spaces is passed over, so the env file still wins.
  setenv("GOOGLE_API_KEY", "  ", 1);
  EXPECT_EQ(settings::gemini_key(app), "env-file-key");
  setenv("GOOGLE_API_KEY", " google ", 1);
  EXPECT_EQ(settings::gemini_key(app), "google");
  setenv("GEMINI_API_KEY", "gemini", 1);
  EXPECT_EQ(settings::gemini_key(app), "gemini");
  // A GEMINI_API_KEY that is not valid UTF-8 is passed over, which falls back to GOOGLE_API_KEY,
  // trimmed to "google".
  setenv("GEMINI_API_KEY", "\xff", 1);
  EXPECT_EQ(settings::gemini_key(app), "google");
  EXPECT_TRUE(test::call(app, "get_settings").text.ends_with("\"geminiKeySet\":true}"));
}

// At start the key variables leave the process environment (so no process started later
// inherits them) and still come first, in their order, ahead of the env files.
TEST_F(SettingsTest, KeyVariablesTakenAtStartStillComeFirst) {
  shell::HeadlessApp app;
  test::write_file(work_ / ".env", "GEMINI_API_KEY=env-file-key\n");
  struct Case {
    std::optional<std::string> gemini, google, expected;
  } cases[] = {
      {" gemini ", " google ", "gemini"},
      {std::nullopt, " google ", "google"},
      {"  ", "google", "google"},
      {"\xff", "google", "google"},
      {std::nullopt, std::nullopt, "env-file-key"},
  };
  for (const auto& c : cases) {
    // Both variables are set fresh for each case. take_key_variables must then remove them from
    // the environment while keeping their values for gemini_key.
    test::ScopedEnv gemini("GEMINI_API_KEY", c.gemini), google("GOOGLE_API_KEY", c.google);
    settings::take_key_variables();
    EXPECT_EQ(std::getenv("GEMINI_API_KEY"), nullptr);
    EXPECT_EQ(std::getenv("GOOGLE_API_KEY"), nullptr);
    // The cases mirror the environment rules: trimming, whitespace-only and invalid UTF-8 values
    // are skipped, and GEMINI_API_KEY comes before GOOGLE_API_KEY. With neither set, the .env file
    // written above supplies the key.
    EXPECT_EQ(settings::gemini_key(app), c.expected) << c.gemini.value_or("(unset)");
    EXPECT_TRUE(test::call(app, "get_settings").text.ends_with("\"geminiKeySet\":true}"));
  }
  // Taken again with nothing set, nothing is kept.
  settings::take_key_variables();
  test::write_file(work_ / ".env", "");
  EXPECT_EQ(settings::gemini_key(app), std::nullopt);
}

// Stores, replaces and clears the key in whichever store the application handle uses.
void store_replace_clear(shell::HeadlessApp& app, const fs::path& key_file) {
  // The key is trimmed before storing, so "  first-key \n" is kept as "first-key".
  EXPECT_TRUE(test::call(app, "set_gemini_key", R"({"key":"  first-key \n"})").ok);
  EXPECT_EQ(app.secret_get().value(), "first-key");
  EXPECT_EQ(settings::gemini_key(app), "first-key");
  EXPECT_TRUE(test::call(app, "get_settings").text.ends_with("\"geminiKeySet\":true}"));
  EXPECT_TRUE(test::call(app, "set_gemini_key", R"({"key":"second-key"})").ok);
  EXPECT_EQ(app.secret_get().value(), "second-key");

  // A key file is written first to show that a blank key removes that file too, not just the
  // stored item.
  test::write_file(key_file, "file-key");
  Answer cleared = test::call(app, "set_gemini_key", R"({"key":" \t "})");
  EXPECT_TRUE(cleared.ok) << cleared.text;
  // Clearing answers the JSON literal null.
  EXPECT_EQ(cleared.text, "null");
  EXPECT_EQ(app.secret_get().value(), std::nullopt);
  EXPECT_FALSE(fs::exists(key_file));
  EXPECT_EQ(settings::gemini_key(app), std::nullopt);
  // Clearing when nothing is stored still succeeds.
  EXPECT_TRUE(test::call(app, "set_gemini_key", R"({"key":""})").ok);
  EXPECT_TRUE(test::call(app, "get_settings").text.ends_with("\"geminiKeySet\":false}"));
}

TEST_F(SettingsTest, SetKeyInMemoryStore) {
  shell::HeadlessApp app;
  store_replace_clear(app, home_.config() / "gemini.key");
  // Missing arguments are reported in a fixed form that names both the argument and the command.
  EXPECT_EQ(test::call(app, "set_gemini_key", "{}").text,
            "invalid args `key` for command `set_gemini_key`: command set_gemini_key missing required key key");
}

TEST_F(SettingsTest, SetKeyInTheSecretService) {
  // Never on a desktop session: the test removes the application's item, the user's real key.
  if (!std::getenv("HOMILUX_TEST_KEYRING"))
    GTEST_SKIP() << "no throw-away keyring (tools/test.sh starts one and sets HOMILUX_TEST_KEYRING)";
  // The system store is chosen through the environment before the handle is built, since the
  // handle is constructed after this line.
  test::ScopedEnv secrets("HOMILUX_SECRETS", "system");
  shell::HeadlessApp app;
  // A key left over from an earlier run would hide a failure to store.
  ASSERT_TRUE(app.secret_delete().ok()) << app.secret_delete().error();
  store_replace_clear(app, home_.config() / "gemini.key");
  // A second handle (another process would do the same) sees what the first stored.
  ASSERT_TRUE(test::call(app, "set_gemini_key", R"({"key":"shared"})").ok);
  // The second handle is built after the key is stored, so it can only see the key through the
  // shared store.
  shell::HeadlessApp other;
  EXPECT_EQ(other.secret_get().value(), "shared");
  // Deleting reports true here because an item was stored just before, and it leaves the keyring
  // clean for the next run.
  EXPECT_TRUE(other.secret_delete().value());
}

}  // namespace
}  // namespace hx
