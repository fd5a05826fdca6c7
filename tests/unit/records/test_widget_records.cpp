// Widgets and layouts, the monitoring preset and its widget presets, trend templates and
// the entries of the pop-out and OTG-migration answers.

#include <gtest/gtest.h>

#include "records/command_entries.hpp"
#include "records/monitoring_preset.hpp"
#include "records/trend_template.hpp"
#include "records/widgets.hpp"
#include "round_trip.hpp"

namespace corvane::records {
namespace {

using testing::expect_round_trip;
using testing::text_outcome;
using testing::value_outcome;

// Runs each case from JSON text (with position) and from a parsed value (without).
template <class T>
void expect_outcomes(std::initializer_list<std::pair<const char*, const char*>> cases) {
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(value_outcome<T>(input), expected);
    const std::string text = text_outcome<T>(input);
    // Success is the plain word "ok" in both forms, with no position behind it, so it can't go
    // through the prefix check below.
    if (std::string_view(expected) == "ok")
      EXPECT_EQ(text, "ok");
    else
      EXPECT_EQ(text.rfind(std::string(expected) + " at line 1 column ", 0), 0u) << text;
  }
}

TEST(WidgetRecords, WidgetWrittenFormAndKeptSettings) {
  // The braces fill the fields in declaration order, which is also the written order. The config
  // initializer stops after the topics, so refresh_interval, chart_type and data_points stay empty
  // and come out as null.
  Widget w{"w1",   "graph", "Fan",
           {0, 2}, {4, 3},  {"u1", std::nullopt, std::vector<std::string>{"a", "b"}}};
  // An extra setting is written flat inside the config object, behind the declared fields, and not
  // as an object called extra_settings.
  w.config.extra_settings["color"] = "red";
  EXPECT_EQ(
      to_compact(w),
      R"({"id":"w1","widget_type":"graph","title":"Fan","position":{"x":0,"y":2},"size":{"width":4,"height":3},)"
      R"("config":{"device_id":"u1","topic":null,"topics":["a","b"],"refresh_interval":null,"chart_type":null,)"
      R"("data_points":null,"color":"red"}})");
  expect_round_trip(w);
  expect_round_trip(MonitoringLayout{"a", "b", {w, w}});

  // Unknown keys of a config are kept, and a repeated one takes its last value, so "color" ends up
  // as "blue". Field names are case-sensitive: "Topic" is an extra setting and leaves topic null.
  // The extras come out sorted by byte, capitals first, with a null kept and 2.0 still written as
  // a floating point number.
  auto config = from_text<WidgetConfig>(
      R"({"device_id":"u1","limits":{"b":1,"a":2.0},"color":"red","color":"blue","Topic":null,"n":null})");
  ASSERT_TRUE(config);
  EXPECT_EQ(
      to_compact(*config),
      R"({"device_id":"u1","topic":null,"topics":null,"refresh_interval":null,"chart_type":null,)"
      R"("data_points":null,"Topic":null,"color":"blue","limits":{"a":2.0,"b":1},"n":null})");
  // Without extras nothing follows data_points: the written form has no empty container for them.
  EXPECT_EQ(
      to_compact(from_text<WidgetConfig>(R"({"device_id":"u1"})").value()),
      R"({"device_id":"u1","topic":null,"topics":null,"refresh_interval":null,"chart_type":null,"data_points":null})");

  // A struct can also be read from an array holding its fields in order, nested ones included:
  // [0,2] gives x 0 and y 2. The config stays an object here because its extra settings need their
  // keys.
  auto positional = from_text<Widget>(
      R"(["w1","graph","Fan",[0,2],[4,3],{"device_id":"u1","topics":["a","b"],"color":"red"}])");
  ASSERT_TRUE(positional) << positional.error().text();
  EXPECT_EQ(*positional, w);
  // A layout drops an unknown member together with its nested content, where a config would have
  // kept it. The written form therefore has no "z".
  auto skipped =
      from_text<MonitoringLayout>(R"({"id":"a","name":"b","widgets":[],"z":{"q":[1,{"r":null}]}})");
  ASSERT_TRUE(skipped);
  EXPECT_EQ(to_compact(*skipped), R"({"id":"a","name":"b","widgets":[]})");
  EXPECT_EQ(from_text<MonitoringLayout>(R"(["a","b",[]])").value(), *skipped);

  // Two spaces are added per level: the key sits at two, the list element's brace at four and its
  // members at six. The search starts at a newline so that the whole indent is checked.
  const std::string indented = to_indented(MonitoringLayout{"a", "b", {w}});
  EXPECT_NE(indented.find("\n  \"widgets\": [\n    {\n      \"id\": \"w1\","), std::string::npos);
}

TEST(WidgetRecords, RefusalsOfWidgetsAndLayouts) {
  // This prefix ends in a comma with the object still open, so a case has to add the config and
  // the closing brace. It also mixes the object form for the position with the array form for the
  // size.
  const std::string base =
      R"({"id":"w","widget_type":"t","title":"T","position":{"x":1,"y":2},"size":[3,4],)";
  // Even an empty array is refused as a config by its type and not by its length, unlike the other
  // structs here, which do take arrays. 1.0 is no i32 although it is whole. 2147483648 is one
  // above the i32 maximum, and it is reported before the height that is missing too, because a bad
  // value stops the reading where it stands.
  expect_outcomes<Widget>({
      {R"({"id":"w","widget_type":"t","title":"T","position":[1,2],"size":[3,4]})",
       "missing field `config`"},
      {R"({"id":"w","widget_type":"t","title":"T","position":[1,2],"size":[3,4],"config":[]})",
       "invalid type: sequence, expected struct WidgetConfig"},
      {R"({"id":"w","widget_type":"t","title":"T","position":[1,2],"size":[3,4],"config":null})",
       "invalid type: null, expected struct WidgetConfig"},
      {R"({"id":"w","widget_type":"t","title":"T","position":[1.0,2],"size":[3,4],"config":{"device_id":"u"}})",
       "invalid type: floating point `1.0`, expected i32"},
      {R"({"id":"w","widget_type":"t","title":"T","position":{"x":1},"size":[3,4],"config":{"device_id":"u"}})",
       "missing field `y`"},
      {R"({"id":"w","widget_type":"t","title":"T","position":[1,2],"size":[3],"config":{"device_id":"u"}})",
       "invalid length 1, expected struct WidgetSize with 2 elements"},
      {R"({"id":"w","widget_type":"t","title":"T","position":[1,2],"size":{"width":2147483648},"config":{"device_id":"u"}})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"id":"w","widget_type":"t","title":"T","position":"p","size":[3,4],"config":{"device_id":"u"}})",
       "invalid type: string \"p\", expected struct WidgetPosition"},
      {R"(["w","t","T",[1,2],[3,4]])", "invalid length 5, expected struct Widget with 6 elements"},
  });
  // Both the config and the widget are still open after this prefix, which is why the cases below
  // end in two braces.
  const std::string cfg = base + R"("config":{"device_id":"u")";
  // The c_str() pointers belong to temporary strings that live until the end of this whole
  // statement. Moving the list into a variable of its own would leave them dangling before the
  // call. The two "ok" numbers are the largest u64 and the largest u32, and 4294967296 is one past
  // the latter.
  expect_outcomes<Widget>({
      {(base + R"("config":{"topic":"t"}})").c_str(), "missing field `device_id`"},
      {(cfg + R"(,"refresh_interval":-1}})").c_str(), "invalid value: integer `-1`, expected u64"},
      {(cfg + R"(,"refresh_interval":18446744073709551615}})").c_str(), "ok"},
      {(cfg + R"(,"refresh_interval":2.5}})").c_str(),
       "invalid type: floating point `2.5`, expected u64"},
      {(cfg + R"(,"data_points":4294967296}})").c_str(),
       "invalid value: integer `4294967296`, expected u32"},
      {(cfg + R"(,"data_points":4294967295}})").c_str(), "ok"},
      {(cfg + R"(,"topics":"a"}})").c_str(), "invalid type: string \"a\", expected a sequence"},
  });
  // A declared field may not come twice, even if the first value was null, whereas a repeated
  // extra setting simply takes the last value. Column 37 is the closing quote of the second
  // "topic" key, so the refusal comes before its value is read.
  EXPECT_EQ(text_outcome<WidgetConfig>(R"({"device_id":"u","topic":null,"topic":"t"})"),
            "duplicate field `topic` at line 1 column 37");
  // Null does not stand in for a required string or list, and it is reported as a wrong type, not
  // as a missing field.
  expect_outcomes<MonitoringLayout>({
      {R"(["a","b"])", "invalid length 2, expected struct MonitoringLayout with 3 elements"},
      {R"({"id":"a"})", "missing field `name`"},
      {R"({"id":null,"name":"b","widgets":[]})", "invalid type: null, expected a string"},
      {R"({"id":"a","name":"b","widgets":null})", "invalid type: null, expected a sequence"},
  });
}

TEST(MonitoringPresetRecords, PresetAndItsWidgetPresets) {
  // The two lists given here are the required ones. The other four may be left out, and are then
  // written as null instead of being omitted.
  auto minimal = from_text<MonitoringPreset>(R"({"dashboards":[],"graphs":[]})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(
      to_compact(*minimal),
      R"({"dashboards":[],"graphs":[],"envelopes":null,"psych_charts":null,"ioboards":null,"widget_order":null})");
  // The array form has no way to leave out an optional field: the nulls must be there to make up
  // the six elements.
  EXPECT_EQ(from_text<MonitoringPreset>(R"([[],[],null,null,null,null])").value(), *minimal);
  auto empty_lists = from_text<MonitoringPreset>(R"({"dashboards":[],"graphs":[],"envelopes":[]})");
  ASSERT_TRUE(empty_lists);
  // The comparison holds only if the optional has a value, so this tells an empty list apart from
  // an absent one.
  EXPECT_EQ(empty_lists->envelopes, std::vector<EnvelopeWidgetPreset>{});

  // Three other spellings are read for psych_charts, and the entry's own camel-case keys are taken
  // as well. Writing goes back to the snake-case names, so a preset read with an alias does not
  // reproduce its input text.
  for (const char* alias : {"psychCharts", "psychcharts", "psychrometricCharts"}) {
    auto p =
        from_text<MonitoringPreset>(std::string(R"({"dashboards":[],"graphs":[],")") + alias +
                                    R"(":[{"title":"c","selectedGroup":"g","widgetSize":"1x2"}]})");
    ASSERT_TRUE(p) << alias;
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // the macro's arguments.
    EXPECT_EQ(p->psych_charts->at(0), (PsychChartWidgetPreset{std::nullopt, "c", "g", "1x2"}));
    EXPECT_NE(
        to_compact(*p).find(
            R"("psych_charts":[{"id":null,"title":"c","selected_group":"g","widget_size":"1x2"}])"),
        std::string::npos);
  }

  // An alias and the field it stands for count as the same field, so giving both is a duplicate,
  // reported under the snake-case name. "Dashboards" is no alias and gets skipped, which leaves
  // the real field missing. Errors deep inside a list come out with their own message and no path
  // to the entry.
  expect_outcomes<MonitoringPreset>({
      {R"({"graphs":[]})", "missing field `dashboards`"},
      {R"({"dashboards":[]})", "missing field `graphs`"},
      {R"({"dashboards":null,"graphs":[]})", "invalid type: null, expected a sequence"},
      {R"({"Dashboards":[],"graphs":[]})", "missing field `dashboards`"},
      {R"([[],[]])", "invalid length 2, expected struct MonitoringPreset with 6 elements"},
      {R"({"dashboards":[],"graphs":[],"widget_order":["a",1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"dashboards":[],"graphs":[],"psych_charts":[],"psychCharts":[]})",
       "duplicate field `psych_charts`"},
      {R"({"dashboards":[{"title":"t"}],"graphs":[]})", "missing field `topic_titles`"},
      {R"({"dashboards":[],"graphs":[["i","t",[]]]})",
       "invalid length 3, expected struct GraphWidgetPreset with 4 elements"},
      {R"({"dashboards":[],"graphs":[],"envelopes":[null]})",
       "invalid type: null, expected struct EnvelopeWidgetPreset"},
      {R"({"dashboards":[],"graphs":[],"envelopes":[{"title":"e","circuit":1}]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"dashboards":[],"graphs":[],"envelopes":[["i","t","A",[]]]})",
       "invalid length 4, expected struct EnvelopeWidgetPreset with 5 elements"},
      {R"({"dashboards":[],"graphs":[],"psych_charts":[{"id":"a"}]})", "missing field `title`"},
      {R"({"dashboards":[],"graphs":[],"ioboards":[{"boardType":"x","board_type":null}]})",
       "duplicate field `board_type`"},
      {R"({"dashboards":[],"graphs":[],"ioboards":[{"boardNumber":2}]})",
       "invalid type: integer `2`, expected a string"},
      {R"({"dashboards":[],"graphs":[],"ioboards":[[null,null,null,null,null]]})",
       "invalid length 5, expected struct IOBoardWidgetPreset with 6 elements"},
      {R"("p")", "invalid type: string \"p\", expected struct MonitoringPreset"},
  });
  // The text is ten characters long, so column 10 is the closing brace: a missing field is known
  // only once the object ends.
  EXPECT_EQ(text_outcome<PsychChartWidgetPreset>(R"({"id":"a"})"),
            "missing field `title` at line 1 column 10");
  // Column 57 is the end of the second "envelopes" key. The earlier null already counts as having
  // given the field.
  EXPECT_EQ(text_outcome<MonitoringPreset>(
                R"({"dashboards":[],"graphs":[],"envelopes":null,"envelopes":[]})"),
            "duplicate field `envelopes` at line 1 column 57");

  // A graph entry does not take the camel-case size; the IO board takes all its aliases.
  EXPECT_EQ(from_text<GraphWidgetPreset>(R"({"title":"T","topic_titles":[],"widgetSize":"1x2"})")
                ->widget_size,
            std::nullopt);
  // The unknown "type" is dropped and the four camel-case keys come back in snake case. The id and
  // title were not given and are written as null.
  auto board = from_text<IOBoardWidgetPreset>(
      R"({"boardType":"kx","boardNumber":"2","widgetSize":"1x1","sourceDeviceId":"d","type":"x"})");
  ASSERT_TRUE(board);
  EXPECT_EQ(
      to_compact(*board),
      R"({"id":null,"title":null,"board_type":"kx","board_number":"2","widget_size":"1x1","source_device_id":"d"})");
  // An IO board entry has no required field, so an empty object reads as a default one.
  EXPECT_EQ(from_text<IOBoardWidgetPreset>("{}").value(), IOBoardWidgetPreset{});

  // This preset gathers the values that are easily lost on the way: empty strings, repeated list
  // entries, absent optionals, and an optional that holds an empty list.
  MonitoringPreset full;
  full.dashboards = {{"d", "", {"a", "a"}, ""}};
  full.graphs = {{std::nullopt, "g", {}, std::nullopt}};
  full.envelopes =
      std::vector<EnvelopeWidgetPreset>{{"e", "E", "A", std::vector<std::string>{}, "1x1"}};
  full.psych_charts = std::vector<PsychChartWidgetPreset>{{"p", "P", "", std::nullopt}};
  full.ioboards = std::vector<IOBoardWidgetPreset>{*board};
  full.widget_order = std::vector<std::string>{"x", "x"};
  expect_round_trip(full);
  expect_round_trip(*minimal);

  // The optional preset of a parsed device member.
  EXPECT_EQ(deserialize_optional_preset(nullptr).value(), std::nullopt);
  // Null means no preset, and another value has to be a complete preset. A wrong one is an error
  // and does not fall back to none.
  EXPECT_EQ(deserialize_optional_preset(to_value(full)).value(), full);
  EXPECT_EQ(deserialize_optional_preset(Json("x")).error().message(),
            "invalid type: string \"x\", expected struct MonitoringPreset");
}

TEST(TrendTemplateRecords, TemplatesAndGridWidgets) {
  // The text is already in the exact written form, so the same string serves as input and as
  // expected output. It has no description: unlike the monitoring preset, a template omits this
  // absent optional instead of writing null.
  const char* minimal_text =
      R"({"id":"t","name":"n","mode":"m","widgets":[],"widgetOrder":[],"createdAt":0,"updatedAt":0,"isDefault":false})";
  auto minimal = from_text<TrendTemplate>(minimal_text);
  ASSERT_TRUE(minimal);
  EXPECT_EQ(to_compact(*minimal), minimal_text);
  // The third element is the description. The array form needs its null although the object form
  // leaves the key out.
  EXPECT_EQ(from_text<TrendTemplate>(R"(["t","n",null,"m",[],[],0,0,false])").value(), *minimal);
  // The times are signed 64-bit numbers: -1 is taken, and 9223372036854775807 is the largest one.
  // The description is present but empty, which must not be treated as absent.
  auto described = from_text<TrendTemplate>(
      R"({"id":"t","name":"n","description":"","mode":"m","widgets":[],"widgetOrder":[],"createdAt":-1,)"
      R"("updatedAt":9223372036854775807,"isDefault":true})");
  ASSERT_TRUE(described);
  EXPECT_NE(to_compact(*described).find(R"("name":"n","description":"","mode":"m")"),
            std::string::npos);

  // This has every required field except createdAt and ends in a comma, so a case adds that one
  // field and the closing brace.
  const std::string head =
      R"({"id":"t","name":"n","mode":"m","widgets":[],"widgetOrder":[],"updatedAt":0,"isDefault":false,)";
  // Missing fields are reported in declaration order, and the optional description is passed over:
  // after id and name the next one named is mode. 9223372036854775808 still fits an unsigned
  // integer and is refused as an integer out of range, while -9223372036854775809 fits no 64-bit
  // integer and is therefore reported as floating point.
  expect_outcomes<TrendTemplate>({
      {R"(["t","n",null,"m",[],[],0,0])",
       "invalid length 8, expected struct TrendTemplate with 9 elements"},
      // Without the description's null the elements shift: the mode position meets a list.
      {R"(["t","n","m",[],[],0,0,false])", "invalid type: sequence, expected a string"},
      {R"({"id":"t","name":"n","mode":"m","widgets":[],"widgetOrder":[],"createdAt":0,"updatedAt":0})",
       "missing field `isDefault`"},
      {R"({})", "missing field `id`"},
      {R"({"id":"t","name":"n"})", "missing field `mode`"},
      {(head + R"("createdAt":9223372036854775808})").c_str(),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {(head + R"("createdAt":-9223372036854775809})").c_str(),
       "invalid type: floating point `-9.223372036854776e18`, expected i64"},
      {(head + R"("createdAt":1e3})").c_str(),
       "invalid type: floating point `1000.0`, expected i64"},
      {(head + R"("createdAt":"5"})").c_str(), "invalid type: string \"5\", expected i64"},
      {(head + R"("createdAt":-9223372036854775808})").c_str(), "ok"},
      {R"({"id":"t","name":"n","mode":"m","widgets":[],"widgetOrder":[],"createdAt":0,"updatedAt":0,"isDefault":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"id":"t","name":"n","mode":"m","widgets":["w"],"widgetOrder":[],"createdAt":0,"updatedAt":0,"isDefault":true})",
       "invalid type: string \"w\", expected struct MonitoringWidgetGridPreset"},
  });

  // The rows take arbitrary JSON values, with the keys of an object sorted on output. A null
  // circuit is omitted, but the empty page is kept. "widget_size" is not a key of this record and
  // is dropped.
  auto grid = from_text<MonitoringWidgetGridPreset>(
      R"({"id":"w","title":"T","type":"dashboard","rows":[null,3,{"b":1,"a":[]}],"circuit":null,"page":"",)"
      R"("boardNumber":2,"widget_size":"1x1"})");
  ASSERT_TRUE(grid);
  EXPECT_EQ(
      to_compact(*grid),
      R"({"id":"w","title":"T","type":"dashboard","rows":[null,3,{"a":[],"b":1}],"page":"","boardNumber":2})");
  // The board number keeps the JSON type it came with: "2" stays a string, and 2 above stays a
  // number. The IO board entry of the monitoring preset takes strings only.
  EXPECT_EQ(to_compact(from_text<MonitoringWidgetGridPreset>(
                           R"({"id":"w","title":"T","type":"","boardNumber":"2"})")
                           .value()),
            R"({"id":"w","title":"T","type":"","boardNumber":"2"})");
  EXPECT_EQ(
      to_compact(
          from_text<MonitoringWidgetGridPreset>(R"({"id":"w","title":"T","type":"x"})").value()),
      R"({"id":"w","title":"T","type":"x"})");
  // Three required fields and eleven optional ones make up the 14 elements, so the array form
  // needs eleven nulls. The rows are free in their elements, but must themselves be a list.
  expect_outcomes<MonitoringWidgetGridPreset>({
      {R"({"id":"w","title":"T"})", "missing field `type`"},
      {R"({"id":"w"})", "missing field `title`"},
      {R"(["w","T","x",null,null,null,null,null,null,null,null,null,null,null])", "ok"},
      {R"(["w","T","x",null,null,null,null,null,null,null,null,null,null])",
       "invalid length 13, expected struct MonitoringWidgetGridPreset with 14 elements"},
      {R"({"id":"w","title":"T","type":"x","topic_titles":["a",1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"id":"w","title":"T","type":"x","rows":{}})", "invalid type: map, expected a sequence"},
  });
  // Column 51 is the closing quote of the second "page" key. The null before it would be omitted
  // on output, yet it still counts as the first occurrence.
  EXPECT_EQ(text_outcome<MonitoringWidgetGridPreset>(
                R"({"id":"w","title":"T","type":"x","page":null,"page":"p"})"),
            "duplicate field `page` at line 1 column 51");
  // The brackets are balanced and the rest of the object is valid, so the nesting of 130 arrays is
  // the reason for the refusal. The test checks the start of the message and leaves the column
  // open.
  std::string deep = R"({"id":"w","title":"T","type":"x","boardNumber":)" + std::string(130, '[') +
                     std::string(130, ']') + "}";
  EXPECT_EQ(text_outcome<MonitoringWidgetGridPreset>(deep).rfind(
                "recursion limit exceeded at line 1 column ", 0),
            0u);

  // Starting from the described template carries the negative and the largest time into the round
  // trip, together with the empty description. The added widgets are one with free-form rows and
  // one with nothing but its required fields.
  TrendTemplate full = *described;
  full.widgets = {*grid, MonitoringWidgetGridPreset{"x", "y", "z"}};
  full.widget_order = {"w", "x"};
  expect_round_trip(full);
  expect_round_trip(std::vector<TrendTemplate>{full, *minimal});
}

TEST(CommandEntries, PopoutAndMigrationAnswers) {
  // No registrations give an empty list, not null.
  EXPECT_EQ(to_compact(std::vector<PopupRegistration>{}), "[]");
  // The expected text is a raw string, so its backslashes are the escapes found in the JSON
  // itself. A registration without topics still writes its empty list.
  EXPECT_EQ(
      to_compact(
          std::vector<PopupRegistration>{{"popout-1", "d\"1", {}}, {"w\\2", "d2", {"a", "b"}}}),
      R"([{"owner":"popout-1","device_id":"d\"1","topics":[]},{"owner":"w\\2","device_id":"d2","topics":["a","b"]}])");
  // A newline is written as an escape, while the two bytes of a non-ASCII UTF-8 character pass
  // through unchanged. An empty device name is written, not left out.
  EXPECT_EQ(to_compact(
                std::vector<MigratedOtgDevice>{{"", "Plant\n", "d1"}, {"\xc3\xa9", "Plant", "d2"}}),
            "[{\"device_name\":\"\",\"former_group_name\":\"Plant\\n\",\"device_id\":\"d1\"},"
            "{\"device_name\":\"\xc3\xa9\",\"former_group_name\":\"Plant\",\"device_id\":\"d2\"}]");
  expect_round_trip(PopupRegistration{"o", "d", {"t"}});
  expect_round_trip(MigratedOtgDevice{"n", "g", "i"});
}

}  // namespace
}  // namespace corvane::records
