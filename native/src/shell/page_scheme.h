#pragma once
// The page's own scheme: the page files answered from the executable at homilux://app, under
// the policy that lets only the page's own scripts run.

#include <webkit2/webkit2.h>

namespace hx::shell {

inline constexpr const char* kPageScheme = "homilux";
inline constexpr const char* kPageOrigin = "homilux://app";
inline constexpr const char* kPageUrl = "homilux://app/index.html";

// Answers requests for kPageScheme in `context` with the page files.
void register_page_scheme(WebKitWebContext* context);

// The page's own address, alone or with a fragment (which stays within the same document).
bool is_page_address(const char* uri);

}  // namespace hx::shell
