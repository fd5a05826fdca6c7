// The groups export document and the import payloads, with the export's naming rule and
// the import's address comparison.

#include <gtest/gtest.h>

#include "records/groups_export.hpp"
#include "round_trip.hpp"

namespace corvane::records {
namespace {

using testing::expect_round_trip;
using testing::value_outcome;

// The sum is in nanoseconds, which does not convert implicitly to a coarser system clock duration,
// so the cast is explicit and would truncate there. The 1 ns case in ExportedAtFractions therefore
// needs a system clock that ticks in nanoseconds.
std::chrono::system_clock::time_point at(std::int64_t seconds, std::int64_t nanos) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)));
}

TEST(GroupsExport, DocumentForm) {
  GroupsExportDocument empty{1, format_exported_at(at(1797314828, 0)), {}};
  EXPECT_EQ(to_indented(empty), testing::golden("export_empty.json"));

  MonitoringPreset preset;
  preset.envelopes = std::vector<EnvelopeWidgetPreset>{};
  GroupsExportDocument doc{1, format_exported_at(at(1797314828, 120'000'000)), {}};
  // The names cover a blank one, a padded one and an empty one, and the last group has no devices
  // at all. Only d1 carries a preset, so the field is written in both its forms.
  doc.groups.push_back(
      {"g1", "Plant room", true, {{"d1", "  ", "enc:1", preset}, {"d2", " AHU ", "enc:2", {}}}});
  doc.groups.push_back({"g2", "Roof", false, {{"d3", "", "enc:3", {}}}});
  doc.groups.push_back({"g3", "Spare", false, {}});
  // Renames in place, so it has to run before the golden comparison and the round trip. One
  // counter runs on across the groups: d1 becomes Untitled 1, " AHU " keeps its spaces and takes
  // no number, and d3 in the next group becomes Untitled 2.
  name_untitled_devices(doc.groups);
  EXPECT_EQ(doc.groups[0].devices[0].name, "Untitled 1");
  EXPECT_EQ(doc.groups[0].devices[1].name, " AHU ");
  EXPECT_EQ(doc.groups[1].devices[0].name, "Untitled 2");
  EXPECT_EQ(to_indented(doc), testing::golden("export_document.json"));
  expect_round_trip(doc);

  // The document's groups are what an import reads back.
  auto merge = from_value<ImportGroupsMergePayload>(Json{{"groups", to_value(doc)["groups"]}});
  ASSERT_TRUE(merge) << merge.error().text();
  EXPECT_EQ(merge->groups, doc.groups);
  // The payload was built without this key, and its absence reads as unset rather than as false.
  EXPECT_EQ(merge->regenerate_ids, std::nullopt);
}

TEST(GroupsExport, ExportedAtFractions) {
  // The fraction takes no digits, three, six or nine, whichever is the shortest that loses
  // nothing. 120'000'000 ns gives .120 with its last zero kept, while 1 ns needs all nine.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "2026-12-15T06:07:08+00:00"},
      {120'000'000, "2026-12-15T06:07:08.120+00:00"},
      {123'456'000, "2026-12-15T06:07:08.123456+00:00"},
      {1, "2026-12-15T06:07:08.000000001+00:00"},
  };
  for (const auto& [nanos, text] : cases)
    EXPECT_EQ(format_exported_at(at(1797314828, nanos)), text);
}

TEST(GroupsExport, ImportAddressesCompareTrimmedWithoutCase) {
  EXPECT_TRUE(same_import_address(" Unit.Local\t", "unit.local"));
  // C2 A0 is the UTF-8 no-break space, trimmed like an ordinary blank. The literal is split
  // because a hex escape takes in every hex digit after it, so the 10 of the address would
  // otherwise become part of the escape.
  EXPECT_TRUE(
      same_import_address("\xc2\xa0"
                          "10.0.0.1",
                          "10.0.0.1"));
  EXPECT_FALSE(same_import_address("10.0.0.1", "10.0.0.10"));
  EXPECT_FALSE(same_import_address("\xc3\x89", "\xc3\xa9"));  // only ASCII letters fold
}

TEST(GroupsExport, ReadersOfTheExportAndImportRecords) {
  // With several fields absent, the first in the record's order is named: the third input lacks
  // is_favorite and devices and reports is_favorite. Null does not stand in for a boolean.
  const std::pair<const char*, const char*> groups[] = {
      {R"({"id":"g","name":"n","devices":[]})", "missing field `is_favorite`"},
      {R"({"name":"n"})", "missing field `id`"},
      {R"({"id":"g","name":"n"})", "missing field `is_favorite`"},
      {R"({"id":"g","name":"n","is_favorite":null,"devices":[]})",
       "invalid type: null, expected a boolean"},
      {R"(5)", "invalid type: integer `5`, expected struct ExportedGroup"},
      {R"(["g","n",false,[["d","n","i",null]]])", "ok"},
  };
  for (const auto& [input, expected] : groups)
    EXPECT_EQ(value_outcome<ExportedGroup>(input), expected) << input;

  // Unknown keys are skipped whatever they hold, as username, password and the nested x show. An
  // object may leave the preset out, but the array form needs all four elements, with null for no
  // preset.
  const std::pair<const char*, const char*> devices[] = {
      {R"({"id":null,"name":"n","ip_address":"i"})", "invalid type: null, expected a string"},
      {R"({"id":"d","name":"n","ip_address":"i","username":"u","password":"p","x":{"y":[1]}})",
       "ok"},
      {R"(["d","n","i"])", "invalid length 3, expected struct ExportedDevice with 4 elements"},
      {R"(["d","n","i",null])", "ok"},
      {R"(["d","n","i",null,null])", "invalid length 5, expected fewer elements in array"},
      {R"({"id":"d","name":"n","ip_address":"i","monitoring_preset":7})",
       "invalid type: integer `7`, expected struct MonitoringPreset"},
  };
  for (const auto& [input, expected] : devices)
    EXPECT_EQ(value_outcome<ExportedDevice>(input), expected) << input;
  auto no_preset =
      from_value<ExportedDevice>(parse_value(R"({"id":"d","name":"n","ip_address":"i"})").value());
  ASSERT_TRUE(no_preset);
  EXPECT_EQ(to_compact(*no_preset),
            R"({"id":"d","name":"n","ip_address":"i","monitoring_preset":null})");

  // An imported entry may have a null id, which the exported device above refuses.
  auto entry = from_value<ImportedDeviceEntry>(
      parse_value(R"({"id":null,"name":"n","ip_address":"i"})").value());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->id, std::nullopt);
  EXPECT_EQ(value_outcome<ImportedDeviceEntry>(R"([null,"n","i",null])"), "ok");

  const std::pair<const char*, const char*> into_group[] = {
      {R"({"target_group_id":"g","devices":[],"regenerate_ids":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"(["g",[]])", "invalid length 2, expected struct ImportDevicesPayload with 3 elements"},
      {R"(["g",[],null])", "ok"},
  };
  for (const auto& [input, expected] : into_group)
    EXPECT_EQ(value_outcome<ImportDevicesPayload>(input), expected) << input;

  EXPECT_EQ(value_outcome<ImportGroupsMergePayload>(R"([[]])"),
            "invalid length 1, expected struct ImportGroupsMergePayload with 2 elements");
  EXPECT_EQ(value_outcome<ImportGroupsMergePayload>(R"([[],null])"), "ok");

  // Both lists may be left out, even in the array form, unlike the payloads above that insist on
  // their full length. The camel and snake spellings name one field, so giving both is a
  // duplicate. An absent list is accepted but a null one is not.
  const std::pair<const char*, const char*> selection[] = {
      {R"({})", "ok"},
      {R"([])", "ok"},
      {R"([["g1"]])", "ok"},
      {R"([[],[],[]])", "invalid length 3, expected fewer elements in array"},
      {R"({"groupIds":[],"group_ids":[]})", "duplicate field `group_ids`"},
      {R"({"deviceIds":null})", "invalid type: null, expected a sequence"},
  };
  for (const auto& [input, expected] : selection)
    EXPECT_EQ(value_outcome<ExportSelectionPayload>(input), expected) << input;
  auto picked = from_value<ExportSelectionPayload>(
      parse_value(R"({"groupIds":["a"],"device_ids":["b"]})").value());
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->group_ids, std::vector<std::string>{"a"});
  EXPECT_EQ(picked->device_ids, std::vector<std::string>{"b"});
}

}  // namespace
}  // namespace corvane::records

namespace corvane::records {
namespace {

TEST(GroupsExport, PayloadsReadBackFromEveryForm) {
  // The flag is set to false here and left unset in the next payload, so a round trip that merged
  // the two states would fail.
  testing::expect_round_trip(
      ImportDevicesPayload{"g", {{std::nullopt, "n", "i", MonitoringPreset{}}}, false});
  testing::expect_round_trip(
      ImportGroupsMergePayload{{{"g", "n", true, {{"d", "n", "i", {}}}}}, std::nullopt});
  testing::expect_round_trip(ExportSelectionPayload{{"a"}, {}});
}

}  // namespace
}  // namespace corvane::records
