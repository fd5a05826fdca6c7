#pragma once
// The unit's import/export audit records ("sts/i/importExport/audit/…") list changes
// whose "payload" member may carry whole configuration texts, secrets included. Before
// such a record is cached or shown, every change payload that is structured text is
// replaced by "--"; plain words stay readable.

#include <string>
#include <string_view>

namespace corvane::sessions {

inline constexpr std::string_view k_audit_topic_prefix = "sts/i/importExport/audit/";

// "--" for an empty text, or one that begins with "{" or "[" once Unicode white space is
// trimmed from both ends; any other text unchanged.
std::string mask_change_payload(std::string_view text);

// The record with every change's string "payload" masked, written back as compact JSON
// with object members in ascending order of their names. The change entries are the
// objects of a top-level object's "changes" array, or of the "changes" array of each
// element of a top-level array. Text that is not JSON is answered unchanged; JSON that
// nests deeper than the record reader allows is answered as "--".
std::string mask_audit_payload(const std::string& payload);

}  // namespace corvane::sessions
