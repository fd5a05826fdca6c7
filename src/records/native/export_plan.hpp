/*
 * Declares the export plan as a plain struct with a field table beside it, from which the record
 * layer reads its JSON.
 */
#pragma once
// The plan of one native export as a trend server hands it out (read only).

#include <cstdint>
#include <string>
#include <vector>

#include "records/native/bundle_manifest.hpp"
#include "records/record.hpp"

namespace corvane::records {

struct NativeExportPlan {
  std::string format;
  // The initial 0 does not stand in for a missing key, as the field is not defaulted.
  std::uint16_t version = 0;
  std::string bundle_id;
  std::string created_at;
  std::string source_alias;
  NativeBundleCapabilities capabilities;
  NativeSupportRecipientBinding support_recipient;
  std::vector<AnonymousTopic> topics;
  std::vector<NativeBundleFile> files;
  std::vector<Manifest> manifests;
};

inline auto describe_record(std::type_identity<NativeExportPlan>) {
  using R = NativeExportPlan;
  // No field is optional or defaulted, so each key must be present; a plan without files still
  // needs an empty `files` list.
  return record<R>("NativeExportPlan", field("format", &R::format), field("version", &R::version),
                   field("bundle_id", &R::bundle_id), field("created_at", &R::created_at),
                   field("source_alias", &R::source_alias), field("capabilities", &R::capabilities),
                   field("support_recipient", &R::support_recipient), field("topics", &R::topics),
                   field("files", &R::files), field("manifests", &R::manifests));
}

}  // namespace corvane::records
