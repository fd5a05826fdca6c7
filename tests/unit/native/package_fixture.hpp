/*
 * Writes native bundle files to disk from field values that a test may change first. The line
 * helpers of PackageParts make a viewer envelope whose counts, aliases and bundle id come from the
 * same fields, and write() compresses it, encrypts it and describes the result in the manifest.
 * Content overrides act before sizes and digests are taken, so the manifest still fits them, while
 * the manifest tweak, the left-out members and the extra members act afterwards and make the
 * package disagree with itself. The string sink and source stand in for files in streaming calls,
 * and patch_file() changes a finished package.
 */
#pragma once
// Small native packages for tests: a viewer envelope built from records, compressed and
// protected under a passphrase, a support payload of any bytes, and the ZIP laid out as
// the export writes it. Each piece can be swapped or damaged before the package is
// written, so one fixture shows each fault.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zstd.h>
#include <nlohmann/json.hpp>

#include "core/crypto/sha256.hpp"
#include "core/hex.hpp"
#include "native/bundle_checks.hpp"
#include "native/package_zip_writer.hpp"
#include "native/protected_age.hpp"
#include "records/native/bundle_manifest.hpp"
#include "records/record.hpp"

namespace corvane::native::testing {

using nlohmann::json;

inline std::string digest_of(std::string_view bytes) {
  return hex_encode(crypto::sha256(crypto::as_bytes(bytes)));
}

// The view points into the string, so the string has to outlive it.
inline crypto::ByteView view_of(const std::string& bytes) { return crypto::as_bytes(bytes); }

// Reads in binary mode, so no newline is translated and digests stay comparable. A file that
// cannot be opened reads as an empty string.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string zstd_compress(const std::string& text) {
  // The bound is the largest size that the compressed form of this input can take, so the output
  // cannot run out of room; the string is then cut to the bytes really written.
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
  out.resize(n);
  return out;
}

// Appends each write to one string, so the result does not depend on how the writer splits its
// output.
class StringSink : public ByteSink {
 public:
  Status write(crypto::ByteView bytes) override {
    data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
  }
  std::string data;
};

class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string bytes) : data(std::move(bytes)) {}
  Result<std::size_t> read(crypto::MutableByteView buffer) override {
    // The position never passes the end, so the subtraction cannot wrap. Ten bytes read through a
    // buffer of four come as 4, 4, 2 and then 0, which tells the reader that nothing is left.
    const std::size_t n = std::min(buffer.size(), data.size() - at);
    std::memcpy(buffer.data(), data.data() + at, n);
    at += n;
    return n;
  }
  std::string data;
  std::size_t at = 0;
};

// The age form of `plaintext` under `passphrase`, work factor 2^log_n.
// Written in one call, or in calls of `piece` bytes.
inline std::string age_encrypt(const std::string& plaintext, const std::string& passphrase,
                               int log_n = 10, std::size_t piece = 0) {
  // The age format stretches a passphrase with scrypt. The default of 10 means a cost of 1024,
  // which keeps tests that build many packages quick.
  auto encryptor = AgeEncryptor::with_passphrase(passphrase, log_n);
  EXPECT_TRUE(encryptor) << encryptor.error();
  StringSink sink;
  auto stream = encryptor->begin(sink);
  EXPECT_TRUE(stream);
  const std::size_t step = piece == 0 ? std::max<std::size_t>(plaintext.size(), 1) : piece;
  // Ten bytes with a piece of 4 go out as 4, 4 and 2; a piece of 0 sends everything in one call.
  // An empty plaintext makes no write at all and goes straight to finish().
  for (std::size_t at = 0; at < plaintext.size(); at += step) {
    EXPECT_TRUE(
        (*stream)->write(view_of(plaintext).subspan(at, std::min(step, plaintext.size() - at))));
  }
  // Has to come before sink.data is read: age marks the last chunk of its stream, and without that
  // mark the text counts as truncated.
  EXPECT_TRUE((*stream)->finish());
  return sink.data;
}

// One record is one line. dump() without an indent adds no line breaks and escapes those inside
// strings, so the newline added here is the sole separator.
inline std::string envelope_line(const std::string& kind, const json& data) {
  return json{{"record", kind}, {"data", data}}.dump() + "\n";
}

// The kinds that the standard envelope does not hold stay at 0. A viewer envelope that declares
// operations, for one, is refused as carrying restricted support records.
inline json counts_json(std::uint64_t topics, std::uint64_t alarms, std::uint64_t audits) {
  return {{"topics", topics},  {"alarms", alarms}, {"audits", audits}, {"snapshots", 0},
          {"trend_status", 0}, {"operations", 0},  {"invalid_data", 0}};
}

// A package: two topics, one alarm and one audit, a chunk file and a day manifest.
struct PackageParts {
  std::string bundle_id = "bundle_01";
  std::string created_at = "2024-05-01T10:00:00Z";
  std::string source_alias = "Unit A";
  std::string passphrase = "correct horse battery";
  // Sets the manifest's capability and nothing more: the standard envelope holds an audit line
  // either way, so a package without audits also needs its own envelope_text.
  bool includes_audit_history = true;
  // Source of the topic lines, the aliases, the topic count, the registry and the day manifest. It
  // must not be empty when the standard envelope is built, because the alarm uses the first id and
  // the audit the last.
  std::vector<std::uint16_t> topic_ids = {7, 42};
  // Extra lines of the envelope body, after the standard ones.
  std::string envelope_text;  // when not empty, the whole decompressed envelope
  // Stored and hashed as plain bytes; nothing here encrypts or parses it.
  std::string support = "support payload bytes (already sealed for the support key)";
  // When not empty, these take the place of the default chunk and day manifest. The topic registry
  // is added in both cases.
  std::map<std::string, std::string> public_files;  // member name -> bytes
  // Written after the manifest member and not listed in it, which gives a package with undeclared
  // members.
  std::vector<std::pair<std::string, std::string>> extra_members;
  // Compared with the name of every member, the payloads and the manifest included. The manifest
  // still lists a public file left out this way.
  std::vector<std::string> leave_out;  // members not written
  std::string viewer_payload;          // when not empty, replaces the age file
  std::string manifest_text;           // when not empty, replaces the manifest
  // Runs when sizes and digests are already filled in, so it can make them wrong. With
  // manifest_text set it no longer affects the package, but the returned manifest still shows the
  // change.
  std::function<void(records::NativeBundleManifest&)> tweak_manifest;  // before it is written

  // The topic count follows topic_ids, while the other two are arguments. header_line(2) above a
  // single alarm line makes a header that promises more than the envelope holds.
  std::string header_line(std::uint64_t alarms = 1, std::uint64_t audits = 1) const {
    return envelope_line(
        "header", {{"format", "corvane-native"},
                   {"version", 2},
                   {"bundle_id", bundle_id},
                   {"purpose", "viewer"},
                   {"provenance", {{"created_at", created_at}, {"source_alias", source_alias}}},
                   {"expected_counts", counts_json(topic_ids.size(), alarms, audits)}});
  }
  // Without a name the id is appended, so topic 7 is shown as "Supply Temp 7" and names stay
  // distinct.
  std::string topic_line(std::uint16_t id, const std::string& name = "") const {
    return envelope_line(
        "topic", {{"topic_id", id},
                  {"alias", anonymous_alias(id)},
                  {"viewer_name", name.empty() ? "Supply Temp " + std::to_string(id) : name},
                  {"unit", "degC"},
                  {"value_type", "f32"},
                  {"category", "Sensors"},
                  {"decimals", 1}});
  }
  // Refers to the first topic and the audit line to the last, so the default ids link the alarm to
  // 7 and the audit to 42.
  std::string alarm_line(std::uint64_t sequence = 1) const {
    return envelope_line("alarm", {{"sequence", sequence},
                                   {"timestamp_epoch_ms", 1714557600000},
                                   {"state", "raised"},
                                   {"level", "warning"},
                                   {"label", "High supply temperature"},
                                   {"topic_alias", anonymous_alias(topic_ids.front())},
                                   {"description", "Above 30 degC"}});
  }
  std::string audit_line(std::uint64_t sequence = 1) const {
    return envelope_line("audit", {{"sequence", sequence},
                                   {"timestamp_epoch_ms", 1714557700000},
                                   {"actor_display", "Technician"},
                                   {"actor_rank", "Admin"},
                                   {"action", "configuration_changed"},
                                   {"target_alias", anonymous_alias(topic_ids.back())},
                                   {"action_label", "Setpoint changed"},
                                   {"change", "21 -> 22"},
                                   {"client", "console"},
                                   {"client_address", "loopback"}});
  }
  // Takes its own counts, so a test can make the trailer disagree with the header, with the
  // records or with both.
  std::string trailer_line(std::uint64_t alarms = 1, std::uint64_t audits = 1) const {
    return envelope_line("trailer", {{"bundle_id", bundle_id},
                                     {"purpose", "viewer"},
                                     {"counts", counts_json(topic_ids.size(), alarms, audits)}});
  }
  // Header first, trailer last, and the topics ahead of the alarm and audit that name them by
  // alias.
  std::string standard_envelope() const {
    std::string text = header_line();
    for (auto id : topic_ids) text += topic_line(id);
    return text + alarm_line() + audit_line() + trailer_line();
  }

  std::vector<records::AnonymousTopic> topics() const {
    std::vector<records::AnonymousTopic> list;
    for (auto id : topic_ids) list.push_back({id, anonymous_alias(id)});
    return list;
  }

  // Holds just what a public day manifest may show: the plan check refuses a topic name other than
  // "Data Point" plus the alias, and refuses decimals, so the descriptive fields are null.
  std::string day_manifest() const {
    json topics_json = json::array();
    for (auto id : topic_ids) {
      topics_json.push_back({{"topic_id", id},
                             {"mqtt_topic", anonymous_alias(id)},
                             {"name", "Data Point " + anonymous_alias(id)},
                             {"unit", nullptr},
                             {"value_type", "f32"},
                             {"category", nullptr},
                             {"decimals", nullptr},
                             {"topic_json_key", nullptr},
                             {"cov_threshold", 0},
                             {"records", 1},
                             {"min", nullptr},
                             {"max", nullptr},
                             {"chunks", json::array()}});
    }
    return json{{"format", "corvane-trend"}, {"version", 1},
                {"date", "2024-05-01"},      {"created_at", created_at},
                {"updated_at", created_at},  {"start_epoch_ms", nullptr},
                {"end_epoch_ms", nullptr},   {"topics", topics_json}}
        .dump(2);
  }

  // Writes the package; answers the manifest it wrote.
  records::NativeBundleManifest write(const std::filesystem::path& path) const {
    auto files = public_files;
    if (files.empty()) {
      files["public/data/2024-05-01/chunks/topic_007.bin.zst"] =
          std::string("\x01\x02\x03chunk", 8);
      files["public/data/2024-05-01/manifest.json"] = day_manifest();
    }
    // Assigned last, so it replaces an entry of that name in public_files. The map also sorts by
    // name, which fixes the order of the public members.
    files[std::string(k_topic_registry_member)] = records::write_topic_registry(topics());
    // viewer_payload wins over envelope_text, which wins over the standard envelope. The text is
    // compressed before encryption, since encrypted bytes hardly compress.
    const std::string viewer =
        viewer_payload.empty()
            ? age_encrypt(
                  zstd_compress(envelope_text.empty() ? standard_envelope() : envelope_text),
                  passphrase)
            : viewer_payload;
    // The last capability has to be true and the key id has to end in 64 lower-case hex digits, or
    // the bundle check refuses the manifest.
    auto manifest = records::create_native_bundle_manifest(
        bundle_id, created_at, source_alias, {true, includes_audit_history, true},
        {1, "support-recipient-v1-" + std::string(64, 'a')});
    manifest.topics = topics();
    for (const auto& [name, bytes] : files) {
      manifest.files.push_back({name, name, bytes.size(), digest_of(bytes)});
    }
    // Size and digest describe the encrypted payload as stored in the ZIP, not the envelope inside
    // it.
    manifest.viewer_payload.size_bytes = viewer.size();
    manifest.viewer_payload.sha256 = digest_of(viewer);
    manifest.support_payload.size_bytes = support.size();
    manifest.support_payload.sha256 = digest_of(support);

    if (tweak_manifest) tweak_manifest(manifest);
    // A list rather than a map, so that an extra member can repeat a name and the order stays
    // public files, viewer, support, manifest, extras.
    std::vector<std::pair<std::string, std::string>> members(files.begin(), files.end());
    members.emplace_back(k_viewer_payload_member, viewer);
    members.emplace_back(k_support_payload_member, support);
    members.emplace_back(k_bundle_manifest_member,
                         manifest_text.empty() ? records::to_indented(manifest) : manifest_text);
    members.insert(members.end(), extra_members.begin(), extra_members.end());
    auto writer = PackageZipWriter::create(path);
    EXPECT_TRUE(writer) << writer.error();
    for (const auto& [name, bytes] : members) {
      // Filtered here, after the manifest was made, so a missing public file is still declared
      // there.
      if (std::find(leave_out.begin(), leave_out.end(), name) != leave_out.end()) continue;
      auto added = writer->add_member(name, view_of(bytes));
      EXPECT_TRUE(added) << added.error();
    }
    // A ZIP keeps its directory at the end, so the package can be opened only after this call.
    auto finished = writer->finish();
    EXPECT_TRUE(finished) << finished.error();
    // The manifest with its tweak applied, even when manifest_text was written in its place.
    return manifest;
  }
};

// Replaces every occurrence of `from` by `to` (same length) in the file: how a test makes
// two members share a name, which the writer itself refuses.
inline void patch_file(const std::filesystem::path& path, const std::string& from,
                       const std::string& to) {
  // A different length would shift the bytes behind it and break the offsets and name lengths held
  // in the ZIP.
  ASSERT_EQ(from.size(), to.size());
  std::string bytes = read_file(path);
  // A ZIP stores a member's name in its local header and again in its directory, so each
  // occurrence has to change for the two to agree.
  for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1)) {
    bytes.replace(at, from.size(), to);
  }
  write_file(path, bytes);
}

}  // namespace corvane::native::testing
