#pragma once
// The file and private-payload entries of a native package, and which payload is meant.

#include <cstdint>
#include <optional>
#include <string>

#include "records/record.hpp"

namespace corvane::records {

enum class NativePayloadPurpose { viewer, support };

// A public member of a package with its length and SHA-256 digest.
struct NativeBundleFile {
  std::string path;
  std::string source_path;
  std::uint64_t size_bytes = 0;
  std::string sha256;
};

// One of the two encrypted members; `inner_encryption` is left out when none.
struct NativeEncryptedPayload {
  std::string path;
  NativePayloadPurpose purpose = NativePayloadPurpose::viewer;
  std::uint64_t size_bytes = 0;
  std::string sha256;
  std::string outer_encryption;
  std::optional<std::string> inner_encryption;
};

inline auto describe_enum(std::type_identity<NativePayloadPurpose>) {
  return enum_table<NativePayloadPurpose>({"viewer", "support"});
}

inline auto describe_record(std::type_identity<NativeBundleFile>) {
  using R = NativeBundleFile;
  return record<R>("NativeBundleFile", field("path", &R::path),
                   field("source_path", &R::source_path), field("size_bytes", &R::size_bytes),
                   field("sha256", &R::sha256));
}

inline auto describe_record(std::type_identity<NativeEncryptedPayload>) {
  using R = NativeEncryptedPayload;
  return record<R>("NativeEncryptedPayload", field("path", &R::path), field("purpose", &R::purpose),
                   field("size_bytes", &R::size_bytes), field("sha256", &R::sha256),
                   field("outer_encryption", &R::outer_encryption),
                   field("inner_encryption", &R::inner_encryption).defaulted().omit_when_absent());
}

}  // namespace corvane::records
