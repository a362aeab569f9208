// Installing: `cmake --install` of this build into a temporary prefix lays out what an installed
// Homilux needs, where a Linux desktop and the program itself look for it.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bible.h"
#include "proc.h"
#include "shell/desktop.h"
#include "support.h"
#include "window.h"

namespace hx {
namespace {

namespace fs = std::filesystem;

TEST(Install, IntoAPrefix) {
  test::TempDir prefix;
  auto run = proc::capture("cmake", {"--install", HOMILUX_BUILD_DIR, "--prefix", prefix.path().string()},
                           {.capture_stdout = true, .capture_stderr = true});
  ASSERT_TRUE(run);
  ASSERT_EQ(run->exit_code, 0) << run->out << run->err;

  // The command on the path is the executable in its own folder, beside what it looks for there.
  fs::path program = prefix / "lib" / "homilux" / "homilux";
  EXPECT_TRUE(fs::is_regular_file(program));
  EXPECT_TRUE(fs::is_symlink(prefix / "bin" / "homilux"));
  EXPECT_EQ(fs::canonical(prefix / "bin" / "homilux"), fs::canonical(program));
  EXPECT_EQ(fs::exists(prefix / "lib" / "homilux" / "ffmpeg"),
            fs::exists(fs::path(HOMILUX_SOURCE_ROOT) / "native" / "bin" / "ffmpeg"));
  // Its Bible folder is found from the executable's folder, away from the source tree.
  auto bibles = bible::bibles_dir(program.parent_path(), prefix / "no-source-tree");
  ASSERT_TRUE(bibles) << bibles.error();
  EXPECT_EQ(*bibles, prefix / "lib" / "homilux" / "bibles");
  auto kjv = bible::load(*bibles, "kjv");
  ASSERT_TRUE(kjv) << kjv.error();

  // The desktop entry starts the installed command and names the installed icon.
  std::string entry = test::read_file(prefix / "share" / "applications" / "org.homilux.Homilux.desktop");
  EXPECT_NE(entry.find("\nExec=" + (prefix / "bin" / "homilux").string() + "\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=org.homilux.Homilux\n"), std::string::npos);
  EXPECT_NE(entry.find("\nStartupWMClass=org.homilux.Homilux\n"), std::string::npos);
  for (auto [folder, size] : {std::pair{"32x32", 32}, {"128x128", 128}, {"256x256", 256}}) {
    fs::path icon = prefix / "share" / "icons" / "hicolor" / folder / "apps" / "org.homilux.Homilux.png";
    int w = 0, h = 0;
    ASSERT_TRUE(gdk_pixbuf_get_file_info(icon.c_str(), &w, &h)) << icon;
    EXPECT_EQ(w, size);
    EXPECT_EQ(h, size);
  }

  // The installed program runs (here it stops at once: there is no display).
  std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY '" + (prefix / "bin" / "homilux").string() + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  EXPECT_EQ(out, "Homilux could not start: the display cannot be opened (is DISPLAY set?)\n");
}

TEST(Install, TheWindowHasTheIcon) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  test::IsolatedHome home;
  auto opened = shell::DesktopWindow::open({.software_rendering = true});
  ASSERT_TRUE(opened) << opened.error();
  GtkWindow* main = test::main_window();
  ASSERT_TRUE(main);
  GdkPixbuf* icon = gtk_window_get_icon(main);
  ASSERT_TRUE(icon);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 128);
  // The accent colour at the strip's edge.
  const guchar* px = gdk_pixbuf_get_pixels(icon) + 64 * gdk_pixbuf_get_rowstride(icon) + 36 * gdk_pixbuf_get_n_channels(icon);
  EXPECT_EQ(px[0], 0xF4);
  EXPECT_EQ(px[1], 0xB4);
  EXPECT_EQ(px[2], 0x00);
}

}  // namespace
}  // namespace hx
