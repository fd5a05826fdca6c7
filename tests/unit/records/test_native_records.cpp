// Native-format records: manifests and their entries, the bundle manifest, the export plan,
// the command records, the viewer enumerations and records, and the stored audit detail.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>

#include "core/crypto/sha256.hpp"
#include "core/hex.hpp"
#include "record_cases.hpp"
#include "records/native/bundle_manifest.hpp"
#include "records/native/envelope_records.hpp"
#include "records/native/export_plan.hpp"
#include "records/native/native_commands.hpp"
#include "records/trend/command_results.hpp"

namespace corvane::records {
namespace {

using testing::golden;
using testing::read_ok;
using testing::text_error;
using testing::value_error;

// One row of a table: the text to read, and either "ok" or the full error text that reading it
// must give.
struct NativeCase {
  std::string input;
  std::string expected;
};

// Takes a plain function pointer, so an instantiation such as `text_error<ChunkManifest>` or
// `value_error<NativeExportRequest>` can be passed by name. The checks are non-fatal, and each
// failure prints its input, so one run shows all the rows that differ.
void expect_cases(const std::vector<NativeCase>& cases, std::string (*read)(std::string_view)) {
  for (const auto& c : cases) EXPECT_EQ(read(c.input), c.expected) << c.input;
}

// The required members without the enclosing braces, so that a case can add braces and append
// further members after a comma.
const std::string chunk_min =
    R"("hour":1,"file":"f","start_epoch_ms":1,"end_epoch_ms":2,"record_count":3,"sealed":true)";

TEST(ChunkManifest, FormsAndRanges) {
  // Positions are part of the contract. A missing field is reported at the closing brace: the
  // second input is 74 characters long, hence column 74. A number is reported at its last digit.
  // Keys match by exact case, so `Hour` is skipped as unknown and `hour` counts as missing. In
  // array form the values up to `sealed`, the ninth, are required and the last three may be left
  // out. Twelve are taken, so a thirteenth is trailing text, found at its first character, column
  // 49.
  expect_cases(
      {
          {"{" + chunk_min + "}", "ok"},
          {R"({"hour":1,"file":"f","start_epoch_ms":1,"end_epoch_ms":2,"record_count":3})",
           "missing field `sealed` at line 1 column 74"},
          {R"({"hour":1,"start_epoch_ms":1,"end_epoch_ms":2,"record_count":3})",
           "missing field `file` at line 1 column 63"},
          {R"({"Hour":1,"file":"f","start_epoch_ms":1,"end_epoch_ms":2,"record_count":3,"sealed":true})",
           "missing field `hour` at line 1 column 88"},
          {R"({"file":"f","file":"f"})", "duplicate field `file` at line 1 column 18"},
          {R"({"hour":256})", "invalid value: integer `256`, expected u8 at line 1 column 11"},
          {R"({"hour":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 10"},
          {R"({"record_count":4294967296})",
           "invalid value: integer `4294967296`, expected u32 at line 1 column 26"},
          {R"({"start_epoch_ms":1.7e12})",
           "invalid type: floating point `1700000000000.0`, expected i64 at line 1 column 24"},
          {R"({"size_bytes":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 16"},
          {R"({"sealed":1})", "invalid type: integer `1`, expected a boolean at line 1 column 11"},
          {R"([1,"f",1,2,3,null,null,null,true])", "ok"},
          {R"([1,"f",1,2,3,null,null,null])",
           "invalid length 8, expected struct ChunkManifest with 12 elements at line 1 column 28"},
          {R"([1,"f",1,2,3,null,null,null,true,null,null,null,null])",
           "trailing characters at line 1 column 49"},
          {R"("chunk")",
           "invalid type: string \"chunk\", expected struct ChunkManifest at line 1 column 7"},
      },
      text_error<ChunkManifest>);
  // A null is consumed before it is refused, so the column is that of its last letter. A map is
  // refused while its opening brace is still unread, which gives column 0.
  EXPECT_EQ(text_error<std::vector<ChunkManifest>>("null"),
            "invalid type: null, expected a sequence at line 1 column 4");
  EXPECT_EQ(text_error<std::vector<ChunkManifest>>("{}"),
            "invalid type: map, expected a sequence at line 1 column 0");

  // Shows which absent values are written. `size_bytes` is not in the input and comes out as null,
  // while `compression_format` is left out of the text altogether. The unknown `x` is dropped, the
  // integer 3 becomes 3.0, and 0.1 keeps its short single-precision form.
  const auto entry = read_ok<ChunkManifest>(
      "{" + chunk_min + R"(,"min":3,"max":0.1,"compression_format":null,"x":{"y":[1]}})");
  EXPECT_EQ(to_compact(entry),
            R"({"hour":1,"file":"f","start_epoch_ms":1,"end_epoch_ms":2,"record_count":3,)"
            R"("min":3.0,"max":0.1,"size_bytes":null,"sealed":true})");
  // 1e39 lies above the largest finite float, about 3.4e38. It is accepted and becomes infinity
  // rather than an out-of-range error.
  const auto infinite = read_ok<ChunkManifest>("{" + chunk_min + R"(,"min":1e39})");
  // Fatal on purpose, as the next line dereferences the optional.
  ASSERT_TRUE(infinite.min);
  EXPECT_TRUE(std::isinf(*infinite.min));
  // JSON has no infinity, so it is written as null, and null reads back as an absent value.
  // Writing and rereading therefore does not preserve an infinite `min`.
  const std::string written = to_compact(infinite);
  EXPECT_NE(written.find(R"("min":null)"), std::string::npos);
  EXPECT_EQ(read_ok<ChunkManifest>(written).min, std::nullopt);
}

TEST(FloatForms, SinglePrecisionBand) {
  // The rows sit on both sides of the switch between plain and exponent notation: 1e-6 is written
  // out but 1e-7 is not, and 1e12 is written out but 1e13 is not. Whole numbers in plain notation
  // keep a trailing ".0", so they stay recognisable as floating point. Infinity and NaN are
  // written as null.
  const std::pair<float, const char*> cases[] = {
      {0.0f, "0.0"},
      {0.5f, "0.5"},
      {20.0f, "20.0"},
      {0.1f, "0.1"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {1e20f, "1e20"},
      {-2.5e-8f, "-2.5e-8"},
      {16777216.0f, "16777216.0"},
      {std::numeric_limits<float>::infinity(), "null"},
      {std::nanf(""), "null"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_float(value), text) << text;
  // Doubles stay in plain notation further than floats do: up to 1e15, with the exponent form
  // starting at 1e16.
  EXPECT_EQ(format_double(1e15), "1000000000000000.0");
  EXPECT_EQ(format_double(1e16), "1e16");
}

TEST(TopicManifest, FormsAndFloats) {
  // The required members again without braces. `records` holds the largest unsigned 64-bit value,
  // to show that it passes through exactly, and `cov_threshold` is an integer, which a float field
  // accepts.
  const std::string topic =
      R"("topic_id":7,"mqtt_topic":"m","name":"n","value_type":"f32","cov_threshold":1,"records":18446744073709551615,"chunks":[])";
  // A float field takes an integer, but an integer field refuses 7.0 and 1.0 even though they are
  // whole. 255 and 256 bracket the limit of `decimals`, and 65536 is one past that of `topic_id`.
  // The array form needs all thirteen values, because the last one, `chunks`, is required.
  expect_cases(
      {
          {"{" + topic + "}", "ok"},
          {"{" + topic + R"(,"decimals":255})", "ok"},
          {"{" + topic + R"(,"decimals":256})",
           "invalid value: integer `256`, expected u8 at line 1 column 136"},
          {R"({"topic_id":65536})",
           "invalid value: integer `65536`, expected u16 at line 1 column 17"},
          {R"({"topic_id":7.0})",
           "invalid type: floating point `7.0`, expected u16 at line 1 column 15"},
          {R"({"cov_threshold":null})", "invalid type: null, expected f32 at line 1 column 21"},
          {R"({"records":1.0})",
           "invalid type: floating point `1.0`, expected u64 at line 1 column 14"},
          {R"({"topic_id":7,"mqtt_topic":"m","name":"n","value_type":"f32","records":1,"chunks":[]})",
           "missing field `cov_threshold` at line 1 column 85"},
          {R"([7,"m","n",null,"f32",null,null,null,0,1,null,null])",
           "invalid length 12, expected struct TopicManifest with 13 elements at line 1 column 51"},
      },
      text_error<TopicManifest>);
  // An explicit null for `decimals` reads as absent, and the overflowing `min` turns into
  // infinity, so both are written as null. Unlike the chunk entry's `compression_format`, the
  // absent optional fields of a topic all keep their keys in the output.
  const auto t = read_ok<TopicManifest>("{" + topic + R"(,"decimals":null,"min":1e39})");
  EXPECT_EQ(to_compact(t),
            R"({"topic_id":7,"mqtt_topic":"m","name":"n","unit":null,"value_type":"f32",)"
            R"("category":null,"decimals":null,"topic_json_key":null,"cov_threshold":1.0,)"
            R"("records":18446744073709551615,"min":null,"max":null,"chunks":[]})");

  // The unknown `x` holds nested lists and objects, so this also checks that a skipped value is
  // passed over as a whole, whatever its depth.
  expect_cases(
      {
          {R"({"topic_id":7,"alias":"T000007","x":[[1],{"y":2}]})", "ok"},
          {R"({"Topic_id":7,"alias":"T000007"})", "missing field `topic_id` at line 1 column 32"},
          {R"({"alias":"a","alias":"a"})", "duplicate field `alias` at line 1 column 20"},
          {R"([7])",
           "invalid length 1, expected struct AnonymousTopic with 2 elements at line 1 column 3"},
      },
      text_error<AnonymousTopic>);
  // An empty registry is written without a line break between the brackets. A filled one is
  // indented by two spaces per level and has no newline at the end. These exact bytes matter,
  // because the package test hashes this text.
  EXPECT_EQ(write_topic_registry({}), "[]");
  EXPECT_EQ(write_topic_registry({{7, "T000007"}}),
            "[\n  {\n    \"topic_id\": 7,\n    \"alias\": \"T000007\"\n  }\n]");
}

TEST(DayManifest, FormsAndWrittenKeys) {
  // Valid members without braces, shared by the reading cases and by the round trip further down.
  const std::string base =
      R"("format":"f","version":1,"date":"2024-05-07","created_at":"c","updated_at":"u","topics":[])";
  // White space after the record is allowed, anything else is trailing text. The array `["f",1]`
  // holds two values but is reported as length 3: the third field, `chunk_granularity`, may be
  // absent, so reading moves past it and stops at `date`, the first value that cannot be missing.
  // 9223372036854775808 is one more than the largest signed 64-bit integer.
  expect_cases(
      {
          {"{" + base + "}", "ok"},
          {"{" + base + "}\n", "ok"},
          {"{" + base + "}x", "trailing characters at line 1 column 93"},
          {R"({"version":1,"created_at":"c","updated_at":"u","topics":[]})",
           "missing field `format` at line 1 column 59"},
          {R"({"format":"f","version":1,"date":"d","created_at":"c","updated_at":"u"})",
           "missing field `topics` at line 1 column 71"},
          {R"({"Format":"f","version":1,"date":"d","created_at":"c","updated_at":"u","topics":[]})",
           "missing field `format` at line 1 column 83"},
          {R"({"date":"d","date":"d"})", "duplicate field `date` at line 1 column 18"},
          {R"({"version":256})", "invalid value: integer `256`, expected u8 at line 1 column 14"},
          {R"({"version":1.0})",
           "invalid type: floating point `1.0`, expected u8 at line 1 column 14"},
          {R"({"version":null})", "invalid type: null, expected u8 at line 1 column 15"},
          {R"({"start_epoch_ms":9223372036854775808})",
           "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 37"},
          {R"({"start_epoch_ms":1.5})",
           "invalid type: floating point `1.5`, expected i64 at line 1 column 21"},
          {R"(["f",1,null,"d","c","u",-1,null,[]])", "ok"},
          {R"(["f",1,null,"d","c","u",-1,null])",
           "invalid length 8, expected struct Manifest with 9 elements at line 1 column 32"},
          {R"(["f",1])",
           "invalid length 3, expected struct Manifest with 9 elements at line 1 column 7"},
          {R"(["f",1,null,"d","c","u",-1,null,[],1])", "trailing characters at line 1 column 36"},
          {R"(["f",1,null,"d","c","u",-1,null,[],])", "trailing comma at line 1 column 36"},
          {"5", "invalid type: integer `5`, expected struct Manifest at line 1 column 1"},
      },
      text_error<Manifest>);

  // `chunk_granularity` is left out when absent, although the input named it with null, whereas
  // the two epoch fields are written as null. The unknown `x` is not carried over.
  const auto m =
      read_ok<Manifest>(R"({"chunk_granularity":null,"x":{"y":[1,{"z":2}]},)" + base + "}");
  EXPECT_EQ(to_compact(m),
            R"({"format":"f","version":1,"date":"2024-05-07","created_at":"c","updated_at":"u",)"
            R"("start_epoch_ms":null,"end_epoch_ms":null,"topics":[]})");
  // Once set, `chunk_granularity` appears between `version` and `date`, its declared place, which
  // is also its place in the array form. The answer record wraps the whole manifest under a single
  // `manifest` key.
  Manifest with = m;
  with.chunk_granularity = "hour";
  EXPECT_EQ(
      to_compact(DeviceTrendManifestAnswer{with}),
      R"({"manifest":{"format":"f","version":1,"chunk_granularity":"hour","date":"2024-05-07",)"
      R"("created_at":"c","updated_at":"u","start_epoch_ms":null,"end_epoch_ms":null,"topics":[]}})");
}

TEST(BundleEntries, PurposeFormsAndLeftOutInnerEncryption) {
  // Everything but `purpose`, which each case appends in the form under test.
  const std::string payload_min =
      R"("path":"private/viewer.age","size_bytes":1,"sha256":"s","outer_encryption":"age-passphrase")";
  // An enumeration value may be bare text or an object with one key whose value is null. Case
  // matters, so `Support` is refused. The array form puts `purpose` second and may stop after five
  // values, since the sixth, `inner_encryption`, can be left out.
  expect_cases(
      {
          {"{" + payload_min + R"(,"purpose":"viewer"})", "ok"},
          {"{" + payload_min + R"(,"purpose":{"viewer":null}})", "ok"},
          {"{" + payload_min + R"(,"purpose":"Support"})",
           "unknown variant `Support`, expected `viewer` or `support` at line 1 column 112"},
          {"{" + payload_min + R"(,"purpose":{"viewer":1}})",
           "invalid type: integer `1`, expected unit at line 1 column 114"},
          {R"({"purpose":"viewer","purpose":"viewer"})",
           "duplicate field `purpose` at line 1 column 29"},
          {R"(["p","support",1,"s","o"])", "ok"},
          {R"(["p","support",1,"s"])",
           "invalid length 4, expected struct NativeEncryptedPayload with 6 elements at line 1 "
           "column 21"},
      },
      text_error<NativeEncryptedPayload>);
  // Read from a parsed value instead of text, so the message carries no line or column.
  EXPECT_EQ(value_error<NativePayloadPurpose>("{}"),
            "invalid value: map, expected map with a single key");

  // Both input forms of `purpose` lead to the same value, and writing uses the bare text. The null
  // `inner_encryption` disappears from the output.
  const auto viewer = read_ok<NativeEncryptedPayload>(
      "{" + payload_min + R"(,"purpose":{"viewer":null},"inner_encryption":null})");
  EXPECT_EQ(to_compact(viewer),
            R"({"path":"private/viewer.age","purpose":"viewer","size_bytes":1,"sha256":"s",)"
            R"("outer_encryption":"age-passphrase"})");

  // Members may come in any order and unknown ones are skipped. `source_path` is required and
  // refuses null. 1e3 is refused for a size although it equals 1000, because exponent notation
  // makes it a floating point number.
  expect_cases(
      {
          {R"({"sha256":"s","path":"p","source_path":"p","size_bytes":18446744073709551615,"x":1})",
           "ok"},
          {R"({"path":"p","source_path":null,"size_bytes":0,"sha256":"s"})",
           "invalid type: null, expected a string at line 1 column 30"},
          {R"({"path":"p","size_bytes":0,"sha256":"s"})",
           "missing field `source_path` at line 1 column 40"},
          {R"(["p","q",0,"s"])", "ok"},
          {R"(["p","q",0])",
           "invalid length 3, expected struct NativeBundleFile with 4 elements at line 1 column "
           "11"},
          {R"({"size_bytes":1.5})",
           "invalid type: floating point `1.5`, expected u64 at line 1 column 17"},
          {R"({"size_bytes":1e3})",
           "invalid type: floating point `1000.0`, expected u64 at line 1 column 17"},
      },
      text_error<NativeBundleFile>);
}

// Hashes the bytes exactly as given, with no newline handling, so the digest matches a file only
// if that file is written byte for byte from the same text.
std::string sha256_hex(std::string_view data) {
  return hex_encode(crypto::sha256(crypto::as_bytes(data)));
}

// The same path serves as `path` and `source_path`. Size and digest come from the one string
// passed in, which keeps them consistent with each other. The initialiser relies on the declared
// order: path, source path, size, digest.
NativeBundleFile written_member(const std::string& path, const std::string& bytes) {
  return {path, path, bytes.size(), sha256_hex(bytes)};
}

// Checks a written text against its golden file; CORVANE_UPDATE_GOLDEN=1 rewrites it.
void expect_golden(const std::string& name, const std::string& text) {
  // The presence of the variable is what counts, so setting it to any value, even 0, rewrites the
  // file.
  if (std::getenv("CORVANE_UPDATE_GOLDEN")) {
    // Binary mode keeps line ends as they are on every platform. The stream is a temporary, so it
    // is closed at the end of this statement and the comparison below already reads the complete
    // new file.
    std::ofstream(std::string(CORVANE_RECORDS_GOLDEN_DIR) + "/" + name, std::ios::binary) << text;
  }
  EXPECT_EQ(text, golden(name)) << name;
}

TEST(NativePackage, BuildsTheMembersOfThePlanExample) {
  // The plan is the single input of this test. The registry, the day manifest and the bundle
  // manifest are all derived from it, so changing the example plan means regenerating the other
  // golden files.
  const auto plan = read_ok<NativeExportPlan>(golden("export-plan.json"));
  // These two checks are fatal because the lines after them index element 0.
  ASSERT_EQ(plan.manifests.size(), 1u);
  ASSERT_EQ(plan.manifests[0].topics.size(), 1u);
  EXPECT_EQ(plan.manifests[0].topics[0].chunks.size(), 2u);

  // The two texts are kept in variables because each is used twice: compared with its golden file
  // here, and measured and hashed for its manifest entry below. Writing them a second time with
  // other formatting would make those entries wrong.
  const std::string registry = write_topic_registry(plan.topics);
  const std::string day = to_indented(plan.manifests[0]);
  expect_golden("topic_registry.json", registry);
  expect_golden("day-manifest.json", day);

  // The identity, capabilities and recipient come from the plan. The topics, files and payload
  // figures are filled in afterwards.
  auto manifest = create_native_bundle_manifest(plan.bundle_id, plan.created_at, plan.source_alias,
                                                plan.capabilities, plan.support_recipient);
  manifest.topics = plan.topics;
  // Order matters here, since the file list is written in the order of insertion: the registry,
  // then the day manifest, then the plan's own files.
  manifest.files.push_back(written_member("public/topic_registry.json", registry));
  manifest.files.push_back(written_member("public/data/2024-05-07/manifest.json", day));
  for (const auto& f : plan.files) manifest.files.push_back(f);
  // No payload is encrypted in this test. Fixed sizes and digests of short fixed words are used
  // instead, which keeps the golden manifest reproducible from run to run.
  manifest.viewer_payload.size_bytes = 4096;
  manifest.viewer_payload.sha256 = sha256_hex("viewer");
  manifest.support_payload.size_bytes = 2048;
  manifest.support_payload.sha256 = sha256_hex("support");
  const std::string indented = to_indented(manifest);
  // Both layouts are pinned, because a change in spacing or key order alters the bytes even where
  // the content is equal.
  expect_golden("bundle-manifest.json", indented);
  expect_golden("bundle-manifest.compact.json", to_compact(manifest));

  // Read back, the manifest is the same record; written again, the same bytes.
  EXPECT_EQ(to_indented(read_ok<NativeBundleManifest>(indented + "\n")), indented);
  // The nested recipient is written with `key_version` before `recipient_key_id`, in declared
  // order and not as sorted or supplied text.
  EXPECT_EQ(to_compact(NativePayloadRequest{plan.bundle_id, plan.created_at, plan.support_recipient,
                                            true}),
            R"({"bundle_id":"bundle_2024-05-07","created_at":"2024-05-07T13:45:10Z",)"
            R"("support_recipient":{"key_version":1,"recipient_key_id":"support-recipient-v1-)"
            R"(0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},)"
            R"("include_audit_history":true})");
}

TEST(NativeBundleManifest, Refusals) {
  const std::string golden_manifest = golden("bundle-manifest.json");
  // Goes through a parsed value, so the result is compact and its keys are sorted. That is
  // harmless here, because the object form does not depend on key order.
  auto without = [&](const std::string& key) {
    Json v = *parse_value(golden_manifest);
    v.erase(key);
    return compact_text(v);
  };
  // Uses the message without the position, so the expected texts do not depend on the length or
  // layout of the golden file.
  auto read_error = [](const std::string& text) {
    auto r = from_text<NativeBundleManifest>(text);
    if (r) return std::string("ok");
    return r.error().message();
  };
  EXPECT_EQ(read_error(without("support_payload")), "missing field `support_payload`");
  {
    // With two fields missing, the one declared first is named. This pins the order in which
    // missing fields are checked.
    Json v = *parse_value(golden_manifest);
    v.erase("format");
    v.erase("version");
    EXPECT_EQ(read_error(compact_text(v)), "missing field `format`");
  }
  // A floating point number, a negative one, and 65536, one past the largest 16-bit value. Any
  // refusal is enough here; the wording is not compared.
  for (const char* version : {"2.0", "-1", "65536"}) {
    Json v = *parse_value(golden_manifest);
    std::string text = compact_text(v);
    // Replaces the 11 characters of `"version":2`. The opening quote in the search keeps it from
    // matching inside `"key_version"`. If the example's version changes, the search finds nothing
    // and `replace` throws `std::out_of_range`.
    text.replace(text.find("\"version\":2"), 11, std::string("\"version\":") + version);
    EXPECT_NE(read_error(text), "ok") << version;
  }
  std::string twice = golden_manifest;
  // Inserted as text just after the opening brace, because a parsed value cannot hold the same key
  // twice and would hide the repetition.
  twice.insert(1, "\"version\":2,");
  EXPECT_EQ(read_error(twice), "duplicate field `version`");
  std::string created_number = compact_text(*parse_value(golden_manifest));
  // The 22 characters are the 20 of the timestamp and its two quotes, so a bare number takes the
  // place of the whole string.
  created_number.replace(created_number.find("\"2024-05-07T13:45:10Z\""), 22, "5");
  EXPECT_EQ(read_error(created_number), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_error(golden_manifest + " x"), "trailing characters");

  // The array form takes the values in declared order.
  const auto m = read_ok<NativeBundleManifest>(golden_manifest);
  // The parsed object sorts its keys, so the declared order has to be spelled out in the list
  // below. A field added to or moved in the manifest needs the same change here.
  Json values = Json::array();
  for (const char* key :
       {"format", "version", "bundle_id", "created_at", "source_alias", "capabilities",
        "support_recipient", "topics", "files", "viewer_payload", "support_payload"}) {
    values.push_back((*parse_value(golden_manifest))[key]);
  }
  // Compares the two records through their indented text, so the array form must yield the same
  // content as the object form in every written field.
  EXPECT_EQ(to_indented(read_ok<NativeBundleManifest>(compact_text(values))), to_indented(m));
  // Without its last value the array holds ten of eleven. `support_payload` has no default, so the
  // short form is refused.
  values.erase(values.size() - 1);
  EXPECT_EQ(read_error(compact_text(values)),
            "invalid length 10, expected struct NativeBundleManifest with 11 elements");
  // 4294967296 is 2^32, one past the largest unsigned 32-bit value.
  EXPECT_EQ(text_error<NativeSupportRecipientBinding>(R"({"key_version":4294967296})"),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 25");
  EXPECT_EQ(text_error<NativeBundleCapabilities>(R"([true,false])"),
            "invalid length 2, expected struct NativeBundleCapabilities with 3 elements at line 1 "
            "column 12");
}

TEST(NativeExportPlan, Refusals) {
  // The accepted plan serves as the base. Each case changes its own copy, so the changes do not
  // add up.
  Json plan = *parse_value(golden("export-plan.json"));
  auto read_error = [](const Json& v) {
    auto r = from_text<NativeExportPlan>(compact_text(v));
    return r ? std::string("ok") : r.error().message();
  };
  EXPECT_EQ(read_error(plan), "ok");
  Json no_format = plan;
  // `topics` is removed as well, to show that `format` is still the field reported. The added
  // `Format` does not help, because names are compared by exact case.
  no_format.erase("format");
  no_format.erase("topics");
  no_format["Format"] = "corvane-native";
  EXPECT_EQ(read_error(no_format), "missing field `format`");
  Json null_files = plan;
  // A null list is refused, not read as an empty one.
  null_files["files"] = nullptr;
  EXPECT_EQ(read_error(null_files), "invalid type: null, expected a sequence");
  Json version_text = plan;
  version_text["version"] = "2";
  EXPECT_EQ(read_error(version_text), "invalid type: string \"2\", expected u16");
  // The nested capabilities and recipient are given as arrays too, which shows that the array form
  // works at every level. The tenth value, `files`, is missing and has no default.
  EXPECT_EQ(
      text_error<NativeExportPlan>(
          R"(["corvane-native",2,"b","c","s",[true,true,true],[1,"k"],[],[]])"),
      "invalid length 9, expected struct NativeExportPlan with 10 elements at line 1 column 63");
  // The repeated key is refused as soon as it is read, at its closing quote in column 28, before
  // the many missing fields are looked at.
  EXPECT_EQ(text_error<NativeExportPlan>(R"({"bundle_id":"b","bundle_id":"b"})"),
            "duplicate field `bundle_id` at line 1 column 28");
}

TEST(NativeCommands, RequestsAsArgumentsAndResultsCompact) {
  // Requests are read from parsed values, hence no positions. `outputPath` and `output_path` name
  // the same field, so giving both is a duplicate, and errors use the underscore name whichever
  // was sent. In array form the last two values may be left out. Six values are too many for five
  // fields, and a parsed value reports that as a length, where text would report trailing
  // characters.
  expect_cases(
      {
          {R"({"deviceId":"d","ipAddress":"i","outputPath":"o"})", "ok"},
          {R"({"deviceId":"d","ipAddress":"i","outputPath":"o","output_path":"o"})",
           "duplicate field `output_path`"},
          {R"({"DeviceId":"d","ipAddress":"i","outputPath":"o"})", "missing field `device_id`"},
          {R"({"deviceId":"d","ipAddress":"i","outputPath":"o","passphrase":5})",
           "invalid type: integer `5`, expected a string"},
          {R"({"deviceId":"d","ipAddress":"i","outputPath":"o","includeAuditHistory":"no"})",
           "invalid type: string \"no\", expected a boolean"},
          {R"(["d","i","o"])", "ok"},
          {R"(["d","i"])", "invalid length 2, expected struct NativeExportRequest with 5 elements"},
          {R"(["d","i","o",null,true,1])", "invalid length 6, expected fewer elements in array"},
          {R"(5)", "invalid type: integer `5`, expected struct NativeExportRequest"},
      },
      value_error<NativeExportRequest>);
  // An empty passphrase stays distinct from an absent one, so later code can tell the two apart,
  // while a null flag reads as absent.
  auto r = from_value<NativeExportRequest>(*parse_value(
      R"({"deviceId":"d","ipAddress":"i","outputPath":"o","passphrase":"","includeAuditHistory":null})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->passphrase, "");
  EXPECT_EQ(r->include_audit_history, std::nullopt);

  // `use24HourTime` may be omitted, as the first case shows, but null is refused, because the
  // field is a plain boolean with a default and not an optional. `kind` is not limited to lower
  // case at this stage: `Alarm` reads without error.
  expect_cases(
      {
          {R"({"bundleId":"b","kind":"Alarm","outputPath":"o"})", "ok"},
          {R"({"bundleId":"b","kind":"alarm","outputPath":"o","use24HourTime":null})",
           "invalid type: null, expected a boolean"},
          {R"({"bundleId":"b","bundle_id":"b","kind":"alarm","outputPath":"o"})",
           "duplicate field `bundle_id`"},
          {R"(["b","audit"])",
           "invalid length 2, expected struct NativeLogExportRequest with 4 elements"},
          {R"(["b","audit","o"])", "ok"},
      },
      value_error<NativeLogExportRequest>);

  // Key style differs between results and is part of the interface: this one uses underscores, the
  // bundle information below uses camel case.
  EXPECT_EQ(to_compact(NativeExportResult{"p.cnf", 3, 18446744073709551615u}),
            R"({"output_path":"p.cnf","files_exported":3,"bytes_exported":18446744073709551615})");
  EXPECT_EQ(
      to_compact(NativeBundleInfo{"b", "Unit A", 2, true, false}),
      R"({"bundleId":"b","sourceAlias":"Unit A","formatVersion":2,"includesAlarmHistory":true,"includesAuditHistory":false})");
  // The two empty initialisers are the absent start and end times, which are written as null
  // instead of being left out.
  EXPECT_EQ(
      to_compact(std::vector<NativeDatasetSummary>{{"b", "a", "c", "i", 2, {}, {}, 1, 2, 3, 4}}),
      R"([{"bundle_id":"b","source_alias":"a","created_at":"c","imported_at":"i","format_version":2,)"
      R"("start_epoch_ms":null,"end_epoch_ms":null,"topic_count":1,"chunk_count":2,"alarm_count":3,"audit_count":4}])");
  EXPECT_EQ(to_compact(std::vector<NativeDatasetSummary>{}), "[]");
  EXPECT_EQ(
      to_compact(NativeTopicInfo{7, "Supply", "t/7", {}, {}, 0}),
      R"({"topic_id":7,"display_name":"Supply","mqtt_topic":"t/7","unit":null,"category":null,"sample_count":0})");
}

// Reads a viewer record line and answers "ok" or the error.
std::string line_error(std::string_view line) {
  // Errors are compared through `text()`, which includes the position where one is known.
  auto r = read_native_viewer_record(line);
  return r ? std::string("ok") : r.error().text();
}

// The same alarm is read with the tag before and after its data. With the tag first, the data is
// read straight from the text. With the data first, it has to be buffered until the tag tells
// which record it is.
TEST(ViewerEnumerations, TextsObjectsAndBufferedForms) {
  const std::string alarm_head = R"({"sequence":1,"timestamp_epoch_ms":-1,"label":"l",)";
  auto alarm = [&](const std::string& state_level) {
    return R"({"record":"alarm","data":)" + alarm_head + state_level + "}}";
  };
  // The mirrored form, with the tag last, which sends the data through the buffer.
  auto alarm_data_first = [&](const std::string& state_level) {
    return R"({"data":)" + alarm_head + state_level + R"(},"record":"alarm"})";
  };
  // The two paths refuse the same mistake differently. For `"level":0`, direct reading says
  // "expected value" at the digit, column 101, while the buffered form names the type found and
  // places the error at the end of the line, column 103. They also differ in what they accept: the
  // buffered form takes `{"cleared":{}}`, with an empty map where null is usual.
  const std::pair<std::string, std::string> cases[] = {
      {alarm(R"("state":"cleared","level":"unknown")"), "ok"},
      {alarm(R"("state":{"cleared":null},"level":"critical")"), "ok"},
      {alarm(R"("state":"raised","level":"Critical")"),
       "unknown variant `Critical`, expected one of `critical`, `warning`, `advisory`, "
       "`information`, `unknown` at line 1 column 110"},
      {alarm(R"("state":"raised","level":" critical")"),
       "unknown variant ` critical`, expected one of `critical`, `warning`, `advisory`, "
       "`information`, `unknown` at line 1 column 111"},
      {alarm(R"("state":"raised","level":0)"), "expected value at line 1 column 101"},
      {alarm(R"("state":{"raised":null,"cleared":null},"level":"warning")"),
       "expected value at line 1 column 97"},
      {alarm_data_first(R"("state":{"cleared":{}},"level":"warning")"), "ok"},
      {alarm_data_first(R"("state":{"raised":null,"cleared":null},"level":"warning")"),
       "invalid value: map, expected map with a single key at line 1 column 133"},
      {alarm_data_first(R"("state":"raised","level":0)"),
       "invalid type: integer `0`, expected string or map at line 1 column 103"},
      {R"({"record":"audit","data":{"sequence":1,"timestamp_epoch_ms":1,"action":"signin"}})",
       "unknown variant `signin`, expected one of `sign_in`, `sign_out`, `configuration_changed`, "
       "`alarm_action`, `user_changed`, `unknown` at line 1 column 79"},
      {R"({"record":"audit","data":{"sequence":1,"timestamp_epoch_ms":1,"action":"user_changed"}})",
       "ok"},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(line_error(line), expected) << line;
}

TEST(ViewerRecords, TopicAlarmAuditForms) {
  auto topic_line = [](const std::string& data) {
    return R"({"record":"topic","data":)" + data + "}";
  };
  // 65535 is the largest topic number that fits, so the 65536 case below is the first to fail.
  const std::string topic =
      R"("topic_id":65535,"alias":"T065535","viewer_name":"v","value_type":"f32")";
  // An optional field can be absent from an object yet still be needed in an array: a topic
  // without `decimals` reads as an object, but six of its seven array values are refused. Alarm
  // and audit arrays may stop one value short. A null `label` is refused, because it is not
  // optional.
  const std::pair<std::string, std::string> cases[] = {
      {topic_line("{" + topic + "}"), "ok"},
      {topic_line("{" + topic + R"(,"unit":null,"category":null,"decimals":255})"), "ok"},
      {topic_line(R"({"topic_id":65536})"),
       "invalid value: integer `65536`, expected u16 at line 1 column 42"},
      {topic_line(R"({"decimals":2.0})"),
       "invalid type: floating point `2.0`, expected u8 at line 1 column 40"},
      {topic_line(R"([1,"a","v",null,"f32",null])"),
       "invalid length 6, expected struct NativeViewerTopic with 7 elements at line 1 column 52"},
      {topic_line(R"("t")"),
       "invalid type: string \"t\", expected struct NativeViewerTopic at line 1 column 28"},
      {R"({"record":"alarm","data":[18446744073709551615,-1,"raised","warning","l",null]})", "ok"},
      {R"({"record":"alarm","data":[1,-1,"raised","warning","l"]})",
       "invalid length 5, expected struct NativeViewerAlarm with 7 elements at line 1 column 54"},
      {R"({"record":"alarm","data":{"sequence":1,"timestamp_epoch_ms":9223372036854775808}})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 79"},
      {R"({"record":"alarm","data":{"sequence":1,"timestamp_epoch_ms":1,"state":"raised","level":"warning","label":null}})",
       "invalid type: null, expected a string at line 1 column 109"},
      {R"({"record":"audit","data":{"Sequence":1,"timestamp_epoch_ms":1,"action":"unknown"}})",
       "missing field `sequence` at line 1 column 81"},
      {R"({"record":"audit","data":[1,1,null,null,"sign_in",null]})", "ok"},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(line_error(line), expected) << line;

  // Read into a record this time, so that the stored detail can be derived from it below.
  auto audit = read_native_viewer_record(
      R"({"record":"audit","data":{"sequence":1,"timestamp_epoch_ms":1,"action":"user_changed"}})");
  ASSERT_TRUE(audit);
  const auto& a = std::get<NativeViewerAudit>(audit->content);
  EXPECT_EQ(a.actor_display, std::nullopt);
  // With no label given, the action is shown as words made from its enumeration value, and with
  // neither a change nor a target the change text is empty.
  EXPECT_EQ(native_audit_detail_for(a), (StoredNativeAuditDetail{"User Changed", ""}));
  NativeViewerAudit labelled = a;
  // A label replaces the derived action words, and the target alias fills the change text while
  // the record has no change of its own.
  labelled.action_label = "Logged on";
  labelled.target_alias = "T000007";
  EXPECT_EQ(native_audit_detail_for(labelled), (StoredNativeAuditDetail{"Logged on", "T000007"}));
  // A change takes precedence over the target alias, which is still set at this point.
  labelled.change = "21.5";
  EXPECT_EQ(native_audit_detail_for(labelled).change, "21.5");
}

TEST(StoredNativeAuditDetail, EncodeAndReadBack) {
  // The exact bytes are pinned, key order included, and an empty change is written as an empty
  // string instead of being left out.
  const std::string sign_in = encode_native_audit_detail("Sign In", "");
  EXPECT_EQ(sign_in, R"({"action":"Sign In","change":""})");
  EXPECT_EQ(sign_in.size(), 32u);
  // Quote and backslash get a backslash, newline has its short form, other control characters
  // become a four-digit escape, and the accented letter passes through as UTF-8.
  EXPECT_EQ(encode_native_audit_detail("A\"\\", "\n\x01é"),
            "{\"action\":\"A\\\"\\\\\",\"change\":\"\\n\\u0001é\"}");

  // Stored text may be a JSON object, a JSON array, or plain words of the form "action: change".
  // Plain text must begin with a known action, and the split is at the first separator, so
  // "Configuration Changed: sp: 21" keeps "sp: 21" whole. Outer spaces are trimmed. "Sign Outx",
  // damaged JSON and empty text all give "Unknown" with an empty change, so the rejected text is
  // not kept.
  const std::pair<std::string, StoredNativeAuditDetail> cases[] = {
      {R"({"change":"c","action":"a","x":1})", {"a", "c"}},
      {R"( ["Sign Out","ann"] )", {"Sign Out", "ann"}},
      {"Sign Out: ann", {"Sign Out", "ann"}},
      {"  Sign In  ", {"Sign In", ""}},
      {"Sign Outx", {"Unknown", ""}},
      {"Configuration Changed: sp: 21", {"Configuration Changed", "sp: 21"}},
      {R"({"action":"a","change":"c"} x)", {"Unknown", ""}},
      {"", {"Unknown", ""}},
      {"Unknown: x", {"Unknown", "x"}},
  };
  for (const auto& [stored, detail] : cases) {
    EXPECT_EQ(decode_native_audit_detail(stored), detail) << stored;
  }
}

}  // namespace
}  // namespace corvane::records
