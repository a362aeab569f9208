// The page files stored in the executable: each key answers the bytes of its file as the build laid
// it out from public/ (pieces joined).

#include <gtest/gtest.h>

#include "shell/page_files.h"
#include "support.h"

namespace hx {
namespace {

// Page sources from the HOMILUX_PAGE_DIR macro; each key's bytes are compared with the file at
// that key's path below it.
const std::filesystem::path kPublic = HOMILUX_PAGE_DIR;

// Compares each key's bytes and content type with the file on disk, then checks that the key list
// holds exactly these keys in this order.
TEST(PageFiles, EveryKeyDecompressesToItsFileWithItsContentType) {
  struct Case {
    std::string key;
    std::string content_type;
  } cases[] = {
      {"/index.html", "text/html"},           {"/style.css", "text/css"},
      {"/scriptures.js", "text/javascript"},  {"/backend.js", "text/javascript"},
      {"/transcript.js", "text/javascript"},  {"/thumbnail.js", "text/javascript"},
      {"/app.js", "text/javascript"},         {"/favicon.ico", "image/x-icon"},
  };
  std::vector<std::string> expected_keys;
  for (const auto& c : cases) {
    expected_keys.push_back(c.key);
    auto f = shell::page_file(c.key);
    ASSERT_TRUE(f) << c.key << ": " << f.error();
    ASSERT_TRUE(f->has_value()) << c.key;
    // substr(1) drops the leading slash, so "/app.js" reads kPublic / "app.js".
    EXPECT_EQ((*f)->bytes, test::read_file(kPublic / c.key.substr(1))) << c.key;
    EXPECT_EQ((*f)->content_type, c.content_type) << c.key;
  }
  EXPECT_EQ(shell::page_file_keys(), expected_keys);
  EXPECT_TRUE((*shell::page_file("/favicon.ico"))->bytes.empty());
  EXPECT_NE((*shell::page_file("/index.html"))->bytes.find("<title>Homilux — Church Video Production</title>"),
            std::string::npos);
}

// Lookup is an exact string match: each variant finds nothing, yet the call itself still succeeds.
TEST(PageFiles, KeysMatchExactly) {
  for (std::string key : {"index.html", "/INDEX.HTML", "/index.html/", "/./index.html", "/public/index.html",
                          "//index.html", "/nope.js", "/", ""}) {
    auto f = shell::page_file(key);
    ASSERT_TRUE(f) << key;
    // An unknown key is an empty optional, not an error.
    EXPECT_FALSE(f->has_value()) << key;
  }
}

}  // namespace
}  // namespace hx
