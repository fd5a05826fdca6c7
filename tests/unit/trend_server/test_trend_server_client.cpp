// The trend-server client against the simulated trend server: answers, statuses, TLS trust,
// deadlines, broken and oversized bodies, the chunk and native file downloads with their
// retries, and the dial guard.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "core/crypto/sha256.hpp"
#include "core/hex.hpp"
#include "support/run_coroutine.hpp"
#include "support/temp_dir.hpp"
#include "support/trend_server.hpp"
#include "trend_server/trend_server_download.hpp"
#include "trend_server/trend_server_requests.hpp"
#include "unit/trend_server/trend_client_support.hpp"

namespace corvane::trend_server {
namespace {

using corvane::testing::run_coroutine;
using corvane::testing::TempDir;
using corvane::testing::test_ip;
using corvane::testing::TrendServerPeer;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

using Bytes = std::vector<std::uint8_t>;

// Gives each test its own simulated server, virtual clock and io_context. The members depend on
// their order: the server is built from the folder's path, so dir must be declared before it and
// is destroyed after it.
class TrendClientTest : public ::testing::Test {
 protected:
  TempDir dir;
  TrendServerPeer server{dir.path(), test_ip(74, 1)};
  testing::PauseRecorder clock;
  boost::asio::io_context io;

  TrendClientSettings settings(bool with_ca = true) {
    TrendClientSettings s;
    if (with_ca) s.ca_pem = server.ca_pem();
    // The client's retry pauses go to the recorder, so they cost no real time and a test can read
    // them back. Only a pointer is handed over; the fixture's clock has to outlive the client.
    s.clock = &clock;
    return s;
  }
  TrendServerClient client(const std::string& token = "tok",
                           std::optional<TrendClientSettings> s = std::nullopt) {
    // The three extra slashes put the trimming of the base URL in the path of each test that uses
    // this helper; a base_url comparison further down checks the result.
    auto built = build_trend_https_client(server.base_url() + "///", token, s ? *s : settings());
    // The ASSERT macros work only in functions returning void, so a failed build is thrown and
    // gtest reports it as a test failure.
    if (!built) throw std::runtime_error(built.error());
    return std::move(*built);
  }
  template <class T>
  T run(boost::asio::awaitable<T> work) {
    return run_coroutine(io, std::move(work));
  }
  void put_catalog() {
    server.put_json("catalog.json", {{"days",
                                      {{{"date", "2024-01-02"},
                                        {"start_epoch_ms", 1},
                                        {"end_epoch_ms", 2},
                                        {"topic_count", 3},
                                        {"chunk_count", 4},
                                        {"bytes", 5}}}}});
  }
};

TEST(TrendClientPieces, QueryTextsAreFormedInTheirFixedOrder) {
  struct Case {
    std::optional<std::int64_t> start, end;
    std::vector<std::string> topics;
    bool hash;
    std::string path;
  };
  // The commas between topics stay literal while each topic is encoded by itself: "a b" and "c/d"
  // become a%20b,c%2Fd. An unset bound or an empty topic list drops its parameter altogether,
  // whereas include_hash is written out even when false.
  const std::vector<Case> cases = {
      {5,
       std::nullopt,
       {"a b", "c/d"},
       true,
       "/trendlogs/sync-plan?start_epoch_ms=5&topics=a%20b,c%2Fd&include_hash=true"},
      {-5,
       7,
       {},
       false,
       "/trendlogs/sync-plan?start_epoch_ms=-5&end_epoch_ms=7&include_hash=false"},
      {std::nullopt, std::nullopt, {}, false, "/trendlogs/sync-plan?include_hash=false"},
  };
  for (const auto& c : cases) EXPECT_EQ(sync_plan_path(c.start, c.end, c.topics, c.hash), c.path);
  EXPECT_EQ(native_plan_query("/native-export/plan", "AB_c-1", false),
            "/native-export/plan?bundle_id=AB_c-1&include_audit_history=false");
  // Encoding works on UTF-8 bytes, not characters, so this one letter of two bytes gives two
  // escapes.
  EXPECT_EQ(url_encode_component("\xC3\xBC"), "%C3%BC");
  // A comma inside a component is escaped, which keeps it apart from the literal commas that
  // separate topics in a sync-plan query.
  EXPECT_EQ(url_encode_component("Az09-._~ ,"), "Az09-._~%20%2C");
}

TEST(TrendClientPieces, BearerHeaderIsTrimmedAndRefusesControlBytes) {
  struct Case {
    std::string token;
    std::optional<std::string> header;  // none: no header
    bool ok;
  };
  // A blank token is a success without a header, not an error. Trimming comes before the check, so
  // a newline at the end passes while one in the middle is refused; a tab and bytes above 0x7F
  // pass, DEL does not. The DEL literal is split because "\x7fb" would be read as one longer hex
  // escape.
  const std::vector<Case> cases = {
      {"   ", std::nullopt, true},
      {"  abc \n", "Bearer abc", true},
      {"a\tb", "Bearer a\tb", true},
      {"a\nb", std::nullopt, false},
      {std::string("a\x7f"
                   "b"),
       std::nullopt, false},
      {"caf\xC3\xA9", "Bearer caf\xC3\xA9", true},
  };
  for (const auto& c : cases) {
    auto value = bearer_header_value(c.token);
    ASSERT_EQ(value.has_value(), c.ok) << c.token;
    if (c.ok) {
      EXPECT_EQ(*value, c.header) << c.token;
    } else {
      EXPECT_EQ(value.error(), "Invalid bearer token header: failed to parse header value");
    }
  }
  // Building the client reports the same refusal, so a bad token shows up before there is a client
  // to send anything with.
  auto refused = build_trend_https_client("https://127.0.0.1", "a\nb", TrendClientSettings{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid bearer token header: failed to parse header value");
  TrendClientSettings bad_ca;
  // The PEM frame is intact and only its content is bad, so the failure comes from reading the
  // certificate itself.
  bad_ca.ca_pem = "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
  auto no_ca = build_trend_https_client("https://127.0.0.1", "", bad_ca);
  ASSERT_FALSE(no_ca);
  EXPECT_TRUE(no_ca.error().starts_with("Failed to parse embedded trend-server CA: "))
      << no_ca.error();
}

TEST_F(TrendClientTest, RecordsAreReadAndTheBearerGoesWithEveryRequest) {
  put_catalog();
  server.put_json("alarmlogs/catalog.json", {{"dates", {"2024_01_02", "2024_01_03"}}});
  // The padded token must arrive trimmed on the wire, as the recorded requests show below.
  auto c = client("  tok  ");
  EXPECT_EQ(c.base_url, server.base_url());
  auto catalog = run(trend_server_get_json<records::CatalogResponse>(c, "/trendlogs/catalog"));
  ASSERT_TRUE(catalog) << catalog.error();
  ASSERT_EQ(catalog->days.size(), 1u);
  EXPECT_EQ(catalog->days[0].chunk_count, 4u);
  auto dates = run(fetch_log_catalog(c, "/alarmlogs/catalog"));
  ASSERT_TRUE(dates) << dates.error();
  EXPECT_EQ(*dates, (std::vector<std::string>{"2024_01_02", "2024_01_03"}));

  auto anonymous = client("   ");
  ASSERT_TRUE(
      run(trend_server_get_json<records::CatalogResponse>(anonymous, "/trendlogs/catalog")));
  // The server lists requests in order of arrival: two from the client with a token, then the
  // anonymous one, whose authorization is null because a blank token sends no header.
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0]["path"], "/trendlogs/catalog");
  EXPECT_EQ(seen[0]["authorization"], "Bearer tok");
  EXPECT_EQ(seen[1]["authorization"], "Bearer tok");
  EXPECT_TRUE(seen[2]["authorization"].is_null());
}

TEST_F(TrendClientTest, StatusesAndBrokenBodiesHaveTheirTexts) {
  put_catalog();
  server.put_json("summary.json", {{"days", ordered_json::array()}});  // no topics
  auto c = client();
  struct Case {
    std::string command;  // a fault of the server, or "" for none
    std::string path;
    std::string prefix;  // of the error
  };
  // The last number of a command is how many requests the fault hits, so each case uses up its own
  // fault before the next begins. A status outside success is named in the text; garbage, a record
  // lacking a field and a body that breaks off all end in the parse error.
  const std::vector<Case> cases = {
      {"fail /trendlogs/catalog 404 1", "/trendlogs/catalog",
       "Trend-server request returned HTTP 404 (not available on this unit)"},
      {"fail /trendlogs/catalog 418 1", "/trendlogs/catalog",
       "Trend-server request returned HTTP 418"},
      {"garbage /trendlogs/catalog 1", "/trendlogs/catalog",
       "Failed to parse trend-server response: "},
      {"", "/trendlogs/summary", "Failed to parse trend-server response: "},
      {"break /trendlogs/catalog 1", "/trendlogs/catalog",
       "Failed to parse trend-server response: "},
  };
  for (const auto& k : cases) {
    // The summary case needs no fault: the stored document itself lacks the topics field.
    if (!k.command.empty()) server.command(k.command);
    if (k.path == "/trendlogs/summary") {
      auto r = run(trend_server_get_json<records::SummaryResponse>(c, k.path));
      ASSERT_FALSE(r) << k.command;
      EXPECT_TRUE(r.error().starts_with(k.prefix)) << r.error();
    } else {
      auto r = run(trend_server_get_json<records::CatalogResponse>(c, k.path));
      ASSERT_FALSE(r) << k.command;
      EXPECT_TRUE(r.error().starts_with(k.prefix)) << k.command << ": " << r.error();
      // The bearer token must not leak into an error text, since such a text may be shown or
      // logged.
      EXPECT_EQ(r.error().find("tok"), std::string::npos) << r.error();
    }
  }
  // After the faults the same client still works.
  EXPECT_TRUE(run(trend_server_get_json<records::CatalogResponse>(c, "/trendlogs/catalog")));
}

TEST_F(TrendClientTest, CertificatesMustChainToATrustedCa) {
  put_catalog();
  struct Case {
    std::optional<std::string> ca;
    bool accepted;
  };
  // The first case proves that the server and its certificate work, so the two refusals below can
  // be put down to the missing or foreign CA.
  const std::vector<Case> cases = {
      {server.ca_pem(), true},
      {std::nullopt, false},  // public roots only
      {server.foreign_ca_pem(), false},
  };
  for (const auto& k : cases) {
    auto s = settings(false);
    // Replaces the CA wholesale; an empty optional leaves it unset, which is why the settings were
    // made without the server's own.
    s.ca_pem = k.ca;
    auto c = client("tok", s);
    auto r = run(trend_server_get_json<records::CatalogResponse>(c, "/trendlogs/catalog"));
    EXPECT_EQ(r.has_value(), k.accepted) << (r ? "" : r.error());
    if (!k.accepted) {
      EXPECT_TRUE(
          r.error().starts_with("Trend-server request failed: error sending request for url (" +
                                server.base_url() + "/trendlogs/catalog)"))
          << r.error();
    }
  }

  // A certificate of the trusted CA that names another address is refused as well.
  TrendServerPeer misnamed(dir.path() / "misnamed", test_ip(74, 2), false, test_ip(74, 9));
  // The catalogue is there to be served, so a failure cannot come from a missing document.
  misnamed.put_json("catalog.json", {{"days", ordered_json::array()}});
  auto s = settings(false);
  s.ca_pem = misnamed.ca_pem();
  auto built = build_trend_https_client(misnamed.base_url(), "tok", s);
  ASSERT_TRUE(built) << built.error();
  auto r = run(trend_server_get_json<records::CatalogResponse>(*built, "/trendlogs/catalog"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Trend-server request failed: error sending request for url (" +
                                    misnamed.base_url() + "/trendlogs/catalog)"))
      << r.error();
  // The refusal falls in the TLS handshake, before any HTTP is sent, so neither the path nor the
  // bearer token reaches the wrongly named server.
  EXPECT_TRUE(misnamed.requests().empty());
}

// The read time-out is the longest wait for the next piece of a response: silence for that
// long ends a request, before its head or in its body; an answer whose head lines and
// body bytes come slowly but each within it completes.
TEST_F(TrendClientTest, TheReadTimeOutIsTheLongestWaitForTheNextPiece) {
  auto s = settings();
  // Three seconds lies between the 2 s gaps of the slow answer below and its total of at least 4
  // s, so a limit on the whole request would fail that download while a limit on each wait lets it
  // pass.
  s.timeouts.read = 3s;
  auto c = client("tok", s);
  server.command("stall /trendlogs/catalog 1");
  auto before_head = run(trend_server_get_json<records::CatalogResponse>(c, "/trendlogs/catalog"));
  ASSERT_FALSE(before_head);
  EXPECT_TRUE(before_head.error().starts_with("Trend-server request failed: "))
      << before_head.error();
  EXPECT_TRUE(before_head.error().ends_with(": operation timed out: nothing arrived for 3000 ms"))
      << before_head.error();
  // Here the head has arrived, so the silence is met while reading the body and carries the parse
  // prefix instead of the request prefix.
  server.command("stall-body /trendlogs/catalog 1");
  auto in_body = run(trend_server_get_json<records::CatalogResponse>(c, "/trendlogs/catalog"));
  ASSERT_FALSE(in_body);
  EXPECT_TRUE(in_body.error().starts_with("Failed to parse trend-server response: "))
      << in_body.error();
  EXPECT_TRUE(in_body.error().ends_with(": nothing arrived for 3000 ms")) << in_body.error();

  const Bytes chunk = {'Q', 'D'};
  server.put_file("files/slow.bin", chunk);
  // The head's fields 2 s after its status line, then a byte every 2 s: 4 s before the
  // first byte of the body.
  server.command("trickle /trendlogs/files/ 2000 1");
  auto slow = run(download_trend_chunk(c, "slow.bin"));
  ASSERT_TRUE(slow) << slow.error();
  EXPECT_EQ(*slow, chunk);
  // A retry would have recorded a pause, so an empty list shows that the slow answer was taken
  // whole the first time.
  EXPECT_TRUE(clock.pauses().empty());  // the first attempt
}

// What an answer may make the console hold: 128 MiB of JSON, 64 MiB of one chunk or day
// file; beyond, the request ends with its usual text around the cause, and is not retried.
TEST_F(TrendClientTest, AnOversizedAnswerIsRefusedBeforeItFillsMemory) {
  // The real defaults are pinned here as numbers; the rest of the test lowers them so that small
  // bodies can cross the limit.
  EXPECT_EQ(TrendServerLimits{}.max_json_bytes, 128u * 1024 * 1024);
  EXPECT_EQ(TrendServerLimits{}.max_file_bytes, 64u * 1024 * 1024);
  auto s = settings();
  s.limits.max_json_bytes = 1000;
  s.limits.max_file_bytes = 2000;
  auto c = client("tok", s);
  server.command("oversize /trendlogs/catalog 5000");
  auto r = run(trend_server_get_json<records::CatalogResponse>(c, "/trendlogs/catalog"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to parse trend-server response: response body from " +
                           server.base_url() + "/trendlogs/catalog exceeds 1000 bytes");

  // The two files sit on either side of the limit: 2001 bytes is refused, exactly 2000 is
  // accepted, so the limit itself is still allowed.
  server.put_file("files/big.bin", Bytes(2001, 'x'));
  server.put_file("files/fits.bin", Bytes(2000, 'x'));
  auto big = run(download_trend_chunk(c, "big.bin"));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(),
            "Failed to read trend-server download body for big.bin on attempt 1/3: "
            "response body from " +
                server.base_url() + "/trendlogs/files/big.bin exceeds 2000 bytes");
  // The same file would be too large again, so no pause may have been recorded: the refusal ends
  // the download at attempt 1.
  EXPECT_TRUE(clock.pauses().empty());
  auto fits = run(download_trend_chunk(c, "fits.bin"));
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(fits->size(), 2000u);
}

TEST_F(TrendClientTest, ChunkDownloadsRetryOnlyWhatMayPass) {
  const Bytes chunk = {'Q', 'D', 'R', 'M', 1, 2, 3};
  server.put_file("files/2024-01-02/7/00.bin", chunk);
  auto c = client();
  // Two failures leave the third and last attempt to succeed. The pauses between them double, 250
  // ms and then 500 ms.
  server.command("fail /trendlogs/files/ 503 2");
  auto third = run(download_trend_chunk(c, "//2024-01-02/7/00.bin"));
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(*third, chunk);
  EXPECT_EQ(clock.pauses(), (std::vector<std::chrono::milliseconds>{250ms, 500ms}));
  // The leading slashes of the requested name are dropped, so the joined path has a single slash
  // after "files".
  EXPECT_EQ(server.paths().back(), "/trendlogs/files/2024-01-02/7/00.bin");

  struct Case {
    std::string command;
    std::string error;
  };
  // 404 and 429 end at the first attempt, while 500 uses up all three. A chunk therefore treats
  // 429 differently from a native file, which waits and tries again.
  const std::vector<Case> cases = {
      {"fail /trendlogs/files/ 404 1",
       "Trend-server download for 2024-01-02/7/00.bin returned HTTP 404 (not available on this "
       "unit) on attempt 1/3"},
      {"fail /trendlogs/files/ 429 1",
       "Trend-server download for 2024-01-02/7/00.bin returned HTTP 429 (the unit is busy with "
       "another export) on attempt 1/3"},
      {"fail /trendlogs/files/ 500 3",
       "Trend-server download for 2024-01-02/7/00.bin returned HTTP 500 (the unit could not "
       "process the request) on attempt 3/3"},
  };
  for (const auto& k : cases) {
    server.command(k.command);
    auto r = run(download_trend_chunk(c, "/2024-01-02/7/00.bin"));
    ASSERT_FALSE(r) << k.command;
    EXPECT_EQ(r.error(), k.error);
  }
  // Nothing was stored under this name and no fault is set, so this is the server's own answer to
  // an unknown file; it is final at once.
  auto missing = run(download_trend_chunk(c, "2024-01-02/9/00.bin"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().ends_with("on attempt 1/3")) << missing.error();
}

TEST_F(TrendClientTest, NativeFilesStreamToDiskWithTheirDigest) {
  Bytes content(300'000);
  // The cast keeps the low byte, so index 37 gives 259 and is stored as 3. The varied bytes make
  // lost or shifted data change the digest, which a constant fill could hide.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7);
  server.put_file("native-export/files/public/a.bin", content);
  server.put_file("native-export/files/public/empty.bin", {});
  auto c = client();
  const auto target = dir.path() / "download-0.tmp";

  server.command("break /native-export/files/ 1");  // the first attempt breaks off mid-body
  auto file = run(download_native_file(c, "/native-export/files/public/a.bin?bundle_id=B",
                                       "public/a.bin", target));
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->size_bytes, content.size());
  // The digest and size must cover the successful attempt alone; bytes left over from the broken
  // one, in the hash or on disk, would make these checks fail.
  EXPECT_EQ(file->sha256, hex_encode(crypto::sha256(content)));
  EXPECT_EQ(std::filesystem::file_size(target), content.size());
  EXPECT_EQ(clock.pauses(), (std::vector<std::chrono::milliseconds>{250ms}));

  // Reuses the target that holds the 300,000 bytes of the previous download; the reported size and
  // digest must be those of the empty body.
  auto empty = run(download_native_file(c, "/native-export/files/public/empty.bin?bundle_id=B",
                                        "public/empty.bin", target));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->size_bytes, 0u);
  // The SHA-256 of empty input, so an empty file still gets a proper digest.
  EXPECT_EQ(empty->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // Three faults cover all three attempts, so the download gives up with the busy text.
  server.command("fail /native-export/files/ 429 3");
  auto busy = run(download_native_file(c, "/native-export/files/public/a.bin?bundle_id=B",
                                       "public/a.bin", target));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(),
            "Trend-server download for public/a.bin failed on attempt 3/3: HTTP 429 (the unit is "
            "busy with another export)");
  // pauses() returns a new copy at each call, so one copy is kept: both iterators below must come
  // from the same vector. Its first entry is still the 250 ms from the broken download; the last
  // two show the longer waits after a 429.
  auto pauses = clock.pauses();
  EXPECT_EQ(std::vector(pauses.end() - 2, pauses.end()),
            (std::vector<std::chrono::milliseconds>{2000ms, 4000ms}));

  // A target that cannot be created is a local failure, yet it too goes through all three attempts
  // before it is reported.
  auto no_folder = run(download_native_file(c, "/native-export/files/public/a.bin?bundle_id=B",
                                            "public/a.bin", dir.path() / "missing" / "x.tmp"));
  ASSERT_FALSE(no_folder);
  EXPECT_NE(no_folder.error().find("failed on attempt 3/3: create "), std::string::npos)
      << no_folder.error();
}

TEST_F(TrendClientTest, HistoryCatalogueKnowsItsKindsAndItsCancel) {
  server.put_json("auditlogs/catalog.json", {{"dates", {"2024_01_02"}}});
  auto c = client();
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto audit = run(fetch_history_day_catalog(c, "audit", flag));
  ASSERT_TRUE(audit) << audit.error();
  ASSERT_TRUE(audit->has_value());
  EXPECT_EQ((*audit)->dates, std::vector<std::string>{"2024_01_02"});

  // Kinds are matched with their case, so "Alarm" is unknown although "alarm" is valid. The
  // request count stays at 1 because the kind is refused before anything is sent.
  auto wrong = run(fetch_history_day_catalog(c, "Alarm", flag));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "Unknown history kind");
  EXPECT_EQ(server.requests().size(), 1u);

  // With the flag already set, the call succeeds with an empty optional: a cancel is an outcome of
  // its own, not an error, and no request goes out.
  flag->store(true);
  auto at_once = run(fetch_history_day_catalog(c, "alarm", flag));
  ASSERT_TRUE(at_once);
  EXPECT_FALSE(at_once->has_value());
  EXPECT_EQ(server.requests().size(), 1u);

  // A cancel while the server sits on the request ends it without waiting for a deadline.
  flag->store(false);
  server.command("stall /alarmlogs/catalog 1");
  // run() keeps this thread busy until the request ends, so the cancel has to come from another
  // one. The 200 ms are real time and let the request get under way; the lambda holds its own
  // share of the flag.
  std::thread canceler([flag] {
    std::this_thread::sleep_for(200ms);
    flag->store(true);
  });
  auto during = run(fetch_history_day_catalog(c, "alarm", flag));
  // Joined before the assertions: a fatal one returns from the test, and destroying a thread that
  // is still joinable would terminate the whole program.
  canceler.join();
  ASSERT_TRUE(during) << during.error();
  EXPECT_FALSE(during->has_value());
}

TEST_F(TrendClientTest, TheDialGuardStandsBeforeEveryConnect) {
  // A documentation address: the guard of a test run refuses it before any socket opens.
  auto built = build_trend_https_client("https://192.0.2.1", "tok", settings());
  // Building succeeds because it opens no connection; the address is judged when a request dials.
  ASSERT_TRUE(built);
  auto r = run(trend_server_get_json<records::CatalogResponse>(*built, "/trendlogs/catalog"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("dial refused in test mode"), std::string::npos) << r.error();
  auto chunk = run(download_trend_chunk(*built, "a.bin"));
  ASSERT_FALSE(chunk);
  EXPECT_TRUE(chunk.error().starts_with("Trend-server download failed for a.bin on attempt 1/3: "))
      << chunk.error();
  // A refused dial is final for the chunk download, so it stops at attempt 1 without a pause.
  EXPECT_TRUE(clock.pauses().empty());
}

}  // namespace
}  // namespace corvane::trend_server
