#include "shell/fonts.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

struct ConfigDeleter {
  void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};
using Config = std::unique_ptr<FcConfig, ConfigDeleter>;

std::string system_config_file() {
  FcChar8* file = FcConfigFilename(nullptr);
  std::string out = file ? reinterpret_cast<const char*>(file) : "";
  FcStrFree(file);
  return out;
}

// A fontconfig configuration of its own, with its fonts: the file fontconfig reads by default,
// or the given text.
Config load_system() {
  Config config(FcConfigCreate());
  const std::string file = system_config_file();
  if (file.empty() || !FcConfigParseAndLoad(config.get(), reinterpret_cast<const FcChar8*>(file.c_str()), FcTrue) ||
      !FcConfigBuildFonts(config.get()))
    return {};
  return config;
}

Config load(const std::string& text) {
  Config config(FcConfigCreate());
  if (!FcConfigParseAndLoadFromMemory(config.get(), reinterpret_cast<const FcChar8*>(text.c_str()), FcTrue) ||
      !FcConfigBuildFonts(config.get()))
    return {};
  return config;
}

// What the web view does with one family of a font stack: the first family after the
// configuration's substitutions, and the family of the font it is then given.
struct Lookup {
  std::string configured, matched;
};

Lookup look_up(FcConfig* config, const std::string& family) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  Lookup out;
  FcChar8* s = nullptr;
  if (FcPatternGetString(pattern, FC_FAMILY, 0, &s) == FcResultMatch) out.configured = reinterpret_cast<char*>(s);
  FcResult result;
  FcPattern* font = FcFontMatch(config, pattern, &result);
  if (font && FcPatternGetString(font, FC_FAMILY, 0, &s) == FcResultMatch) out.matched = reinterpret_cast<char*>(s);
  if (font) FcPatternDestroy(font);
  FcPatternDestroy(pattern);
  return out;
}

}  // namespace

// Each macOS name of the page's stacks is found at its first look-up (the family asked for is
// the family given, so the web view takes it without trying the next name), and it is the
// font the rest of its stack comes to on this system.
TEST(Fonts, MacNamesResolveAtOnceToTheFontTheirStackGivesHere) {
  auto system = load_system();
  ASSERT_TRUE(system);
  auto ours = load(hx::shell::platform_font_config(system_config_file()));
  ASSERT_TRUE(ours);
  const std::string sans = look_up(system.get(), "Helvetica").matched;
  const std::string mono = look_up(system.get(), "monospace").matched;
  ASSERT_FALSE(sans.empty());
  ASSERT_FALSE(mono.empty());
  const struct {
    const char* name;
    const std::string& font;
  } cases[] = {
      {"-apple-system", sans}, {"BlinkMacSystemFont", sans}, {"ui-monospace", mono},
      {"SF Mono", mono},       {"SFMono-Regular", mono},     {"Menlo", mono},
  };
  for (const auto& c : cases) {
    auto got = look_up(ours.get(), c.name);
    EXPECT_EQ(got.matched, c.font) << c.name;
    EXPECT_EQ(got.configured, got.matched) << c.name << " is not taken at its first look-up";
  }
}

// Everything else resolves as the system's own configuration resolves it: the other names of
// the stacks and of the overlay font menu, and the generic families.
TEST(Fonts, OtherNamesResolveAsBefore) {
  auto system = load_system();
  ASSERT_TRUE(system);
  auto ours = load(hx::shell::platform_font_config(system_config_file()));
  ASSERT_TRUE(ours);
  for (const char* name : {"Segoe UI", "Roboto", "Helvetica", "Helvetica Neue", "Arial", "Consolas", "Georgia",
                           "Avenir Next", "Trebuchet MS", "Inter", "sans-serif", "serif", "monospace"}) {
    auto before = look_up(system.get(), name), after = look_up(ours.get(), name);
    EXPECT_EQ(after.configured, before.configured) << name;
    EXPECT_EQ(after.matched, before.matched) << name;
  }
}

// The configuration is written once into the cache folder and named to the processes started
// from here; a second start (or a second window) finds it already in place.
TEST(Fonts, TheConfigurationIsWrittenOnceAndNamedToChildProcesses) {
  const char* before = std::getenv("FONTCONFIG_FILE");
  const std::string saved = before ? before : "";
  const fs::path dir = fs::temp_directory_path() / ("homilux-fonts-test-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  unsetenv("FONTCONFIG_FILE");
  const std::string system = system_config_file();
  ASSERT_TRUE(hx::shell::use_platform_font_names(dir));
  const fs::path file = dir / "fonts.conf";
  ASSERT_TRUE(fs::is_regular_file(file));
  ASSERT_NE(std::getenv("FONTCONFIG_FILE"), nullptr);
  EXPECT_EQ(fs::path(std::getenv("FONTCONFIG_FILE")), file);
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, hx::shell::platform_font_config(system));
  // Again, with the variable now naming it: it stays as it is and does not include itself.
  const auto written = fs::last_write_time(file);
  ASSERT_TRUE(hx::shell::use_platform_font_names(dir));
  EXPECT_EQ(fs::last_write_time(file), written);
  EXPECT_EQ(fs::path(std::getenv("FONTCONFIG_FILE")), file);
  if (saved.empty()) unsetenv("FONTCONFIG_FILE");
  else setenv("FONTCONFIG_FILE", saved.c_str(), 1);
  fs::remove_all(dir);
}
