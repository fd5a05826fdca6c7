// The loopback bridge: who may connect, one call and one event end to end, how
// closing sockets maps to window events, and the file dialogs a page answers.

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/text_file_write.hpp"
#include "bridge_fixture.hpp"
#include "support/temp_dir.hpp"

namespace corvane::testing {
namespace {

using app::CommandCall;
using app::CommandOutcome;

TEST(BridgeChecks, LoopbackPeersOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1", true},    {"127.200.3.4", true}, {"::1", true}, {"::ffff:127.0.0.9", true},
      {"192.168.7.2", false}, {"10.0.0.1", false},   {"::", false}, {"::ffff:10.0.0.1", false},
      {"128.0.0.1", false},   {"fe80::1", false},
  };
  for (const auto& [text, loopback] : cases) {
    EXPECT_EQ(app::bridge::is_loopback(boost::asio::ip::make_address(text)), loopback) << text;
  }
}

TEST(BridgeChecks, TokensAreRandomHexAndComparedWhole) {
  const std::string a = app::bridge::make_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, app::bridge::make_token());
  EXPECT_TRUE(app::bridge::token_matches(a, a));
  EXPECT_FALSE(app::bridge::token_matches(a.substr(0, 63), a));
  EXPECT_FALSE(app::bridge::token_matches("", ""));
}

// A command that answers after the bridge has gone (the window closed while it ran):
// its answer is dropped, and must not be posted into the context the server ran on,
// which no longer exists. A sanitizer build shows the fault this guards against.
TEST(BridgeLifetime, AnAnswerAfterTheServerIsGoneIsDropped) {
  Runtime runtime(2, 2);
  StaticAssets assets;
  auto main = std::make_unique<boost::asio::io_context>();
  auto server =
      std::make_unique<app::bridge::BridgeServer>(*main, assets, app::bridge::make_token());
  app::AppHandle app(runtime, *server);
  app::Dispatcher dispatcher(app);
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  dispatcher.add_blocking("get_current_alarms", [&](CommandCall&) -> CommandOutcome {
    entered.set_value();
    released.wait();
    return json(nullptr);
  });
  const auto port = *server->listen("127.0.0.1", 0);
  server->start(dispatcher, app.events());
  std::thread loop([&] { main->run(); });

  BridgeClient client;
  ASSERT_EQ(client.open(port, "main", server->token()), 101);
  client.send({{"id", 1}, {"cmd", "get_current_alarms"}, {"args", json::object()}});
  entered.get_future().wait();
  main->stop();
  loop.join();
  server.reset();
  main.reset();

  release.set_value();
  runtime.stop();
  runtime.join();
}

class BridgeTest : public BridgeFixture {
 protected:
  void SetUp() override {
    dispatcher_.add_blocking("get_current_alarms", [](CommandCall& c) -> CommandOutcome {
      // One event of each payload form, to every socket.
      EXPECT_TRUE(c.context.events().emit("device_alarms_updated",
                                          {{"deviceId", "d1"}, {"alarms", json::array()}}));
      EXPECT_TRUE(c.context.events().emit("corvane_device_found", {{"status", "up"}}));
      EXPECT_FALSE(c.context.events().emit("not an event", nullptr));
      EXPECT_FALSE(c.context.events().emit("unknown_event", nullptr));
      return json(nullptr);
    });
    app::register_popup_commands(app_, dispatcher_);
    server_.use_save_paths(save_paths_);
    start();
  }

  app::SaveDialogPaths save_paths_;

  // Waits (briefly, in real time: the bridge thread answers within milliseconds) for
  // the bridge thread to have seen `count` window events.
  std::vector<app::WindowEvent> events_after(std::size_t count) {
    for (int i = 0; i < 200; ++i) {
      auto seen = on_main([this] { return window_events; });
      if (seen.size() >= count) return seen;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return on_main([this] { return window_events; });
  }
};

TEST_F(BridgeTest, AdmitsOnlyTheTokenFromOurOwnOrigin) {
  const std::string own = "http://127.0.0.1:" + std::to_string(port());
  struct Case {
    const char* what;
    std::optional<std::string> bearer;
    std::string query;
    std::optional<std::string> origin;
    int status;
  };
  const std::vector<Case> cases = {
      {"no token", std::nullopt, "", std::nullopt, 401},
      {"wrong token", std::string(64, 'a'), "", std::nullopt, 401},
      {"token in the query", std::nullopt, "&token=" + token(), own, 101},
      {"bearer token, no origin", token(), "", std::nullopt, 101},
      {"foreign origin", token(), "", std::string("http://evil.example"), 403},
      {"own address on another port", token(), "", std::string("http://127.0.0.1:1"), 403},
  };
  for (const Case& c : cases) {
    BridgeClient client;
    EXPECT_EQ(client.open(port(), "main", c.bearer, c.origin, c.query), c.status) << c.what;
  }
  BridgeClient unlabelled;
  EXPECT_EQ(unlabelled.open(port(), "bad%20label", token()), 400);
}

TEST_F(BridgeTest, ServesPagesWithTheTokenAndRefusesRebinding) {
  std::string body;
  EXPECT_EQ(http_get(port(), "/index.html"), 401);
  EXPECT_EQ(http_get(port(), "/index.html?token=" + std::string(64, '0')), 401);
  EXPECT_EQ(http_get(port(), "/index.html?token=" + token(), {}, &body), 200);
  EXPECT_EQ(body, "<html>main</html>");
  EXPECT_EQ(http_get(port(), "/assets/app.js"), 200);
  EXPECT_EQ(http_get(port(), "/missing.js"), 404);

  const std::string own_port = ":" + std::to_string(port());
  const std::string other_port = ":" + std::to_string(port() == 1 ? 2 : 1);
  struct Case {
    const char* header;
    std::string value;
    int status;
  };
  const std::vector<Case> cases = {
      {"Host", "localhost" + own_port, 200},
      {"Host", "attacker.example" + own_port, 403},
      {"Host", "127.0.0.1" + other_port, 403},
      {"Host", "localhost" + other_port, 403},
      {"Host", "127.0.0.1", 403},
      {"Origin", "http://localhost" + own_port, 200},
      {"Origin", "http://evil.example", 403},
      {"Origin", "http://127.0.0.1" + other_port, 403},
      {"Origin", "https://127.0.0.1" + own_port, 403},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(http_get(port(), "/index.html?token=" + token(), {{c.header, c.value}}), c.status)
        << c.header << ": " << c.value;
  }
}

TEST_F(BridgeTest, OneCallAndItsEventsReachEverySocket) {
  BridgeClient main_window;
  BridgeClient popout;
  ASSERT_EQ(main_window.open(port(), "main", token()), 101);
  ASSERT_EQ(popout.open(port(), "kq-widget-popup-graph-w1", token()), 101);
  const json reply = main_window.call("get_current_alarms");
  EXPECT_EQ(reply, json({{"id", 1}, {"ok", true}, {"value", nullptr}}));
  // Events are sent before the answer, in order.
  ASSERT_EQ(main_window.seen.size(), 2u);
  EXPECT_EQ(main_window.seen[0]["event"], "device_alarms_updated");
  // JSON text in the order the emitter wrote the keys.
  EXPECT_EQ(main_window.seen[0]["payload"], R"({"deviceId":"d1","alarms":[]})");
  EXPECT_EQ(main_window.seen[1],
            json({{"event", "corvane_device_found"}, {"payload", {{"status", "up"}}}}));
  EXPECT_EQ(*popout.next(), main_window.seen[0]);
  EXPECT_EQ(*popout.next(), main_window.seen[1]);
}

TEST_F(BridgeTest, PageEventsReachTheOtherWindowsAsTheNativeShellRelaysThem) {
  BridgeClient main_window;
  BridgeClient popout;
  ASSERT_EQ(main_window.open(port(), "main", token()), 101);
  ASSERT_EQ(popout.open(port(), "kq-widget-popup-graph-w1", token()), 101);

  // To one window: only the target's socket gets it.
  const json payload = {{"widgetId", "w1"}};
  EXPECT_EQ(popout.call("plugin:event|emit_to",
                        {{"target", "main"}, {"event", "popup-ready"}, {"payload", payload}})["ok"],
            true);
  EXPECT_EQ(*main_window.next(), json({{"event", "popup-ready"}, {"payload", payload}}));

  // To every window, the sender included.
  EXPECT_EQ(main_window.call("plugin:event|emit", {{"event", "groups:refresh"}})["ok"], true);
  const json everyone = {{"event", "groups:refresh"}, {"payload", nullptr}};
  EXPECT_EQ(main_window.seen.back(), everyone);
  EXPECT_EQ(*popout.next(), everyone);

  // An event needs a name.
  const json refused = popout.call("plugin:event|emit", {{"payload", 1}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], "invalid args event for command plugin:event|emit");
}

TEST_F(BridgeTest, ClosingAPopoutDestroysItButAMainReloadDoesNot) {
  BridgeClient main_window;
  ASSERT_EQ(main_window.open(port(), "main", token()), 101);
  main_window.close();
  BridgeClient reloaded;
  ASSERT_EQ(reloaded.open(port(), "main", token()), 101);

  const std::string label = "kq-widget-popup-graph-w1-d1";
  BridgeClient popout;
  ASSERT_EQ(popout.open(port(), label, token()), 101);
  EXPECT_EQ(reloaded.call("register_popup_owner",
                          {{"owner", label}, {"deviceId", "d1"}, {"topics", {"t"}}})["ok"],
            true);
  EXPECT_TRUE(server_.exists(label));
  popout.close();

  const auto seen = events_after(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].label, label);
  EXPECT_EQ(seen[0].kind, app::WindowEventKind::destroyed);
  EXPECT_FALSE(server_.exists(label));
  // The release task took the entry out of the registry.
  json listed;
  for (int i = 0; i < 200; ++i) {
    listed = reloaded.call("list_popouts")["value"];
    if (listed.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(listed, json::array());
  EXPECT_TRUE(server_.exists("main"));
}

TEST_F(BridgeTest, ClosingTheMainWindowDestroysPopoutsAndEndsTheLoop) {
  BridgeClient main_window;
  BridgeClient popout;
  ASSERT_EQ(main_window.open(port(), "main", token()), 101);
  ASSERT_EQ(popout.open(port(), "kq-widget-popup-table-w2", token()), 101);
  EXPECT_EQ(main_window.call("register_popup_owner", {{"owner", "kq-widget-popup-table-w2"},
                                                      {"deviceId", "d1"},
                                                      {"topics", json::array()}})["ok"],
            true);
  ::testing::internal::CaptureStdout();
  server_.destroy("main");
  // The pop-out is told and closed, then the main socket.
  EXPECT_EQ(*popout.next(), json({{"window", {{"op", "destroy"}}}}));
  EXPECT_FALSE(popout.next());
  EXPECT_FALSE(main_window.next());
  thread_.join();  // the loop ended once no socket was left
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[SHUTDOWN] Force-destroying popout: kq-widget-popup-table-w2\n"),
            std::string::npos);
  EXPECT_EQ(window_events.front().label, "main");
  EXPECT_EQ(popups_->map()->size(), 0u);
}

TEST_F(BridgeTest, PagesOpenAndCloseWindowsAndHearWhenOneIsGone) {
  BridgeClient main_window;
  ASSERT_EQ(main_window.open(port(), "main", token()), 101);
  const std::string label = "kq-widget-popup-graph-g1-d1";
  EXPECT_EQ(
      main_window.call("plugin:webview|create_webview_window",
                       {{"label", label}, {"url", "popup.html?widgetId=g1&type=graph"}})["ok"],
      true);
  // The main page opens it: a browser window of its own.
  EXPECT_EQ(*main_window.next(), json({{"window",
                                        {{"label", label},
                                         {"op", "create"},
                                         {"page", "popup.html"},
                                         {"query", "widgetId=g1&type=graph"}}}}));
  // A size the page asks for goes with the window; one that is no size is left out.
  const json sized = main_window.call("plugin:webview|create_webview_window",
                                      {{"label", "kq-widget-popup-table-t1"},
                                       {"url", "popup.html"},
                                       {"width", 900},
                                       {"height", 700}});
  EXPECT_EQ(sized["ok"], true);
  EXPECT_EQ(*main_window.next(), json({{"window",
                                        {{"label", "kq-widget-popup-table-t1"},
                                         {"op", "create"},
                                         {"page", "popup.html"},
                                         {"query", ""},
                                         {"width", 900},
                                         {"height", 700}}}}));
  main_window.call("plugin:webview|create_webview_window", {{"label", "kq-widget-popup-table-t2"},
                                                            {"url", "popup.html"},
                                                            {"width", -5},
                                                            {"height", "700"}});
  EXPECT_EQ((*main_window.next())["window"].contains("width"), false);
  const json refused = main_window.call("plugin:webview|create_webview_window",
                                        {{"label", "kq-widget-popup-graph-x"}, {"url", "//evil/"}});
  EXPECT_EQ(refused["error"], "a window can only show the application's own pages");

  BridgeClient popout;
  ASSERT_EQ(popout.open(port(), label, token()), 101);
  json labels = main_window.call("plugin:window|get_all_windows")["value"];
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, json({label, "main"}));
  EXPECT_EQ(main_window.call("plugin:webview|create_webview_window",
                             {{"label", label}, {"url", "popup.html"}})["error"],
            "a window with the label " + label + " already exists");

  // Closing it from the main page asks the pop-out's page to close; its end is heard.
  EXPECT_EQ(main_window.call("plugin:window|close", {{"label", label}})["ok"], true);
  EXPECT_EQ(*popout.next(), json({{"window", {{"op", "close"}}}}));
  popout.close();
  EXPECT_EQ(*main_window.next(),
            json({{"event", "window:destroyed"}, {"payload", {{"label", label}}}}));
  EXPECT_EQ(main_window.call("plugin:window|close", {{"label", label}})["error"],
            "window not found");
}

// A headless run's dialogs: scripted from the environment in automated runs, else asked
// of the page, whose answer is checked before the caller hears it.
TEST_F(BridgeTest, TheFileDialogsOfAPageAreItsPathChooserAndTheAnswerIsChecked) {
  TempDir dir;
  ::unsetenv("CORVANE_TEST_SAVE_DIR");
  ::unsetenv("CORVANE_TEST_OPEN_FILE");
  BridgeClient page;
  ASSERT_EQ(page.open(port(), "main", token()), 101);
  const json options = {{"title", "Export trend data as CSV"},
                        {"defaultPath", "rooftop_trend.csv"},
                        {"filters", {{{"name", "CSV"}, {"extensions", {"csv"}}}}}};
  page.send({{"id", 7}, {"dialog", "save"}, {"options", options}});
  const auto asked = page.next();
  ASSERT_TRUE(asked && asked->contains("chooser")) << (asked ? asked->dump() : "nothing");
  const json question = (*asked)["chooser"];
  EXPECT_EQ(question["kind"], "save");
  EXPECT_EQ(question["title"], "Export trend data as CSV");
  EXPECT_EQ(question["filters"], options["filters"]);
  EXPECT_TRUE(question["path"].get<std::string>().ends_with("/rooftop_trend.csv"));

  // Refused answers keep the chooser open with the reason; the caller still waits.
  const auto answer = [&](const json& path) {
    page.send({{"chooser", question["id"]}, {"answer", path}});
    return page.next();
  };
  const std::string missing = (dir.path() / "none" / "a.csv").string();
  const std::vector<std::pair<json, std::string>> refusals = {
      {"rooftop.csv", "Enter a full path, from /: rooftop.csv"},
      {missing, "No such folder: " + (dir.path() / "none").string()},
      {dir.path().string(), dir.path().string() + " is a folder: add a file name"},
  };
  for (const auto& [path, reason] : refusals) {
    EXPECT_EQ(answer(path), json({{"chooser", question["id"]}, {"error", reason}})) << path;
  }
  const std::string chosen = (dir.path() / "rooftop.csv").string();
  EXPECT_EQ(answer(chosen), json({{"chooser", question["id"]}, {"done", true}}));
  EXPECT_EQ(page.next(), json({{"id", 7}, {"ok", true}, {"value", chosen}}));
  EXPECT_TRUE(save_paths_.chosen_folder(chosen).has_value());
  std::ofstream(chosen) << "saved";  // the export wrote it

  // A save whose write failed (nothing is there) is not where the next chooser starts.
  const auto elsewhere = dir.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  page.send({{"id", 10}, {"dialog", "save"}, {"options", options}});
  const json failed = (*page.next())["chooser"];
  EXPECT_EQ(failed["path"], (dir.path() / "rooftop_trend.csv").string());
  page.send({{"chooser", failed["id"]}, {"answer", (elsewhere / "x.csv").string()}});
  EXPECT_EQ((*page.next())["done"], true);
  EXPECT_EQ(page.next(),
            json({{"id", 10}, {"ok", true}, {"value", (elsewhere / "x.csv").string()}}));

  // An open proposes the folder a save last succeeded in, wants a file that exists, and
  // takes a cancel.
  page.send({{"id", 8}, {"dialog", "open"}, {"options", {{"title", "Select CSV files"}}}});
  const json open = (*page.next())["chooser"];
  EXPECT_EQ(open["path"], dir.path().string() + "/");
  page.send({{"chooser", open["id"]}, {"answer", missing}});
  EXPECT_EQ((*page.next())["error"], "No such file: " + missing);
  page.send({{"chooser", open["id"]}, {"answer", nullptr}});
  EXPECT_EQ((*page.next())["done"], true);
  EXPECT_EQ(page.next(), json({{"id", 8}, {"ok", true}, {"value", nullptr}}));

  // A file picked to open, by the page or by the environment, stays unwritable.
  const std::string picked = (dir.path() / "picked.csv").string();
  std::ofstream(picked) << "the user's data";
  page.send({{"id", 12}, {"dialog", "open"}, {"options", {{"title", "Select CSV files"}}}});
  page.send({{"chooser", (*page.next())["chooser"]["id"]}, {"answer", picked}});
  EXPECT_EQ((*page.next())["done"], true);
  EXPECT_EQ(page.next(), json({{"id", 12}, {"ok", true}, {"value", picked}}));
  ::setenv("CORVANE_TEST_OPEN_FILE", picked.c_str(), 1);
  page.send({{"id", 13}, {"dialog", "open"}, {"options", {{"title", "Select CSV files"}}}});
  EXPECT_EQ(page.next(), json({{"id", 13}, {"ok", true}, {"value", picked}}));
  ::unsetenv("CORVANE_TEST_OPEN_FILE");
  EXPECT_EQ(app::write_text_file(save_paths_, picked, "x").error(),
            "Invalid path: not chosen in a save dialog");

  // With two pages of one window, a page's dialog shows in that page alone, and one the
  // back end opens itself goes to the page whose request came last.
  BridgeClient other;
  ASSERT_EQ(other.open(port(), "main", token()), 101);
  other.send({{"id", 11}, {"dialog", "open"}, {"options", {{"title", "Select CSV files"}}}});
  const json theirs = (*other.next())["chooser"];
  EXPECT_EQ(page.call("plugin:window|get_all_windows")["ok"], true);
  EXPECT_TRUE(page.seen.empty()) << page.seen.front().dump();
  std::promise<json> own;
  on_main([&] {
    server_.choose_path("main", "open", json::object(),
                        [&own](json value) { own.set_value(value); });
    return true;
  });
  const json mine = (*page.next())["chooser"];
  page.send({{"chooser", mine["id"]}, {"answer", nullptr}});
  EXPECT_EQ((*page.next())["done"], true);
  EXPECT_TRUE(own.get_future().get().is_null());
  other.send({{"chooser", theirs["id"]}, {"answer", nullptr}});
  EXPECT_EQ((*other.next())["done"], true);
  EXPECT_EQ(other.next(), json({{"id", 11}, {"ok", true}, {"value", nullptr}}));
  other.close();

  // A question for a window that is not open is cancelled; so is one whose page goes.
  std::promise<json> none;
  on_main([&] {
    server_.choose_path("kq-widget-popup-graph-1", "save", options,
                        [&none](json value) { none.set_value(value); });
    return true;
  });
  EXPECT_TRUE(none.get_future().get().is_null());
  std::promise<json> gone;
  on_main([&] {
    server_.choose_path("main", "save", options, [&gone](json value) { gone.set_value(value); });
    return true;
  });
  ASSERT_TRUE(page.next()->contains("chooser"));
  page.close();
  EXPECT_TRUE(gone.get_future().get().is_null());

  // In an automated run the environment answers at once.
  ::setenv("CORVANE_TEST_SAVE_DIR", dir.path().c_str(), 1);
  BridgeClient scripted;
  ASSERT_EQ(scripted.open(port(), "main", token()), 101);
  scripted.send({{"id", 9}, {"dialog", "save"}, {"options", options}});
  EXPECT_EQ(
      scripted.next(),
      json({{"id", 9}, {"ok", true}, {"value", (dir.path() / "rooftop_trend.csv").string()}}));
  ::unsetenv("CORVANE_TEST_SAVE_DIR");
}

}  // namespace
}  // namespace corvane::testing
