// Reading the viewer envelope from its decompressed stream: the order of records, the
// checks against the manifest, header and trailer, and the authenticated end.

#include <gtest/gtest.h>

#include "native/package_viewer_envelope.hpp"
#include "unit/native/package_fixture.hpp"

namespace corvane::native {
namespace {

using testing::PackageParts;

// Builds the manifest from the same parts that produce the envelope lines, so the two agree unless
// a test changes one of them. The topics are filled in afterwards because the create call is not
// given them.
records::NativeBundleManifest manifest_of(const PackageParts& parts) {
  auto m = records::create_native_bundle_manifest(parts.bundle_id, parts.created_at,
                                                  parts.source_alias, {true, true, true}, {});
  m.topics = parts.topics();
  return m;
}

// The manifest comes from default PackageParts, whatever the text holds, so a caller must build
// its lines from default parts too unless it wants a mismatch.
Result<records::NativeEnvelopeCounts> read(const std::string& compressed,
                                           ViewerEnvelopeRecords& out) {
  testing::StringSource source(compressed);
  return read_viewer_envelope(source, manifest_of(PackageParts{}), out);
}

TEST(ViewerEnvelope, InterleavedRecordsAreKeptInOrder) {
  PackageParts p;
  // The two numbers given to the header and trailer are the alarm and audit counts, here 2 and 1.
  // Topics 42 and 7 and alarms 5 and 3 come in falling order, so a reader that sorted them would
  // fail the checks below. The text is later split at byte 100 without regard to line ends, so a
  // record may span two frames.
  const std::string text = p.header_line(2, 1) + p.alarm_line(5) + p.topic_line(42) +
                           p.audit_line(5) + p.topic_line(7) + p.alarm_line(3) +
                           p.trailer_line(2, 1);
  ViewerEnvelopeRecords out;
  // Two frames back to back read as one stream.
  auto counts = read(
      testing::zstd_compress(text.substr(0, 100)) + testing::zstd_compress(text.substr(100)), out);
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->topics, 2u);
  EXPECT_EQ(counts->alarms, 2u);
  EXPECT_EQ(counts->audits, 1u);
  ASSERT_EQ(out.topics.size(), 2u);
  EXPECT_EQ(out.topics[0].topic_id, 42);
  ASSERT_EQ(out.alarms.size(), 2u);
  EXPECT_EQ(out.alarms[0].sequence, 5u);
  EXPECT_EQ(out.alarms[1].sequence, 3u);
}

TEST(ViewerEnvelope, FaultsAreRefusedWithTheirText) {
  PackageParts p;
  const std::string body = p.topic_line(7) + p.topic_line(42) + p.alarm_line() + p.audit_line();
  const std::string good = p.header_line() + body + p.trailer_line();
  // Gives a valid header with one value changed. The key is a JSON pointer below "data", such as
  // "/expected_counts/topics". The newline has to be added back because dump writes none and a
  // record without one is refused.
  auto with_header = [&](const std::string& key, const nlohmann::json& value) {
    auto header = nlohmann::json::parse(p.header_line());
    header["data"][nlohmann::json::json_pointer(key)] = value;
    return header.dump() + "\n";
  };
  // Each pair is an envelope text and a part of the error it must give. Most texts stop at the
  // record at fault, so no later check can answer in its place. The added "\n" makes an empty
  // record, and "\r\n" is no accepted line end.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "viewer envelope is empty"},
      {p.topic_line(7), "viewer envelope does not begin with a header"},
      {p.header_line() + body, "viewer envelope has no trailer"},
      {p.header_line() + p.header_line(), "viewer envelope contains a duplicate header"},
      {good + p.alarm_line(9), "viewer envelope contains records after its trailer"},
      {good + "\n", "native envelope contains an unterminated or empty record"},
      {good.substr(0, good.size() - 1), "native envelope contains an unterminated or empty record"},
      {p.header_line().substr(0, p.header_line().size() - 1) + "\r\n",
       "native envelope contains an unterminated or empty record"},
      {"   \n", "parse viewer envelope record: "},
      {with_header("/expected_counts/topics", 3), "viewer envelope topic count does not match"},
      {with_header("/expected_counts/snapshots", 1),
       "viewer envelope declares restricted support records"},
      {with_header("/provenance/source_alias", "Unit B"),
       "native envelope does not match the package manifest"},
      {p.header_line() + p.topic_line(7) + p.topic_line(7),
       "viewer envelope contains invalid topic metadata"},
      {p.header_line() + p.topic_line(7, "192.168.1.20"),
       "viewer envelope contains invalid topic metadata"},
      {p.header_line() + p.alarm_line(2) + p.alarm_line(2),
       "viewer envelope contains invalid alarm metadata"},
      {p.header_line() + p.topic_line(7) + p.alarm_line() + p.audit_line() + p.trailer_line(),
       "native envelope trailer does not match its header or records"},
      {p.header_line(1, 1) + p.topic_line(7) + p.alarm_line() + p.audit_line() +
           p.trailer_line(1, 1),
       "native envelope trailer does not match"},
  };
  for (const auto& [text, expected] : cases) {
    ViewerEnvelopeRecords out;
    auto counts = read(testing::zstd_compress(text), out);
    ASSERT_FALSE(counts) << expected;
    // Looks for the text anywhere in the error, since some entries, such as the parse fault, give
    // only its fixed beginning.
    EXPECT_NE(counts.error().find(expected), std::string::npos)
        << expected << " / " << counts.error();
  }
  // An unknown alarm level is no "unknown": the record does not parse.
  std::string level = p.alarm_line();
  // Nine characters, quotes included, are replaced by nine, so the line stays well-formed JSON and
  // only the level's value can be at fault.
  level.replace(level.find("\"warning\""), 9, "\"urgent!\"");
  ViewerEnvelopeRecords out;
  EXPECT_EQ(read(testing::zstd_compress(p.header_line() + level), out)
                .error()
                .rfind("parse viewer envelope record: ", 0),
            0u);
  // No zstd frame at all, and bytes that are no frame.
  EXPECT_EQ(read("", out).error().rfind("read native envelope record: ", 0), 0u);
  // Faults of the compressed stream carry this prefix. An empty text inside a whole frame, the
  // first case above, gets further and is reported as an empty envelope.
  EXPECT_EQ(read("plain text", out).error().rfind("read native envelope record: ", 0), 0u);
  // Without its last three bytes the frame is incomplete, even if the records could already be
  // decoded. Reading must go on to the frame's end and not stop at the trailer.
  const std::string cut = testing::zstd_compress(good);
  EXPECT_EQ(
      read(cut.substr(0, cut.size() - 3), out).error().rfind("read native envelope record: ", 0),
      0u);
}

}  // namespace
}  // namespace corvane::native
