// The trend template commands through the loopback bridge: save, list, export of one and
// of a selection, import with its checks, delete, device defaults and the folder.

#include <chrono>
#include <fstream>
#include <future>

#include "app/template_file_dialogs.hpp"
#include "unit/trend/trend_bridge_fixture.hpp"

namespace corvane::trend {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// One sample serves both tests: the angle brackets and quotes in its texts and the true isDefault
// give an import something to change, and `created` fills both times, so a caller sets a
// template's place in the newest-first list.
json template_json(const std::string& id, const std::string& name, std::int64_t created) {
  return {{"id", id},
          {"name", name},
          {"mode", "file"},
          {"widgets",
           {{{"id", "w1"},
             {"title", "Temps <main>"},
             {"type", "chart"},
             {"topic_titles", {"Supply \"A\""}}}}},
          {"widgetOrder", {"w1"}},
          {"createdAt", created},
          {"updatedAt", created},
          {"isDefault", true}};
}

// Binary mode keeps line endings as they are, so two files compare byte for byte; the empty braces
// build the end-of-stream iterator.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class TemplatesThroughBridge : public testing::TrendBridgeTest {};

// The steps build on one another: each list, name suffix and count below depends on what earlier
// steps left in the store and the chosen folder.
TEST_F(TemplatesThroughBridge, SaveListExportImportRoundTrip) {
  EXPECT_EQ(ok("get_trend_templates", {{"mode", "file"}}), json::array());
  const json boiler = template_json("t-1", "Boiler Plant", 1000);
  EXPECT_EQ(ok("save_trend_template", {{"template", boiler}}), nullptr);
  // Listing for "device" still returns a template saved with mode "file": the mode does not filter
  // the list, whereas an import checks it.
  EXPECT_EQ(ok("get_trend_templates", {{"mode", "device"}}), json::array({boiler}));
  // nlohmann::json sorts object keys, so the equality above cannot show their order; the order
  // sent is checked separately.
  EXPECT_EQ(last_keys("/0"),
            (std::vector<std::string>{"id", "name", "mode", "widgets", "widgetOrder", "createdAt",
                                      "updatedAt", "isDefault"}));
  const fs::path folder = ok("get_template_storage_folder", {{"mode", "file"}}).get<std::string>();
  EXPECT_EQ(folder, data_folder() / "templates");
  EXPECT_TRUE(fs::exists(folder / "t-1.json"));

  const fs::path exported = ok("export_trend_template", {{"template", boiler}}).get<std::string>();
  EXPECT_EQ(exported, temp / "chosen" / "Boiler_Plant.json");
  // An export has the same bytes as the stored file, which is named after the id, while the export
  // is named after the template with its space turned into an underscore.
  EXPECT_EQ(read_text(exported), read_text(folder / "t-1.json"));

  const json imported =
      ok("import_trend_template", {{"mode", "file"}, {"filePath", exported.string()}});
  // "Boiler Plant" is still stored under t-1, so the import gets a numbered name, a new id and no
  // default mark instead of replacing it.
  EXPECT_EQ(imported["name"], "Boiler Plant (2)");
  EXPECT_EQ(imported["id"].get<std::string>().rfind("template-", 0), 0u);
  EXPECT_EQ(imported["isDefault"], false);
  // Characters outside the kept set are dropped from the imported texts.
  EXPECT_EQ(imported["widgets"][0]["title"], "Temps main");
  // Braces around a single string make a one-element array in nlohmann::json, not a string.
  EXPECT_EQ(imported["widgets"][0]["topic_titles"], json{"Supply A"});
  const json listed = ok("get_trend_templates", {{"mode", "file"}});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], imported);  // newest first
  EXPECT_EQ(error("import_trend_template", {{"mode", "device"}, {"filePath", exported.string()}}),
            "This template is not compatible with the current mode");

  // Two equal names and one without a usable character: the second "Boiler Plant" gets _(2), and
  // "***" falls back to template.json.
  const fs::path batch = ok("export_trend_templates_batch",
                            {{"templates", {boiler, boiler, template_json("t-3", "***", 5)}}})
                             .get<std::string>();
  EXPECT_EQ(batch, temp / "chosen" / "Corvane Templates");
  for (const char* name : {"Boiler_Plant.json", "Boiler_Plant_(2).json", "template.json"})
    EXPECT_TRUE(fs::exists(batch / name)) << name;
  // The folder of the first batch exists by now, so this one goes into a numbered folder beside it
  // instead of mixing with it.
  EXPECT_EQ(ok("export_trend_templates_batch", {{"templates", {boiler}}}),
            (temp / "chosen" / "Corvane Templates (2)").string());
  EXPECT_EQ(error("export_trend_templates_batch", {{"templates", json::array()}}),
            "No templates to export");

  EXPECT_EQ(ok("delete_trend_template", {{"templateId", "t-1"}, {"mode", "file"}}), nullptr);
  // An id with a path in it is answered with null like a normal delete, and the count below shows
  // that the imported template is still there.
  EXPECT_EQ(ok("delete_trend_template", {{"templateId", "../t-1"}, {"mode", "file"}}), nullptr);
  EXPECT_EQ(ok("get_trend_templates", {{"mode", "file"}}).size(), 1u);

  EXPECT_EQ(ok("get_template_device_defaults", {{"mode", "file"}}), json::object());
  EXPECT_EQ(ok("save_template_device_defaults",
               {{"defaults", {{"unit-1", "t-2"}, {"unit-0", "t-9"}}}, {"mode", "file"}}),
            nullptr);
  EXPECT_EQ(ok("get_template_device_defaults", {{"mode", "file"}}),
            (json{{"unit-0", "t-9"}, {"unit-1", "t-2"}}));
  // Default values must be strings, so the number 3 is refused; only the start of the message is
  // compared.
  EXPECT_EQ(
      error("save_template_device_defaults", {{"defaults", {{"unit-1", 3}}}, {"mode", "file"}})
          .rfind("Failed to serialize defaults: ", 0),
      0u);
}

TEST_F(TemplatesThroughBridge, BadFilesAreRefusedWholeAndNothingIsStored) {
  // Spaces after a JSON value are legal, so this file would parse; its size, just over 5 MiB, is
  // the reason for the refusal. The inner scope closes the stream, so everything is on disk before
  // the import reads it.
  const fs::path big = temp / "big.json";
  {
    std::ofstream out(big, std::ios::binary);
    out << template_json("x", "Big", 1).dump();
    out << std::string(5 * 1024 * 1024, ' ');
  }
  const struct {
    std::string file;
    std::string text;
  } cases[] = {
      {write_file("bad.json", "{not json"), "Invalid template file format"},
      {write_file("wrong.json", R"({"id":"x","name":"n"})"), "Invalid template file format"},
      {write_file("many.json",
                  [] {
                    json t = template_json("x", "Many", 1);
                    // The order names w2, but the template has only the widget w1. The text parses
                    // and has its fields, so it gets a different message from the two cases above.
                    t["widgetOrder"] = {"w1", "w2"};
                    return t.dump();
                  }()),
       "Invalid template format"},
      {big.string(), "Template file is too large"},
      {(temp / "missing.json").string(), "Unable to read template file"},
      {temp.path().string(), "Unable to read template file"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error("import_trend_template", {{"mode", "file"}, {"filePath", c.file}}), c.text)
        << c.file;
  // The list is still empty after all six refusals, so no case left a partly stored template.
  EXPECT_EQ(ok("get_trend_templates", {{"mode", "file"}}), json::array());
  // Without a chosen file the dialog is cancelled.
  EXPECT_EQ(error("import_trend_template", {{"mode", "file"}}), "Import cancelled");
  ::unsetenv("CORVANE_TEST_SAVE_DIR");
  EXPECT_EQ(error("export_trend_template", {{"template", template_json("x", "A", 1)}}),
            "Export cancelled");
  EXPECT_EQ(error("export_trend_templates_batch", {{"templates", {template_json("x", "A", 1)}}}),
            "Export cancelled");
}

// The console's own dialogs in a headless run: the page's path chooser, which the person
// dismisses. Each command then says it was cancelled, which the page shows as no failure.
TEST_F(TemplatesThroughBridge, ADismissedChooserCancelsTheCommand) {
  ::unsetenv("CORVANE_TEST_SAVE_DIR");
  // These dialogs take the place of the ones in the state, so the commands below ask the page and
  // block until it answers.
  app_.state().manage(app::template_dialogs_on(
      [this](const std::string& kind, const json& options) -> std::optional<std::string> {
        // Shared, because after a timeout this function returns while the posted task or the
        // callback may still hold the promise.
        auto answered = std::make_shared<std::promise<json>>();
        auto answer = answered->get_future();
        // The question is posted to the main thread while the calling thread waits; waiting on the
        // main thread itself would keep the posted task from running until the timeout.
        server_.post_to_main([this, kind, options, answered] {
          server_.choose_path("main", kind, options,
                              [answered](json chosen) { answered->set_value(chosen); });
        });
        // A chooser left unanswered (the test failed before) does not hold the runtime.
        if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
          return std::nullopt;
        const json chosen = answer.get();
        // A dismissed chooser answers null, which becomes an empty optional, and the command
        // reports that as cancelled.
        if (!chosen.is_string()) return std::nullopt;
        return chosen.get<std::string>();
      }));
  const json one = template_json("t-1", "Boiler Plant", 1000);
  const struct {
    std::string cmd;
    json args;
    std::string kind;
    std::string title;
    bool folder;
    std::string text;
  } cases[] = {
      {"export_trend_template",
       {{"template", one}},
       "save",
       "Export Template",
       false,
       "Export cancelled"},
      {"export_trend_templates_batch",
       {{"templates", {one}}},
       "open",
       "Select Folder to Export Templates",
       true,
       "Export cancelled"},
      {"import_trend_template",
       {{"mode", "file"}},
       "open",
       "Import Template",
       false,
       "Import cancelled"},
  };
  int id = 100;
  for (const auto& c : cases) {
    // Sent directly instead of through ok() or error(), because the chooser has to be answered
    // between the command and its reply.
    client.send({{"id", ++id}, {"cmd", c.cmd}, {"args", c.args}});
    const auto asked = client.next();
    ASSERT_TRUE(asked && asked->contains("chooser")) << c.cmd;
    const json question = (*asked)["chooser"];
    EXPECT_EQ(question["kind"], c.kind) << c.cmd;
    EXPECT_EQ(question["title"], c.title) << c.cmd;
    EXPECT_EQ(question["directory"], c.folder) << c.cmd;
    // Three messages arrive in a fixed order for each command: the question, the "done" for this
    // answer, then the command's own result under its id, 101 for the first case.
    client.send({{"chooser", question["id"]}, {"answer", nullptr}});
    EXPECT_EQ((*client.next())["done"], true) << c.cmd;
    EXPECT_EQ(client.next(), json({{"id", id}, {"ok", false}, {"error", c.text}})) << c.cmd;
  }
  // Cancelling comes before any writing: no batch folder was made and no template was stored.
  EXPECT_FALSE(fs::exists(temp / "chosen" / "Corvane Templates"));
  EXPECT_EQ(ok("get_trend_templates", {{"mode", "file"}}), json::array());
}

}  // namespace
}  // namespace corvane::trend
