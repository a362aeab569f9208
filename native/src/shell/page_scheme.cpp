// The page's own scheme: the page files answered from the executable, under the page's policy.
#include "shell/page_scheme.h"

#include <cstring>
#include <string>

#include "shell/page_files.h"

namespace hx::shell {

namespace {

// Only the page's own scripts run in it (and its workers, made from blobs): no javascript:
// address, whether a link, a dropped address or one set by a script, no inline script, and no
// text compiled into script (eval, new Function, a timer given text). The page needs none of
// them, and neither do WebDriver's scripts.
constexpr const char* kPagePolicy = "script-src 'self'; worker-src blob:";

void answer_page_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto respond = [&](int status, const char* reason, std::string bytes, const std::string& type) {
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // Also as a header, so the page's fetch() sees it.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    soup_message_headers_replace(headers, "Content-Security-Policy", kPagePolicy);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
  };
  const std::string prefix = std::string(kPageOrigin) + "/";
  if (!uri || std::strncmp(uri, prefix.c_str(), prefix.size()) != 0 || !path) {
    respond(404, "Not Found", "Not found", "text/plain");
    return;
  }
  auto file = page_file(path);
  if (!file) {
    respond(500, "Internal Server Error", file.error(), "text/plain");
  } else if (!*file) {
    respond(404, "Not Found", "Not found", "text/plain");
  } else {
    respond(200, "OK", std::move((*file)->bytes), (*file)->content_type);
  }
}

}  // namespace

void register_page_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kPageScheme, answer_page_request, nullptr, nullptr);
}

bool is_page_address(const char* uri) {
  if (!uri) return false;
  const std::size_t n = std::strlen(kPageUrl);
  return std::strncmp(uri, kPageUrl, n) == 0 && (uri[n] == '\0' || uri[n] == '#');
}

}  // namespace hx::shell
