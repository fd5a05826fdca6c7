// The Secret Service backend of the credential store, through libsecret.

#include <libsecret/secret.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "groups/credential_store.hpp"

namespace corvane::groups {

namespace {

// unique_ptr does not call a deleter for a null pointer, so calls that report no error need no
// check here.
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// secret_password_free clears the text before releasing it, which a plain g_free would not do.
struct SecretFree {
  void operator()(gchar* s) const { secret_password_free(s); }
};
using SecretPtr = std::unique_ptr<gchar, SecretFree>;

struct GObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};

// The schema name and both attributes decide which stored items match; changing them would leave
// existing entries unfound. The entry with the null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema s = {"com.corvane.korbethimal.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// The fallback serves calls that fail without setting a GError, such as a store call that only
// returns false.
std::string error_text(const ErrorPtr& error) {
  return error && error->message ? std::string(error->message) : std::string("unknown error");
}

// Errors of the D-Bus connection or of a missing service: the store cannot be used.
bool is_unavailable(const ErrorPtr& error) {
  return error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR);
}

}  // namespace

// Tests the service by opening a session with it, not just by looking for a bus. `why` may be null
// and is written only on failure.
bool SecretServiceStore::available(std::string* why) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0') {
    if (why != nullptr) *why = "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
    return false;
  }
  GError* raw = nullptr;
  std::unique_ptr<SecretService, GObjectUnref> service(
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
  ErrorPtr error(raw);
  if (service != nullptr && !error) return true;
  if (why != nullptr) *why = error_text(error);
  return false;
}

// The search names no attributes, so any item of this schema counts. It does not ask to unlock
// items or to load their secrets.
CredentialResult<bool> SecretServiceStore::has_entries() {
  GError* raw = nullptr;
  GList* found = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &raw, nullptr);
  ErrorPtr error(raw);
  const bool any = found != nullptr;
  // The list and its references belong to the caller. They are released before the error check so
  // that both ways out free them, which is why `any` is taken first.
  g_list_free_full(found, g_object_unref);
  if (error) return Err(CredentialError{is_unavailable(error), error_text(error)});
  return any;
}

CredentialResult<std::optional<crypto::SecureBytes>> SecretServiceStore::read(
    std::string_view service, std::string_view account) {
  // The views need not end in a zero byte, but libsecret reads C strings.
  const std::string s(service);
  const std::string a(account);
  GError* raw = nullptr;
  SecretPtr secret(secret_password_lookup_sync(schema(), nullptr, &raw, "service", s.c_str(),
                                               "account", a.c_str(), nullptr));
  // Takes ownership only after the call has had its chance to set `raw`; wrapped earlier, it would
  // hold null and the error would leak.
  ErrorPtr error(raw);
  if (error) return Err(CredentialError{is_unavailable(error), error_text(error)});
  // Null without an error means that no item matches, which is a valid empty result and not a
  // failure.
  if (!secret) return std::optional<crypto::SecureBytes>();
  return std::optional<crypto::SecureBytes>(
      crypto::SecureBytes::from_text(std::string_view(secret.get(), std::strlen(secret.get()))));
}

// An item with the same service and account is replaced in the default collection, so writing
// twice leaves one entry.
CredentialResult<bool> SecretServiceStore::write(std::string_view service, std::string_view account,
                                                 crypto::ByteView secret) {
  const std::string s(service);
  const std::string a(account);
  // libsecret takes a terminated text; the copy wipes itself.
  crypto::SecureBytes text(secret);
  // A three-byte secret becomes four bytes here. libsecret stops at the first zero, so the secret
  // itself must contain none.
  text.append(crypto::ByteView(reinterpret_cast<const std::uint8_t*>("\0"), 1));
  // The label is for people browsing the keyring; lookups go by the attributes.
  const std::string label = s + " (" + a + ")";
  GError* raw = nullptr;
  const gboolean ok =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                 reinterpret_cast<const gchar*>(text.data()), nullptr, &raw,
                                 "service", s.c_str(), "account", a.c_str(), nullptr);
  ErrorPtr error(raw);
  if (!ok || error) return Err(CredentialError{is_unavailable(error), error_text(error)});
  return true;
}

}  // namespace corvane::groups
