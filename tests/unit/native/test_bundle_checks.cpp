// The rules of the native format: plans, manifests, member names, passphrases and the
// texts an envelope may carry.

#include <gtest/gtest.h>
#include <functional>

#include "native/bundle_checks.hpp"
#include "native/bundle_envelope_checks.hpp"

namespace corvane::native {
namespace {

using records::NativeExportPlan;

// A plan that passes the whole check. Each case changes a copy of it, so a refusal can be traced
// to that change alone. Its parts depend on each other: topic 42 appears in the topic list, the
// alias, the file path, the day manifest and the chunk name.
NativeExportPlan valid_plan() {
  NativeExportPlan plan;
  plan.format = "corvane-native";
  plan.version = 2;
  plan.bundle_id = "bundle-1_A";
  plan.created_at = "2024-05-01T10:00:00Z";
  plan.source_alias = "Unit A";
  plan.capabilities = {true, false, true};
  // These digits have to be lower case, unlike the file digest below, which passes in upper case.
  plan.support_recipient = {1, "support-recipient-v1-" + std::string(64, 'f')};
  plan.topics = {{42, "T000042"}};
  plan.files = {{"public/data/2024-05-01/chunks/topic_042.bin.zst",
                 "2024-05-01/chunks/topic_042.bin.zst", 10, std::string(64, 'A')}};
  records::Manifest day;
  day.date = "2024-05-01";
  records::TopicManifest topic;
  topic.topic_id = 42;
  topic.mqtt_topic = "T000042";
  topic.name = "Data Point T000042";
  topic.value_type = "f32";
  records::ChunkManifest chunk;
  // Named without the .zst that the file entry carries; the plan is still valid. What has to match
  // is the topic number.
  chunk.file = "chunks/topic_042.bin";
  topic.chunks = {chunk};
  day.topics = {topic};
  plan.manifests = {day};
  return plan;
}

// An empty expected value means that the changed plan must still pass.
struct PlanCase {
  const char* name;
  std::function<void(NativeExportPlan&)> change;
  std::optional<NativeBundleError> expected;
};

// Checks which error is reported, not just that there is one. The passing cases mark the edges of
// the rules: a bundle id of 64 characters passes and one of 65 does not.
TEST(NativePlanCheck, FirstFailingRuleDecides) {
  using E = NativeBundleError;
  const std::vector<PlanCase> cases = {
      {"valid", [](auto&) {}, std::nullopt},
      {"version 3", [](auto& p) { p.version = 3; }, E::unsupported_format},
      {"format case",
       [](auto& p) {
         // Breaks two rules at once. The format error is the one expected, so the format has to be
         // checked before the bundle id.
         p.format = "Corvane-native";
         p.bundle_id = "";
       },
       E::unsupported_format},
      {"bundle id of 65", [](auto& p) { p.bundle_id = std::string(65, 'a'); }, E::missing_field},
      {"bundle id of 64", [](auto& p) { p.bundle_id = std::string(64, 'a'); }, std::nullopt},
      {"bundle id with dot", [](auto& p) { p.bundle_id = "a.b"; }, E::missing_field},
      {"blank created_at", [](auto& p) { p.created_at = " \t"; }, E::missing_field},
      {"blank alias", [](auto& p) { p.source_alias = ""; }, E::missing_field},
      {"no restricted support", [](auto& p) { p.capabilities.includes_restricted_support = false; },
       E::invalid_capabilities},
      {"key version 0", [](auto& p) { p.support_recipient.key_version = 0; },
       E::invalid_recipient_binding},
      {"upper-case key id",
       [](auto& p) {
         // Differs from the valid plan in the case of the digits alone.
         p.support_recipient.recipient_key_id = "support-recipient-v1-" + std::string(64, 'F');
       },
       E::invalid_recipient_binding},
      {"alias T42", [](auto& p) { p.topics[0].alias = "T42"; }, E::duplicate_topic},
      {"topic twice", [](auto& p) { p.topics.push_back(p.topics[0]); }, E::duplicate_topic},
      {"path twice", [](auto& p) { p.files.push_back(p.files[0]); }, E::invalid_file_entry},
      {"same source under two paths",
       [](auto& p) {
         // Both entries share a source path and only their package paths differ: the package path
         // has to be unique, the source path does not.
         p.files.push_back(p.files[0]);
         p.files[1].path = "public/data/2024-05-01/chunks/topic_042.bin";
       },
       std::nullopt},
      {"short digest", [](auto& p) { p.files[0].sha256 = "abc"; }, E::invalid_file_entry},
      {"path outside public", [](auto& p) { p.files[0].path = "public/other.json"; },
       E::invalid_file_entry},
      {"parent in source", [](auto& p) { p.files[0].source_path = "../2024-05-01/manifest.json"; },
       E::invalid_file_entry},
      {"bad day date", [](auto& p) { p.manifests[0].date = "2024-5-01"; }, E::invalid_public_topic},
      {"named day topic", [](auto& p) { p.manifests[0].topics[0].name = "Supply"; },
       E::invalid_public_topic},
      {"decimals", [](auto& p) { p.manifests[0].topics[0].decimals = 1; }, E::invalid_public_topic},
      {"unknown topic", [](auto& p) { p.manifests[0].topics[0].topic_id = 7; },
       E::invalid_public_topic},
      {"chunk of another topic",
       [](auto& p) { p.manifests[0].topics[0].chunks[0].file = "chunks/topic_043.bin"; },
       E::invalid_public_topic},
  };
  for (const auto& c : cases) {
    // A fresh plan for each case, so no change carries over into the next.
    auto plan = valid_plan();
    c.change(plan);
    auto checked = validate_export_plan(plan);
    if (!c.expected) {
      EXPECT_TRUE(checked) << c.name << ": " << describe(checked.error());
    } else {
      // Stops here on an unexpected pass, because the next line reads an error that would not
      // exist.
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error(), *c.expected) << c.name << ": " << describe(checked.error());
    }
  }
  EXPECT_EQ(describe(NativeBundleError::unsupported_format), "unsupported native bundle format");
}

TEST(NativePlanCheck, MemberNames) {
  // A topic number has at least three digits and has to fit 16 bits. So 001 and 65535 pass, while
  // 1, 65536 and 123456 fail. The date needs two digits for the month as well.
  const std::vector<std::pair<std::string, bool>> data_paths = {
      {"2024-05-01/chunks/topic_001.bin.zst", true},
      {"2024-05-01/chunks/topic_65535.bin", true},
      {"2024-05-01/manifest.json", true},
      {"2024-05-01/chunks/topic_1.bin", false},
      {"2024-05-01/chunks/topic_65536.bin", false},
      {"2024-05-01/chunks/topic_001.txt", false},
      {"2024-5-01/manifest.json", false},
      {"2024-05-01/chunks/topic_123456.bin", false},
  };
  for (const auto& [path, ok] : data_paths) EXPECT_EQ(parse_data_path(path), ok) << path;

  // A "." or an empty part within the path passes, but a leading "./" does not. A ".." is refused
  // wherever it stands, even in private/../x, which would stay inside the folder. A backslash
  // counts as a separator, and a drive letter makes a path absolute.
  const std::vector<std::pair<std::string, bool>> relative = {
      {"public/a", true},   {"public/./a", true}, {"a//b", true},          {"", false},
      {"/public/a", false}, {"\\public", false},  {"C:file", false},       {"./a", false},
      {"a/../b", false},    {"a\\..\\b", false},  {"private/../x", false},
  };
  for (const auto& [path, ok] : relative) EXPECT_EQ(validate_relative_path(path), ok) << path;
  EXPECT_EQ(parse_chunk_file_name("chunks/topic_042.bin.gz"), std::optional<std::uint16_t>(42));
}

TEST(NativePassphrase, CountsCharactersNotBytes) {
  // Eleven letters and a space make twelve: the space at the end counts and is not trimmed.
  EXPECT_TRUE(check_passphrase_length(std::string(11, 'a') + " ", "package"));
  const auto short_one = check_passphrase_length(std::string(11, 'a'), "package");
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error(), "package passphrase must contain at least 12 characters");
  std::string multi;
  for (int i = 0; i < 11; ++i) multi += "\xC3\xA9";  // é: 22 bytes, 11 characters
  // At 22 bytes this would pass a limit counted in bytes; as 11 characters it has to fail. One
  // more é makes twelve, and the next line passes.
  EXPECT_FALSE(check_passphrase_length(multi, "package"));
  EXPECT_TRUE(check_passphrase_length(multi + "\xC3\xA9", "package"));
}

TEST(NativeEnvelopeChecks, DisplayTexts) {
  // Texts shaped like a network address are refused, also with a plus sign, leading zeros or mixed
  // separators. Near misses pass: 256 is too large for an address part, 1.2.3 has three parts, and
  // five pairs are one short of a hardware address. Slashes, blank texts and control characters
  // are refused too.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Room 12", true},
      {"10.0.0.1", false},
      {"+1.2.3.4", false},
      {"001.002.003.004", false},
      {"AA:bb-CC:dd:EE:ff", false},
      {"a/b", false},
      {"a\\b", false},
      {"10.0.0.256", true},
      {"1.2.3", true},
      {"AA:BB:CC:DD:EE", true},
      {"   ", false},
      {"tab\there", false},
      {"\xC2\x85", false},  // U+0085, a C1 control
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(is_safe_display_text(text, 200), ok) << text;
  EXPECT_FALSE(is_safe_display_text(std::string(201, 'x'), 200));
  // The looser rule accepts a missing text and slashes. Spaces at the ends do not count towards
  // the limit: " a/b " has five characters but passes a limit of 3, while "abcd" fails it.
  EXPECT_TRUE(is_printable_text(std::nullopt, 5));
  EXPECT_TRUE(is_printable_text(std::string(" a/b "), 3));
  EXPECT_FALSE(is_printable_text(std::string("abcd"), 3));
}

TEST(NativeEnvelopeChecks, HeaderTrailerAndCounts) {
  records::NativeEnvelopeHeader header;
  header.format = "corvane-native";
  header.version = 2;
  header.bundle_id = "b";
  header.provenance = {"2024", "Unit"};
  header.expected_counts.topics = 1;
  EXPECT_TRUE(check_envelope_header(header, records::NativePayloadPurpose::viewer));
  // A copy, because the unchanged header is still needed for the trailer checks below.
  auto restricted = header;
  restricted.expected_counts.operations = 1;
  EXPECT_EQ(check_envelope_header(restricted, records::NativePayloadPurpose::viewer).error(),
            "viewer envelope declares restricted support records");
  // The header that passed as viewer fails as support, so the purpose asked for has to match the
  // header's own.
  EXPECT_EQ(check_envelope_header(header, records::NativePayloadPurpose::support).error(),
            "invalid native envelope header");

  records::NativeEnvelopeCounts counted;
  // Kind 0 counts a topic: the total becomes one topic, which is what the header expects, so the
  // trailer check passes.
  ASSERT_TRUE(count_envelope_record(counted, 0));
  records::NativeEnvelopeTrailer trailer{"b", records::NativePayloadPurpose::viewer, counted};
  EXPECT_TRUE(check_envelope_trailer(header, counted, trailer));
  // Counts that match the header but not what was read.
  EXPECT_EQ(check_envelope_trailer(header, {}, trailer).error(),
            "native envelope trailer does not match its header or records");
  // At the largest 64-bit value one more alarm, kind 1, would wrap to 0, so the count has to
  // report an error instead.
  counted.alarms = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(count_envelope_record(counted, 1).error(), "native envelope record count overflow");

  // The two entries are identical, and the repeated id is still refused.
  EXPECT_EQ(check_topic_registry({{1, "T000001"}, {1, "T000001"}}).error(),
            "public topic registry contains duplicate topic IDs");
  const TopicRegistry registry = {{1, "T000001"}};
  records::NativeViewerAlarm alarm;
  // Sequence numbers start at 1, so 0 is refused while the rest of the alarm is in order.
  alarm.sequence = 0;
  alarm.label = "Alarm";
  EXPECT_FALSE(check_viewer_alarm(alarm, registry, true));
  alarm.sequence = 3;
  EXPECT_TRUE(check_viewer_alarm(alarm, registry, true));
  // The same alarm that just passed; the last argument alone turns it into a refusal.
  EXPECT_FALSE(check_viewer_alarm(alarm, registry, false));
  // Well formed, but not in the registry, which holds T000001 alone.
  alarm.topic_alias = "T000002";
  EXPECT_EQ(check_viewer_alarm(alarm, registry, true).error(),
            "viewer envelope contains invalid alarm metadata");
}

}  // namespace
}  // namespace corvane::native
