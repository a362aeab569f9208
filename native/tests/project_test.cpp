// Project, text and image files through scripted dialogs and the real router.

#include <gtest/gtest.h>
#include <cstdio>
#include <future>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "project.h"
#include "util/files.h"
#include "support.h"
#include "util/codec.h"

namespace hx {
namespace {

namespace fs = std::filesystem;

// The smallest PNG: enough bytes that a wrong decode shows.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "pretend pixels";

Json parsed(const Answer& a) {
  auto j = json::parse(a.text);
  return j ? *j : Json("unparsable: " + a.text);
}

TEST(SaveDialogs, ProposeNamesAndEnforceTheExtension) {
  std::string b64 = codec::base64_encode(kPng);
  struct Case {
    std::string command;
    std::string suggested;
    std::string chosen;  // file name inside dir
    std::string title, filter, extension, proposed, saved;
  } cases[] = {
      {"save_project", "  ", "a.homilux", "Save Project", "Homilux Project", "homilux", "Sermon.homilux", "a.homilux"},
      {"save_project", " Easter ", "Easter.HOMILUX", "Save Project", "Homilux Project", "homilux", "Easter.homilux",
       "Easter.homilux"},
      {"save_text", "Easter Hope", "notes", "Save Blog Post", "Markdown", "md", "Easter Hope.md", "notes.md"},
      {"save_text", "x", "notes.MD", "Save Blog Post", "Markdown", "md", "x.md", "notes.md"},
      {"save_text", "x", "my.sermon", "Save Blog Post", "Markdown", "md", "x.md", "my.md"},
      {"save_text", "x", "Easter.txt", "Save Blog Post", "Markdown", "md", "x.md", "Easter.md"},
      {"save_text", "x", "kept.md", "Save Blog Post", "Markdown", "md", "x.md", "kept.md"},
      // The extension is the text after the last dot, even when nothing comes before it.
      {"save_text", "x", ".md", "Save Blog Post", "Markdown", "md", "x.md", ".md"},
      {"save_text", "x", ".txt", "Save Blog Post", "Markdown", "md", "x.md", ".md"},
      {"save_text", "x", "Easter.", "Save Blog Post", "Markdown", "md", "x.md", "Easter.md"},
      {"save_text", "x", "v1.2.md", "Save Blog Post", "Markdown", "md", "x.md", "v1.2.md"},
      {"save_image", " thumb ", "cover", "Save Thumbnail", "PNG Image", "png", " thumb ", "cover.png"},
      {"save_image", "Easter", "cover.jpg", "Save Thumbnail", "PNG Image", "png", "Easter", "cover.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.chosen);
    // A folder of its own per case: a file left by an earlier case would bring up the question
    // about replacing it.
    test::TempDir dir;
    shell::HeadlessApp app(Json::array({(dir / c.chosen).string()}));
    Json args = {{"contents", "body of " + c.chosen}, {"suggestedName", c.suggested}};
    if (c.command == "save_image") args = {{"pngBase64", b64}, {"suggestedName", c.suggested}};
    Answer a = test::call_with(app, c.command, args);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(parsed(a), (dir / c.saved).string());
    auto d = app.dialogs();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].kind, "save");
    EXPECT_EQ(d[0].title, c.title);
    EXPECT_EQ(d[0].filter->name, c.filter);
    EXPECT_EQ(d[0].filter->extensions, std::vector<std::string>{c.extension});
    EXPECT_EQ(d[0].proposed_name, c.proposed);
    EXPECT_EQ(test::read_file(dir / c.saved), c.command == "save_image" ? kPng : "body of " + c.chosen);
  }
}

// The dialog confirms replacing only the name as typed; when the extension added afterwards names
// a file that is there, the user is asked first, and a read-only file is never replaced.
TEST(SaveDialogs, AskBeforeReplacingAFileTheAddedExtensionNames) {
  std::string b64 = codec::base64_encode(kPng);
  struct Case {
    std::string what;
    std::string command;
    std::string existing;  // file name inside the folder, holding "old"
    std::string chosen;    // the dialog's answer, inside the folder
    Json question;         // the answer to the question; absent (no answer left): dismissed
    bool read_only;
    bool asked;
    std::string expected;  // "saved", "null" or the error text after the path
  } cases[] = {
      {"project, replace", "save_project", "Sermon.homilux", "Sermon", true, false, true, "saved"},
      {"project, keep", "save_project", "Sermon.homilux", "Sermon", false, false, true, "null"},
      {"project, question closed", "save_project", "Sermon.homilux", "Sermon", nullptr, false, true, "null"},
      {"project, question failed", "save_project", "Sermon.homilux", "Sermon", Json{{"error", "no display"}}, false,
       true, ": no display"},
      {"blog post typed as .txt, keep", "save_text", "Easter.md", "Easter.txt", false, false, true, "null"},
      {"blog post, replace", "save_text", "Easter.md", "Easter", true, false, true, "saved"},
      {"thumbnail, keep", "save_image", "cover.png", "cover", false, false, true, "null"},
      {"thumbnail, replace", "save_image", "cover.png", "cover", true, false, true, "saved"},
      // The name as typed was confirmed in the dialog itself.
      {"project named whole", "save_project", "Sermon.homilux", "Sermon.homilux", nullptr, false, false, "saved"},
      {"read-only, added extension", "save_project", "Sermon.homilux", "Sermon", true, true, false,
       ": the file is read-only"},
      {"read-only, named whole", "save_text", "notes.md", "notes.md", true, true, false, ": the file is read-only"},
      {"read-only thumbnail", "save_image", "cover.png", "cover.png", true, true, false, ": the file is read-only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    fs::path existing = test::write_file(dir / c.existing, "old");
    if (c.read_only) fs::permissions(existing, fs::perms(0444));
    Json answers = Json::array({(dir / c.chosen).string()});
    if (!c.question.is_null()) answers.push_back(c.question);
    shell::HeadlessApp app(answers);
    Json args = {{"contents", "new"}, {"suggestedName", "Sermon"}};
    if (c.command == "save_image") args = {{"pngBase64", b64}, {"suggestedName", "cover"}};
    Answer a = test::call_with(app, c.command, args);

    auto d = app.dialogs();
    ASSERT_EQ(d.size(), c.asked ? 2u : 1u);
    if (c.asked) {
      EXPECT_EQ(d[1].kind, "ask");
      EXPECT_EQ(d[1].title, "Replace the existing file?");
      EXPECT_EQ(d[1].message, fmt::format("A file named \u201c{}\u201d already exists in \u201c{}\u201d. Replacing it "
                                          "will overwrite its contents.",
                                          c.existing, dir.path().filename().string()));
    }
    std::string now = test::read_file(existing);
    if (c.expected == "saved") {
      ASSERT_TRUE(a.ok) << a.text;
      EXPECT_EQ(parsed(a), existing.string());
      EXPECT_EQ(now, c.command == "save_image" ? kPng : "new");
    } else if (c.expected == "null") {
      EXPECT_TRUE(a.ok) << a.text;
      EXPECT_EQ(a.text, "null");
      EXPECT_EQ(now, "old");
    } else {
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.text, "Could not save " + existing.string() + c.expected);
      EXPECT_EQ(now, "old");
    }
    // Nothing else was written beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << c.what;
    fs::permissions(existing, fs::perms(0644));
  }
}

TEST(SaveDialogs, DismissedFailedAndUnusableAnswers) {
  test::TempDir dir;
  struct Case {
    std::string command;
    Json answer;
    std::string expected;  // "null" or the error text
  } cases[] = {
      {"save_project", nullptr, "null"},
      {"save_text", nullptr, "null"},
      {"save_image", nullptr, "null"},
      {"open_project", nullptr, "null"},
      {"save_project", Json{{"error", "no portal"}}, "The save dialog failed: no portal"},
      {"save_text", Json{{"error", "no portal"}}, "The save dialog failed: no portal"},
      {"save_image", Json{{"error", "no portal"}}, "Save dialog failed: no portal"},
      {"open_project", Json{{"error", "no portal"}}, "The open dialog failed: no portal"},
      {"save_text", "rel/notes.md", "Unusable save location: rel/notes.md is not a local file path"},
      {"save_image", "", "Unusable save location: no file was chosen"},
      {"open_project", "a.homilux", "Unusable file selection: a.homilux is not a local file path"},
      // A network location is answered by its address.
      {"save_project", "sftp://host/p.homilux", "Unusable save location: sftp://host/p.homilux is not a local file path"},
      {"open_project", "smb://host/a.homilux", "Unusable file selection: smb://host/a.homilux is not a local file path"},
      {"save_project", (dir / "no such folder" / "p").string(),
       "Could not save " + (dir / "no such folder" / "p.homilux").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.answer.dump());
    shell::HeadlessApp app(Json::array({c.answer}));
    Answer a = test::call_with(app, c.command,
                               c.command == "open_project" ? Json::object()
                               : c.command == "save_image" ? Json{{"pngBase64", "AAAA"}, {"suggestedName", "t"}}
                                                           : Json{{"contents", "x"}, {"suggestedName", "t"}});
    EXPECT_EQ(a.ok, c.expected == "null");
    EXPECT_EQ(a.ok ? a.text : a.text, c.expected);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
}

TEST(SaveDialogs, ImageDataIsCheckedBeforeAnyDialog) {
  test::TempDir dir;
  std::string b64 = codec::base64_encode(kPng);
  for (std::string data : {"data:image/png;base64," + b64, b64, "junk;base64," + b64}) {
    shell::HeadlessApp app(Json::array({(dir / "t.png").string()}));
    Answer a = test::call_with(app, "save_image", {{"pngBase64", data}, {"suggestedName", "t.png"}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(test::read_file(dir / "t.png"), kPng);
  }
  for (std::string bad : {"not base64!", "data:image/png;base64,QUJD", "QUJ"}) {
    shell::HeadlessApp app(Json::array({(dir / "bad.png").string()}));
    Answer a = test::call_with(app, "save_image", {{"pngBase64", bad}, {"suggestedName", "t.png"}});
    if (bad == "data:image/png;base64,QUJD") {
      // Valid Base64 is written as sent; nothing checks it is a picture.
      EXPECT_TRUE(a.ok);
      continue;
    }
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.text.starts_with("That image was not valid PNG data: ")) << a.text;
    EXPECT_TRUE(app.dialogs().empty());
  }
}

TEST(OpenProject, ReadsUtf8TextWhole) {
  test::TempDir dir;
  auto good = test::write_file(dir / "Easter.homilux", "{\"version\":1,\"title\":\"Ps 23 \xe2\x80\x94 \xc3\xa9\"}\n");
  auto bad = test::write_file(dir / "latin1.homilux", "caf\xe9");
  struct Case {
    fs::path file;
    std::string expected;
  } cases[] = {
      {good, Json({{"path", good.string()}, {"contents", test::read_file(good)}}).dump()},
      {bad, "Could not read " + bad.string() + ": the file is not valid UTF-8 text"},
      {dir / "gone.homilux", "Could not read " + (dir / "gone.homilux").string() + ": No such file or directory"},
      // Only a regular file of sane size: a FIFO would hang the command, /dev/zero fill the memory.
      {dir / "pipe.homilux", "Could not read " + (dir / "pipe.homilux").string() + ": it is not a regular file"},
      {"/dev/zero", "Could not read /dev/zero: it is not a regular file"},
      {dir / "huge.homilux",
       "Could not read " + (dir / "huge.homilux").string() + ": the file is larger than 256 MB, too large for a project"},
      {dir.path(), "Could not read " + dir.path().string() + ": Is a directory"},
  };
  ASSERT_EQ(mkfifo((dir / "pipe.homilux").c_str(), 0600), 0);
  fs::resize_file(test::write_file(dir / "huge.homilux", ""), 257ull * 1024 * 1024);  // sparse: no disk used
  for (const auto& c : cases) {
    shell::HeadlessApp app(Json::array({c.file.string()}));
    Answer a = test::call(app, "open_project");
    EXPECT_EQ(a.text, c.expected);
    EXPECT_EQ(app.dialogs().at(0).title, "Open Project");
    EXPECT_EQ(app.dialogs().at(0).filter->name, "Homilux Project");
    EXPECT_EQ(app.dialogs().at(0).filter->extensions, std::vector<std::string>{"homilux"});
  }
}

// Files that would make a reader wait for ever: a FIFO nobody writes, a device that never
// ends, and /proc/kmsg, a regular file to fstat whose reads answer "try again" until the kernel
// logs something. Each is refused at once, by open_project and by every whole-file read.
TEST(OpenProject, FilesThatWouldMakeAReaderWaitAreRefused) {
  test::TempDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe.homilux").c_str(), 0600), 0);
  std::vector<fs::path> files = {dir / "pipe.homilux", "/dev/zero", "/dev/tty"};
  // /proc/kmsg opens only with the right to read the kernel's log (root's).
  if (int fd = ::open("/proc/kmsg", O_RDONLY | O_NONBLOCK); fd >= 0) {
    ::close(fd);
    files.push_back("/proc/kmsg");
  }
  // A test that would hang reports and ends instead.
  auto within = [](auto&& work, const std::string& what) {
    auto answer = std::async(std::launch::async, work);
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << what << " did not answer";
      std::fflush(nullptr);
      std::_Exit(1);
    }
    return answer.get();
  };
  for (const auto& f : files) {
    shell::HeadlessApp app(Json::array({f.string()}));
    Answer a = within([&] { return test::call(app, "open_project"); }, "open_project of " + f.string());
    // /dev/tty may not open at all without a terminal; it is never read either way.
    if (f == "/dev/tty" && a.text.find(": it is not a regular file") == std::string::npos) {
      EXPECT_TRUE(a.text.starts_with("Could not read /dev/tty: ")) << a.text;
      continue;
    }
    EXPECT_EQ(a.text, "Could not read " + f.string() + ": it is not a regular file");
    auto read = within([&] { return files::read_file(f); }, "read_file of " + f.string());
    ASSERT_FALSE(read.ok()) << f;
    EXPECT_EQ(read.error(), "it is not a regular file") << f;
  }
}

TEST(WriteFile, WritesTextOrImageWhereThePageSays) {
  test::TempDir dir;
  shell::HeadlessApp app;
  std::string b64 = codec::base64_encode(kPng);
  const std::string earlier = "the earlier file";
  struct Case {
    Json args;
    std::string expected;  // "null" or the error text
    std::string written;
    bool read_only = false;  // the path holds a read-only file with `earlier` beforehand
  } cases[] = {
      {{{"path", (dir / "chapters.txt").string()}, {"contents", "00:00 Welcome\n"}}, "null", "00:00 Welcome\n"},
      {{{"path", (dir / "both.png").string()}, {"contents", "ignored"}, {"pngBase64", b64}, {"extra", 1}},
       "null", kPng},
      {{{"path", (dir / "null.txt").string()}, {"contents", "text"}, {"pngBase64", nullptr}}, "null", "text"},
      {{{"path", (dir / "bad.png").string()}, {"contents", "x"}, {"pngBase64", "%%%"}},
       "That image was not valid PNG data: ", ""},
      {{{"path", (dir / "nope" / "blog.md").string()}, {"contents", "x"}},
       "Could not write " + (dir / "nope" / "blog.md").string() + ": No such file or directory", ""},
      {{{"path", (dir / "x").string()}}, "invalid args `contents` for command `write_file`: command write_file missing "
                                         "required key contents", ""},
      // A file the user made read-only is kept, as a save keeps it.
      {{{"path", (dir / "kept.txt").string()}, {"contents", "new chapters"}},
       "Could not save " + (dir / "kept.txt").string() + ": the file is read-only", "", true},
      {{{"path", (dir / "kept.png").string()}, {"contents", ""}, {"pngBase64", b64}},
       "Could not save " + (dir / "kept.png").string() + ": the file is read-only", "", true},
  };
  for (const auto& c : cases) {
    const fs::path path = c.args["path"].get<std::string>();
    if (c.read_only) fs::permissions(test::write_file(path, earlier), fs::perms(0444));
    Answer a = test::call_with(app, "write_file", c.args);
    SCOPED_TRACE(c.args.dump());
    if (c.expected == "null") {
      EXPECT_TRUE(a.ok);
      EXPECT_EQ(a.text, "null");
      EXPECT_EQ(test::read_file(path), c.written);
    } else {
      EXPECT_FALSE(a.ok);
      EXPECT_TRUE(a.text.starts_with(c.expected)) << a.text;
      if (c.read_only) EXPECT_EQ(test::read_file(path), earlier);
      else EXPECT_FALSE(fs::exists(path));
    }
  }
}

// A write that stops part-way (here: the file-size limit, which binds root as well) must leave
// the earlier file as it was.
void write_over_the_limit(const std::string& path) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{8, 8};
  setrlimit(RLIMIT_FSIZE, &limit);
  Status s = project::write_file(path, std::string(4096, 'n'), std::nullopt);
  std::_Exit(!s.ok() && s.error().starts_with("Could not write " + path + ": File too large") ? 0 : 1);
}

TEST(WriteFile, AFailedReplaceKeepsThePreviousFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempDir dir;
  auto target = test::write_file(dir / "blog.md", "the earlier post");
  EXPECT_EXIT(write_over_the_limit(target.string()), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(test::read_file(target), "the earlier post");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WriteFile, ReplacingKeepsPermissionsAndLinksAndLeavesNoTemporaryFiles) {
  test::TempDir dir;
  auto target = test::write_file(dir / "real.md", "old old old old");
  ::chmod(target.c_str(), 0640);
  fs::create_symlink(target, dir / "link.md");
  ASSERT_TRUE(files::replace_file(dir / "link.md", "new").ok());
  EXPECT_TRUE(fs::is_symlink(dir / "link.md"));
  EXPECT_EQ(test::read_file(target), "new");
  struct stat st {};
  ::stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// A link planted at a path the page writes (a publish pack's chapters, its thumbnail) is replaced
// by the new file; whatever it points at, an existing file or none, is never written or made.
TEST(WriteFile, ALinkAtThePathIsReplacedAndWhatItNamesIsLeftAlone) {
  test::TempDir dir;
  shell::HeadlessApp app;
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / "Sym");
  const fs::path victim = test::write_file(dir / "elsewhere" / "victim.txt", "the user's own file");
  const std::string b64 = codec::base64_encode(kPng);
  struct Case {
    std::string name;
    fs::path points_at;
    Json args;
    std::string written;
  } cases[] = {
      {"Sym_chapters.txt", victim, {{"contents", "0:00 Welcome"}}, "0:00 Welcome"},
      {"Sym_thumbnail.png", victim, {{"contents", ""}, {"pngBase64", b64}}, kPng},
      {"Sym_blog.md", dir / "elsewhere" / "made.md", {{"contents", "# Sym"}}, "# Sym"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path link = dir / "Sym" / c.name;
    fs::create_symlink(c.points_at, link);
    c.args["path"] = link.string();
    Answer a = test::call_with(app, "write_file", c.args);
    EXPECT_TRUE(a.ok) << a.text;
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(test::read_file(link), c.written);
  }
  EXPECT_EQ(test::read_file(victim), "the user's own file");
  EXPECT_FALSE(fs::exists(dir / "elsewhere" / "made.md"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "elsewhere"), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "Sym"), fs::directory_iterator()), 3);
}

// Whole-file reads: every byte of a file of any size, including one whose size the system
// reports as 0 (a /proc file), and the system's own words when there is no file to read.
TEST(ReadFile, ReadsEveryByteOrSaysWhy) {
  test::TempDir dir;
  std::string big;
  for (int i = 0; i < 200000; ++i) big += static_cast<char>(i * 7);
  struct Case {
    fs::path file;
    std::string bytes;  // what lands there first; none for a path left as it is
    bool present;
    std::string expected;  // the bytes, or the error text
  };
  fs::create_directory(dir / "folder");
  const Case cases[] = {
      {dir / "empty.bin", "", true, ""},
      {dir / "small.txt", "Grace and peace", true, "Grace and peace"},
      {dir / "big.bin", big, true, big},
      {dir / "missing.txt", "", false, "No such file or directory"},
      {dir / "folder", "", false, "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    if (c.present) test::write_file(c.file, c.bytes);
    auto read = files::read_file(c.file);
    ASSERT_EQ(read.ok(), c.present) << (read.ok() ? "read" : read.error());
    EXPECT_EQ(read.ok() ? *read : read.error(), c.expected);
  }
  auto status = files::read_file("/proc/self/status");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_NE(status->find("Pid:"), std::string::npos);

  test::write_file(dir / "latin1.txt", "caf\xe9");
  auto latin1 = files::read_text(dir / "latin1.txt");
  ASSERT_FALSE(latin1.ok());
  EXPECT_EQ(latin1.error(), "stream did not contain valid UTF-8");
  auto text = files::read_text(dir / "small.txt");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, "Grace and peace");
}

// The replaced file's mode survives whatever the umask would give a new file: a shared file
// stays group-writable, a script stays executable, a private file stays private.
TEST(WriteFile, ReplacingKeepsEveryModeWhateverTheUmask) {
  test::TempDir dir;
  struct Umask {
    mode_t old = ::umask(077);
    ~Umask() { ::umask(old); }
  } umask;
  for (mode_t mode : {0600, 0640, 0664, 0666, 0755, 0444}) {
    SCOPED_TRACE(fmt::format("{:o}", mode));
    auto target = test::write_file(dir / "shared.md", "before");
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    Status s = files::replace_file(target, "after");
    EXPECT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(test::read_file(target), "after");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    fs::remove(target);
  }
  // A new file gets the usual mode under the umask.
  ASSERT_TRUE(files::replace_file(dir / "new.md", "new").ok());
  struct stat st {};
  ::stat((dir / "new.md").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Whether process `pid` has a file in `dir` open (written files show there, named or not).
bool has_open_file_in(pid_t pid, const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fmt::format("/proc/{}/fd", pid), ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(e.path(), link_ec).string().starts_with(dir.string() + "/")) return true;
  }
  return false;
}

// A save killed while it writes leaves the earlier file, and nothing else.
TEST(WriteFile, AKilledSaveLeavesNoTemporaryFile) {
  test::TempDir dir, input;
  fs::path target = test::write_file(dir / "blog.md", "the earlier post");
  // A 16 MB save through the harness, the way the page sends it.
  std::string big(16 << 20, 'w');
  std::ofstream(input / "calls.jsonl", std::ios::binary)
      << Json({{"id", 1}, {"command", "write_file"}, {"args", {{"path", target.string()}, {"contents", big}}}}).dump()
      << "\n";
  for (int attempt = 0; attempt < 2; ++attempt) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int in = ::open((input / "calls.jsonl").c_str(), O_RDONLY);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(in, 0);
      ::dup2(null, 1);
      ::execl(HOMILUX_HARNESS, HOMILUX_HARNESS, "--stdin", static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    // Killed the moment the new file is open.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!has_open_file_in(pid, dir.path()) && std::chrono::steady_clock::now() < deadline) {
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the save ended before it could be killed";
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"blog.md"});
    EXPECT_EQ(test::read_file(target), "the earlier post");
  }
}

TEST(WriteFile, LongNamesAndTemporariesLeftByADeadWriter) {
  test::TempDir dir;
  // The longest names the file system allows.
  for (std::size_t length : {243u, 250u, 255u}) {
    fs::path target = dir / (std::string(length - 3, 'n') + ".md");
    Status s = files::replace_file(target, "long");
    ASSERT_TRUE(s.ok()) << length << ": " << s.error();
    EXPECT_EQ(test::read_file(target), "long");
    fs::remove(target);
  }
  EXPECT_TRUE(names_in(dir.path()).empty());

  // A writer killed between naming its file and renaming it: the next save removes what it left.
  pid_t dead = fork();
  if (dead == 0) std::_Exit(0);
  ::waitpid(dead, nullptr, 0);
  std::string stale = ".homilux-" + std::to_string(dead) + "-1.tmp";
  std::string alive = ".homilux-1-1.tmp";  // a writer that is still running keeps its file
  test::write_file(dir / stale, "half");
  test::write_file(dir / alive, "busy");
  test::write_file(dir / ".homilux-notes.tmp", "not ours");
  ASSERT_TRUE(files::replace_file(dir / "a.md", "a").ok());
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".homilux-1-1.tmp", ".homilux-notes.tmp", "a.md"}));
}

TEST(RevealExport, PassesFilesAndFoldersToTheFileManager) {
  test::TempDir dir;
  shell::HeadlessApp app;
  for (const auto& p : {dir.path(), dir / "not-yet.mp4"}) {
    Answer a = test::call_with(app, "reveal_export", {{"path", p.string()}});
    EXPECT_TRUE(a.ok) << a.text;
  }
  EXPECT_EQ(app.revealed(), (std::vector<fs::path>{dir.path(), dir / "not-yet.mp4"}));
}

}  // namespace
}  // namespace hx
