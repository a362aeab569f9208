// Project, text and image files moved between disk and page through the native dialogs.
#include "project.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/codec.h"
#include "util/files.h"
#include "util/tasks.h"
#include "util/text.h"

namespace hx::project {

namespace fs = std::filesystem;

namespace {

// A dialog answer that is no usable local file path.
std::optional<std::string> unusable(const fs::path& p) {
  if (p.empty()) return "no file was chosen";
  if (!p.is_absolute()) return fmt::format("{} is not a local file path", text::path_text(p));
  return std::nullopt;
}

// The extension rule of every save: the text after the last dot of the chosen name is kept only
// when it is exactly the expected extension; otherwise it is replaced, or the extension appended
// when there is no dot. A name that is only ".md" is thus a Markdown file already.
fs::path with_extension(fs::path p, std::string_view extension) {
  std::string name = p.filename().string();
  auto dot = name.rfind('.');
  if (dot != std::string::npos && std::string_view(name).substr(dot + 1) == extension) return p;
  name = (dot == std::string::npos ? name + "." : name.substr(0, dot + 1)) + std::string(extension);
  return p.replace_filename(name);
}

using DialogAnswer = Result<std::optional<fs::path>>;

// The dialog runs on the blocking pool; a failure of the task or of the dialog itself is worded
// by `failed` ("The save dialog failed: {}" or "Save dialog failed: {}").
Result<std::optional<fs::path>> ask_where(App& app, std::string_view title, const FileFilter& filter,
                                          std::string proposed, std::string_view failed) {
  auto shown = tasks::blocking([&] { return app.save_file(title, filter, proposed); });
  if (!shown) return fail(fmt::format(fmt::runtime(failed), shown.error()));
  if (!*shown) return fail(fmt::format(fmt::runtime(failed), shown->error()));
  std::optional<fs::path> chosen = **shown;
  if (!chosen) return std::optional<fs::path>{};
  if (auto why = unusable(*chosen)) return fail(fmt::format("Unusable save location: {}", *why));
  return chosen;
}

// A file the user made read-only is kept: renaming the new file over it would succeed.
Status refuse_read_only(const fs::path& target) {
  if (files::read_only(target))
    return fail(fmt::format("Could not save {}: the file is read-only", text::path_text(target)));
  return ok();
}

}  // namespace

Result<bool> replace_confirmed(App& app, const fs::path& target) {
  std::string name = text::path_text(target.filename());
  std::string folder = text::path_text(target.parent_path().filename());
  std::string message =
      fmt::format("A file named \u201c{}\u201d already exists in \u201c{}\u201d. Replacing it will overwrite its contents.",
                  name, folder);
  auto asked = tasks::blocking([&] { return app.ask("Replace the existing file?", message, "Replace", "Cancel"); });
  if (!asked) return fail(asked.error());
  if (!*asked) return fail(asked->error());
  return **asked;
}

namespace {

Result<std::optional<std::string>> write_chosen(App& app, const fs::path& chosen, std::string_view extension,
                                                std::string_view bytes) {
  fs::path target = with_extension(chosen, extension);
  std::error_code ec;
  const bool exists = fs::exists(target, ec);
  HX_CHECK(refuse_read_only(target));
  // A save replaces unasked only the file the user named in the dialog: the dialog confirmed the
  // name as typed, and the extension added afterwards may name another file.
  if (exists && target != chosen) {
    auto replace = replace_confirmed(app, target);
    if (!replace) return fail(fmt::format("Could not save {}: {}", text::path_text(target), replace.error()));
    // Declined: as if the dialog had been dismissed.
    if (!*replace) return std::optional<std::string>{};
  }
  Status written = files::replace_file(target, bytes);
  if (!written) return fail(fmt::format("Could not save {}: {}", text::path_text(target), written.error()));
  return std::optional<std::string>(text::path_text(target));
}

}  // namespace

Result<std::string> decode_image(std::string_view png_base64) {
  std::string_view data = png_base64;
  constexpr std::string_view marker = ";base64,";
  if (auto at = data.find(marker); at != std::string_view::npos) data.remove_prefix(at + marker.size());
  auto bytes = codec::base64_decode(data);
  if (!bytes) return fail(fmt::format("That image was not valid PNG data: {}", bytes.error()));
  return bytes;
}

Result<std::optional<std::string>> save_with_dialog(App& app, std::string_view contents, std::string_view suggested_name,
                                                    std::string_view filter_name, std::string_view extension,
                                                    std::string_view title) {
  std::string base(text::trim(suggested_name));
  if (base.empty()) base = "Sermon";
  FileFilter filter{std::string(filter_name), {std::string(extension)}};
  HX_TRY(auto chosen, ask_where(app, title, filter, base + "." + std::string(extension), "The save dialog failed: {}"));
  if (!chosen) return std::optional<std::string>{};
  return write_chosen(app, *chosen, extension, contents);
}

Result<std::optional<std::string>> save_project(App& app, std::string_view contents, std::string_view suggested_name) {
  return save_with_dialog(app, contents, suggested_name, "Homilux Project", "homilux", "Save Project");
}

Result<std::optional<std::string>> save_text(App& app, std::string_view contents, std::string_view suggested_name) {
  return save_with_dialog(app, contents, suggested_name, "Markdown", "md", "Save Blog Post");
}

// Far beyond any real project (its thumbnails and overlays are data URLs); only a wrong
// choice is bigger.
constexpr off_t kMaxProjectBytes = off_t{256} * 1024 * 1024;

Result<std::optional<OpenedProject>> open_project(App& app) {
  FileFilter filter{"Homilux Project", {"homilux"}};
  auto shown = tasks::blocking([&] { return app.open_file("Open Project", filter); });
  if (!shown) return fail(fmt::format("The open dialog failed: {}", shown.error()));
  if (!*shown) return fail(fmt::format("The open dialog failed: {}", shown->error()));
  std::optional<fs::path> chosen = **shown;
  if (!chosen) return std::optional<OpenedProject>{};
  if (auto why = unusable(*chosen)) return fail(fmt::format("Unusable file selection: {}", *why));

  std::string shown_path = text::path_text(*chosen);
  // Opened without waiting (a FIFO would otherwise hang the command) and checked before
  // reading: only a regular file of a sane size is read (/dev/zero would fill the memory).
  int fd = ::open(chosen->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("Could not read {}: {}", shown_path, files::error_text(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = errno;
    bool stated = err == 0 || S_ISDIR(st.st_mode) || st.st_mode != 0;
    ::close(fd);
    if (!stated) return fail(fmt::format("Could not read {}: {}", shown_path, files::error_text(err)));
    if (S_ISDIR(st.st_mode)) return fail(fmt::format("Could not read {}: {}", shown_path, files::error_text(EISDIR)));
    return fail(fmt::format("Could not read {}: {}", shown_path, files::kNotRegular));
  }
  if (st.st_size > kMaxProjectBytes) {
    ::close(fd);
    return fail(fmt::format("Could not read {}: the file is larger than {} MB, too large for a project", shown_path,
                            kMaxProjectBytes / (1024 * 1024)));
  }
  std::string contents;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      // A file on disk never has to be waited for: one that does (/proc/kmsg, a regular file to
      // fstat) is refused like a device, instead of being asked again for ever.
      if (err == EAGAIN || err == EWOULDBLOCK)
        return fail(fmt::format("Could not read {}: {}", shown_path, files::kNotRegular));
      return fail(fmt::format("Could not read {}: {}", shown_path, files::error_text(err)));
    }
    if (n == 0) break;
    contents.append(buf, static_cast<std::size_t>(n));
    // A file that grows while it is read stops at the limit too.
    if (contents.size() > static_cast<std::size_t>(kMaxProjectBytes)) {
      ::close(fd);
      return fail(fmt::format("Could not read {}: the file is larger than {} MB, too large for a project",
                              shown_path, kMaxProjectBytes / (1024 * 1024)));
    }
  }
  ::close(fd);
  if (!text::valid_utf8(contents))
    return fail(fmt::format("Could not read {}: the file is not valid UTF-8 text", shown_path));
  return std::optional<OpenedProject>(OpenedProject{shown_path, std::move(contents)});
}

Result<std::optional<std::string>> save_image(App& app, std::string_view png_base64, std::string_view suggested_name) {
  // Bad data is refused before the user is asked where to put it.
  HX_TRY(std::string bytes, decode_image(png_base64));
  FileFilter filter{"PNG Image", {"png"}};
  HX_TRY(auto chosen, ask_where(app, "Save Thumbnail", filter, std::string(suggested_name), "Save dialog failed: {}"));
  if (!chosen) return std::optional<std::string>{};
  return write_chosen(app, *chosen, "png", bytes);
}

Status write_file(const std::string& path, std::string_view contents, const std::optional<std::string>& png_base64) {
  std::string bytes;
  if (png_base64) {
    HX_TRY(bytes, decode_image(*png_base64));
  } else {
    bytes = std::string(contents);
  }
  // Never somewhere under whatever folder the application happened to start in.
  if (!fs::path(path).is_absolute()) return fail(fmt::format("Could not write {}: not a local file path", path));
  HX_CHECK(refuse_read_only(path));
  Status written = files::replace_name(fs::path(path), bytes);
  if (!written) return fail(fmt::format("Could not write {}: {}", path, written.error()));
  return ok();
}

}  // namespace hx::project
