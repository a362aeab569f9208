// The page's font names on this platform.
#include "shell/fonts.h"

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <string_view>

#include "util/files.h"

namespace hx::shell {

namespace fs = std::filesystem;

namespace {

// The page's font stacks (the style tokens, the thumbnail's text, one overlay font) begin with
// the macOS system fonts. None of them exists here, and the web view asks fontconfig for each
// missing name in turn, for every size and weight the page shows, before it comes to a font
// that is installed: at start-up that is a large part of the first layout. Bound strongly to
// the font each stack comes to on Linux, the first name of a stack is found at once and the
// page looks as it did. Only the macOS names are bound: the other names of the stacks (and of
// the overlay font menu) resolve as they always did.
struct FontBinding {
  std::string_view mac_name;
  std::string_view linux_font;
};

// The stacks' sans-serif fonts come to Helvetica here, which fontconfig gives as Nimbus Sans
// (fonts-urw-base35); their monospace fonts to the generic monospace, DejaVu Sans Mono.
constexpr FontBinding kBindings[] = {
    {"-apple-system", "Nimbus Sans"},         {"BlinkMacSystemFont", "Nimbus Sans"},
    {"ui-monospace", "DejaVu Sans Mono"},     {"SF Mono", "DejaVu Sans Mono"},
    {"SFMono-Regular", "DejaVu Sans Mono"},   {"Menlo", "DejaVu Sans Mono"},
};

std::string xml_text(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string platform_font_config(const fs::path& system_config) {
  std::string out =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
      "<!-- Written by Homilux at each start: the macOS font names of its page bound to the Linux fonts they "
      "stand for, then the usual configuration. -->\n<fontconfig>\n";
  for (const auto& b : kBindings) {
    out += "  <alias binding=\"strong\"><family>" + xml_text(b.mac_name) + "</family><prefer><family>" +
           xml_text(b.linux_font) + "</family></prefer></alias>\n";
  }
  out += "  <include ignore_missing=\"yes\">" + xml_text(system_config.string()) + "</include>\n</fontconfig>\n";
  return out;
}

Status use_platform_font_names(const fs::path& cache_dir) {
  // The file fontconfig reads when told nothing else (or what the user told it).
  FcChar8* system = FcConfigFilename(nullptr);
  if (!system) return fail("the fontconfig configuration was not found");
  const fs::path system_config(reinterpret_cast<const char*>(system));
  FcStrFree(system);
  const fs::path file = cache_dir / "fonts.conf";
  if (system_config == file) return ok();  // already ours (a process started by the application)
  const std::string text = platform_font_config(system_config);
  if (auto now = files::read_file(file); !now || *now != text) {
    std::error_code ec;
    fs::create_directories(cache_dir, ec);
    HX_CHECK(files::replace_file(file, text));
  }
  if (setenv("FONTCONFIG_FILE", file.c_str(), 1) != 0) return fail("the font configuration could not be set");
  return ok();
}

}  // namespace hx::shell
