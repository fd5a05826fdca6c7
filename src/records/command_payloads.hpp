#pragma once
// The payloads the front end sends to add devices, create groups and administer the users
// of a unit, and the sign-in answers written back. Payloads are only read, answers only
// written.

#include <optional>
#include <string>
#include <vector>

#include "records/record.hpp"

namespace corvane::records {

struct AddDevicePayload {
  std::string group_id;
  std::string name;
  std::string ip_address;
  std::optional<std::string> username;
  std::optional<std::string> password;
  bool operator==(const AddDevicePayload&) const = default;
};

struct AddDeviceOtrcPayload {
  std::string group_id;
  std::string name;
  std::string ip_address;
  std::string code;  // the one-time recovery code
  bool operator==(const AddDeviceOtrcPayload&) const = default;
};

// Spells its flag `isFavorite`, unlike the stored group.
struct CreateGroupPayload {
  std::string name;
  bool is_favorite = false;
  bool operator==(const CreateGroupPayload&) const = default;
};

struct CreateUserPayload {
  std::string username;
  std::string role;
  std::string first_name;
  std::string last_name;
  std::string password;  // the temporary password
  bool operator==(const CreateUserPayload&) const = default;
};

// A field that is none leaves that attribute unchanged.
struct UpdateUserPayload {
  std::string username;
  std::optional<std::string> new_username;
  std::optional<std::string> role;
  std::optional<std::string> password;
  std::optional<std::string> pin;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  bool operator==(const UpdateUserPayload&) const = default;
};

// A successful sign-in step: "ok" or "2fa_required". Absent values leave their keys out.
struct SignInResult {
  std::string status;
  std::optional<std::string> challenge_token;
  std::optional<std::string> username;
  std::optional<bool> otrc_bypassed;  // only ever present as true
  std::vector<std::string> roles;
  bool must_change_password = false;
  bool operator==(const SignInResult&) const = default;

  static SignInResult signed_in(std::string username, std::vector<std::string> roles,
                                bool must_change_password, bool otrc_bypassed = false);
  static SignInResult second_factor_required(std::string challenge_token);
};

// The rejection of an authentication command, sent as a parsed value (`to_value`).
struct AuthError {
  std::string code;  // an upper-case word such as "UNAUTHORIZED"
  std::string message;
  bool operator==(const AuthError&) const = default;
};

inline auto describe_record(std::type_identity<AddDevicePayload>) {
  using T = AddDevicePayload;
  return record<T>("AddDevicePayload", field("group_id", &T::group_id), field("name", &T::name),
                   field("ip_address", &T::ip_address), field("username", &T::username),
                   field("password", &T::password));
}

inline auto describe_record(std::type_identity<AddDeviceOtrcPayload>) {
  using T = AddDeviceOtrcPayload;
  return record<T>("AddDeviceOtrcPayload", field("group_id", &T::group_id), field("name", &T::name),
                   field("ip_address", &T::ip_address), field("code", &T::code));
}

inline auto describe_record(std::type_identity<CreateGroupPayload>) {
  using T = CreateGroupPayload;
  return record<T>("CreateGroupPayload", field("name", &T::name),
                   field("isFavorite", &T::is_favorite).defaulted());
}

inline auto describe_record(std::type_identity<CreateUserPayload>) {
  using T = CreateUserPayload;
  return record<T>("CreateUserPayload", field("username", &T::username), field("role", &T::role),
                   field("first_name", &T::first_name), field("last_name", &T::last_name),
                   field("password", &T::password));
}

inline auto describe_record(std::type_identity<UpdateUserPayload>) {
  using T = UpdateUserPayload;
  return record<T>("UpdateUserPayload", field("username", &T::username),
                   field("new_username", &T::new_username), field("role", &T::role),
                   field("password", &T::password), field("pin", &T::pin),
                   field("first_name", &T::first_name), field("last_name", &T::last_name));
}

inline auto describe_record(std::type_identity<SignInResult>) {
  using T = SignInResult;
  return record<T>("SignInResult", field("status", &T::status),
                   field("challengeToken", &T::challenge_token).omit_when_absent(),
                   field("username", &T::username).omit_when_absent(),
                   field("otrcBypassed", &T::otrc_bypassed).omit_when_absent(),
                   field("roles", &T::roles),
                   field("mustChangePassword", &T::must_change_password));
}

inline auto describe_record(std::type_identity<AuthError>) {
  return record<AuthError>("AuthError", field("code", &AuthError::code),
                           field("message", &AuthError::message));
}

}  // namespace corvane::records
