// The credential store item of the application (libsecret).
#include "shell/secrets.h"

#include <libsecret/secret.h>

namespace hx::shell {

namespace {

// One item, named after the application's identifier.
const SecretSchema* schema() {
  // Built once on first use. The schema has one string attribute, "account", and the nullptr-named
  // entry ends the attribute list; the trailing zeros and nulls fill the struct's remaining
  // fields.
  static const SecretSchema s = {
      "org.homilux.Homilux.GeminiKey",
      SECRET_SCHEMA_NONE,
      {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// The one attribute value that lookup, store and clear all use, so all three address the same
// item.
constexpr const char* kAccount = "gemini-api-key";

// Takes ownership of the error and frees it. A null error gives "unknown error", which covers a
// store that reports failure without setting one.
std::string take_error(GError* error) {
  std::string msg = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return msg;
}

}  // namespace

Result<std::optional<std::string>> secret_lookup() {
  GError* error = nullptr;
  gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "account", kAccount, nullptr);
  if (error) return fail(take_error(error));
  // No error and no value means no item is stored yet.
  if (!value) return std::optional<std::string>{};
  // The value is copied before secret_password_free releases libsecret's copy.
  std::string out(value);
  secret_password_free(value);
  return std::optional<std::string>(std::move(out));
}

Status secret_store(std::string_view value) {
  GError* error = nullptr;
  std::string v(value);
  // The item is stored in the default collection under this label. Storing again with the same
  // attribute replaces the item's secret.
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Homilux Gemini API key",
                                           v.c_str(), nullptr, &error, "account", kAccount, nullptr);
  if (!ok || error) return fail(take_error(error));
  return hx::ok();
}

Result<bool> secret_clear() {
  GError* error = nullptr;
  gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "account", kAccount, nullptr);
  if (error) return fail(take_error(error));
  // FALSE with no error means there was no item to remove.
  return removed != FALSE;
}

}  // namespace hx::shell
