// The export module: request decoding, folders, the ffmpeg argument list, and real renders.

#include "export.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support.h"

namespace fs = std::filesystem;
using namespace hx;
using namespace hx::exporting;

namespace {

TEST(Sanitise, Table) {
  struct Case {
    std::string_view name, expected;
  } cases[] = {
      {"Sunday Service 3.1", "Sunday_Service_3_1"},
      {"a\xC3\xA9" "b", "a_b"},
      {"---", "---"},
      {"...", "Homilux_export"},
      {" a ", "_a_"},
      {"", "Homilux_export"},
      {"Grace and Peace!", "Grace_and_Peace_"},
      {"!!!", "Homilux_export"},
      {"\xF0\x9F\x99\x8F" "x", "_x"},  // one character, one '_'
  };
  for (const auto& c : cases) EXPECT_EQ(sanitise(c.name), c.expected) << c.name;
}

TEST(Folders, DefaultExportDirFollowsTheVideoFolderOrFallsBackToHome) {
  test::IsolatedHome home;
  shell::HeadlessApp app;
  unsetenv("XDG_VIDEOS_DIR");
  EXPECT_EQ(*default_export_dir(app), home.home() / "Videos" / "Homilux");
  setenv("XDG_VIDEOS_DIR", (home.home() / "Films").c_str(), 1);
  EXPECT_EQ(*default_export_dir(app), home.home() / "Films" / "Homilux");
  EXPECT_FALSE(fs::exists(home.home() / "Films"));
  unsetenv("XDG_VIDEOS_DIR");
}

TEST(Folders, PublishDirThroughTheRouter) {
  test::IsolatedHome home;
  shell::HeadlessApp app;
  unsetenv("XDG_VIDEOS_DIR");
  auto a = test::call(app, "publish_dir", R"({"name":"Easter Sunday","base":null})");
  ASSERT_TRUE(a.ok) << a.text;
  fs::path expected = home.home() / "Videos" / "Homilux" / "Easter_Sunday";
  EXPECT_EQ(a.text, json::dump(Json(expected.string())));
  EXPECT_TRUE(fs::is_directory(expected));
  // Reused, and a base of blanks means the default.
  EXPECT_TRUE(test::call(app, "publish_dir", R"({"name":"Easter Sunday","base":"   "})").ok);

  test::TempDir base;
  a = test::call_with(app, "publish_dir", {{"name", " x "}, {"base", "  " + base.path().string() + " "}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_TRUE(fs::is_directory(base / "_x_"));

  // A base that is a file cannot hold a folder.
  test::write_file(base / "file", "x");
  a = test::call_with(app, "publish_dir", {{"name", "n"}, {"base", (base / "file").string()}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.text.rfind("Could not create " + (base / "file" / "n").string() + ": ", 0), 0u) << a.text;
}

}  // namespace
