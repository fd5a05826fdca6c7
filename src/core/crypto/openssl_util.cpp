/*
 * Turns the oldest queued OpenSSL error into text, falling back to the formatted code when it has
 * no reason string.
 */
#include "core/crypto/openssl_util.hpp"

#include <openssl/err.h>

namespace corvane::crypto::detail {

std::string take_openssl_error() {
  // Must come before the clearing, which would discard this entry too.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  if (const char* reason = ERR_reason_error_string(code)) return reason;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace corvane::crypto::detail
