/*
 * Builds both sign-in answers from a default record, so optional values a step leaves unset stay
 * absent.
 */
#include "records/command_payloads.hpp"

namespace corvane::records {

SignInResult SignInResult::signed_in(std::string username, std::vector<std::string> roles,
                                     bool must_change_password, bool otrc_bypassed) {
  SignInResult r;
  r.status = "ok";
  r.username = std::move(username);
  if (otrc_bypassed) r.otrc_bypassed = true;  // never written as false
  r.roles = std::move(roles);
  r.must_change_password = must_change_password;
  return r;
}

// `roles` and `mustChangePassword` are not omitted when unset, so this answer still writes an
// empty list and false.
SignInResult SignInResult::second_factor_required(std::string challenge_token) {
  SignInResult r;
  r.status = "2fa_required";
  r.challenge_token = std::move(challenge_token);
  return r;
}

}  // namespace corvane::records
