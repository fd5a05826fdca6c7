// The rules of the broker sessions that need no peer: tolerance profiles and their
// degraded window, the reconnect delay, link quality and topic kinds, which connection
// errors reach the page and when, which repeated faults back off, and the broker
// material (login before TLS, each opened once, the TLS context built again only when
// its files change).

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <nlohmann/json.hpp>

#include "core/manual_clock.hpp"
#include "core/runtime.hpp"
#include "sessions/audit_payload.hpp"
#include "sessions/broker_options.hpp"
#include "sessions/connection_reports.hpp"
#include "sessions/mqtt_sessions.hpp"
#include "sessions/network_availability.hpp"
#include "sessions/reconnect_policy.hpp"
#include "sessions/repeated_fault.hpp"
#include "sessions/session_topics.hpp"
#include "sessions/tolerance_profile.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"

namespace corvane::sessions {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The steps share one NetworkTolerance, so each starts from the profile and the window the earlier
// ones left. Moving a block changes the numbers that the blocks after it must expect.
TEST(NetworkTolerance, ProfilesNamesAndTheAutoWindow) {
  ManualClock clock;
  NetworkTolerance tolerance(clock);
  // Parsed and dumped again, the members come in name order without spaces, so the comparison does
  // not depend on how the profile text was laid out.
  const json fresh = json::parse(tolerance.network_tolerance_profile_json());
  EXPECT_EQ(fresh.dump(),
            R"({"autoDegraded":false,"bootValidationSeconds":5,"connectTimeoutSeconds":5,)"
            R"("disconnectSeconds":12,"pingFailures":5,"profile":"auto","silenceSeconds":8})");

  tolerance.extend_degraded_window(120);
  // Under the automatic profile the window alone changes the timings: 5 tolerated ping failures
  // become 3 while it is open, with no profile set by name.
  EXPECT_EQ(tolerance.tolerance_timings().ping_failures, 3u);  // wan while degraded
  clock.advance(30s);
  tolerance.extend_degraded_window(120);  // a later extension moves the end
  // The second extension was made at 30 s and so ends at 150 s. At 149 s the window is still open,
  // past the 120 s of the first one; at exactly 150 s it is closed, so the end itself no longer
  // belongs to the window.
  clock.advance(119s);
  EXPECT_TRUE(tolerance.auto_degraded());
  clock.advance(1s);
  EXPECT_FALSE(tolerance.auto_degraded());
  EXPECT_EQ(tolerance.tolerance_timings().disconnect_seconds, 12u);

  // The rows build on each other, since a refused name must leave the profile in force: " lan"
  // comes after "Wan" and still expects wan's 15 s, not lan's 12 s. Case does not matter, and
  // "SLOW-VPN" and "slow_vpn" both answer "slow", but a leading space is not trimmed away.
  const struct {
    const char* name;
    const char* answer;  // nullptr: refused
    std::uint64_t disconnect_seconds;
  } cases[] = {
      {"SLOW-VPN", "slow", 45}, {"slow_vpn", "slow", 45}, {"Wan", "wan", 15},
      {" lan", nullptr, 15},    {"lan", "lan", 12},       {"", nullptr, 12},
      {"auto", "auto", 12},
  };
  for (const auto& c : cases) {
    auto set = tolerance.parse_network_tolerance_profile(c.name);
    if (c.answer) {
      ASSERT_TRUE(set) << c.name;
      EXPECT_EQ(*set, c.answer);
    } else {
      ASSERT_FALSE(set) << c.name;
      EXPECT_EQ(set.error(), "Expected profile: auto, lan, wan, or slow");
    }
    // Checked after refusals too, because the error text alone would not show whether a refused
    // name had changed the profile.
    EXPECT_EQ(tolerance.tolerance_timings().disconnect_seconds, c.disconnect_seconds) << c.name;
  }
  // With "lan" in force the window still opens, but the numbers stay lan.
  (void)tolerance.parse_network_tolerance_profile("lan");
  // The largest possible number of seconds must not wrap round when the end of the window is
  // worked out: an end that landed in the past would read as not degraded.
  tolerance.extend_degraded_window(std::numeric_limits<std::uint64_t>::max());
  const json lan = json::parse(tolerance.network_tolerance_profile_json());
  EXPECT_EQ(lan["autoDegraded"], true);
  // An open window would give 3 here if it still chose the numbers; 5 shows that a profile set by
  // name wins over it.
  EXPECT_EQ(lan["pingFailures"], 5);
}

TEST(ReconnectDelay, BaseJitterAndWait) {
  // The rows fit a base of 2 to the power of the attempt, held between 2 and 30, a jitter of (13 *
  // attempt + 7 * length) mod 50, and a wait of base * (75 + jitter) / 100 rounded down. For
  // attempt 5 and length 12 the base is 32 cut to 30, the jitter (65 + 84) mod 50 = 49, and the
  // wait 30 * 124 / 100 = 37. The row with the largest attempt fits only if neither the power nor
  // the product wraps at 32 bits.
  const struct {
    std::uint32_t attempt;
    std::size_t length;
    std::uint64_t base, jitter, wait;
  } cases[] = {
      {1, 12, 2, 47, 2},
      {5, 12, 30, 49, 37},
      {3, 12, 8, 23, 7},
      {0, 9, 2, 13, 1},
      {2, 12, 4, 10, 3},
      {4, 12, 16, 36, 17},
      {std::numeric_limits<std::uint32_t>::max(), 12, 30, 19, 28},
  };
  for (const auto& c : cases) {
    const ReconnectDelay d = reconnect_delay(c.attempt, c.length);
    EXPECT_EQ(d.base_seconds, c.base) << c.attempt;
    EXPECT_EQ(d.jitter, c.jitter) << c.attempt;
    EXPECT_EQ(d.wait_seconds, c.wait) << c.attempt;
  }
}

// Without a network the back-off gives way to a wait for it, in 2 s steps on the clock:
// it ends as soon as the flag says the network is back, or after 60 s at the latest.
TEST(ReconnectWait, WaitsForTheNetworkUntilItReturnsOrAMinutePasses) {
  // Both runs begin alike, asleep without a network, and part only after the first wake. Clock,
  // runtime and counter are made anew for each, so no sleeper or beat carries over.
  for (const bool returns : {true, false}) {
    SCOPED_TRACE(returns ? "network returns" : "network stays away");
    ManualClock clock;
    NetworkTolerance tolerance(clock);
    NetworkAvailability network;
    network.set_available(false);
    Runtime runtime(1, 1);
    // Atomic because the beats are counted on a runtime thread while the test thread reads them.
    std::atomic<int> beats{0};
    // The two callbacks hold references to the network flag and the counter, so both must live
    // until the wait has ended.
    ReconnectWait wait{clock, tolerance, [&] { return network.available(); }, [&] { ++beats; }};
    // The wait keeps a reference to the address: it must outlive the coroutine.
    const std::string unit_address = "10.1.2.3";
    auto done = boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()),
                                      wait_before_reconnect(wait, unit_address, 1),
                                      boost::asio::use_future);
    // Until the wait is asleep again (or over): a woken wait that has not yet looked at
    // the network would otherwise see the next change early.
    const auto settle = [&] {
      // A finished wait never sleeps again, so the loop must also stop on a ready future;
      // otherwise a step taken after the end would spin for ever.
      while (clock.sleeper_count() == 0 && done.wait_for(0s) != std::future_status::ready) {
        std::this_thread::sleep_for(1ms);
      }
    };
    // Settling comes before the advance because time moved while nobody sleeps wakes nobody: the
    // wait would then start its sleep from the later time and the count of steps would be off.
    const auto step = [&](Clock::Duration by) {
      settle();
      clock.advance(by);
    };
    // Twice the length of one step, yet it wakes the single pending sleep only once, so it counts
    // as one round and not two.
    step(4s);
    settle();
    EXPECT_NE(done.wait_for(0s), std::future_status::ready);
    // Waiting for a missing network also opens the degraded window, so the connect that follows
    // gets the more patient timings of the automatic profile.
    EXPECT_TRUE(tolerance.auto_degraded());
    if (returns) {
      // The flag changes while the wait is surely asleep, thanks to the settle above, so it is
      // first seen at the next wake: two rounds, hence two beats.
      network.set_available(true);
      step(2s);
      EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
      EXPECT_EQ(beats.load(), 2);
    } else {
      // With the round of the first advance these make 30 rounds of 2 s, the 60 s limit. The
      // manual clock itself has moved 4 + 58 = 62 s by then, so the 30 beats show that rounds are
      // what is counted.
      for (int i = 0; i < 29; ++i) step(2s);
      EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
      EXPECT_EQ(beats.load(), 30);
    }
  }
}

// Each kind of refusal is told once until a CONNACK; the hedged end of a handshake waits
// its window, and a definite certificate refusal within it is told in its place, or after
// it once it was told; a repeated fault is told once for each cause; a broker that closes
// each connection right after accepting it is told once it did so twice in a row, until a
// connection holds a while; a broker restarted once right after a connection is told
// nothing; the end of a handshake at a broker that accepted this console before names no
// certificate.
TEST(ConnectionReports, EachKindOnceAndAHedgedRefusalGivesWayToTheDefiniteOne) {
  using mqtt::ConnectionError;
  using mqtt::TlsRefusal;
  // Both refusals carry the same text "alert" and differ only in tls_refusal, so the wording told
  // to the page has to come from that field and not from the error's text.
  const auto tls = [](TlsRefusal refusal) {
    ConnectionError e = ConnectionError::tls("alert");
    e.tls_refusal = refusal;
    return e;
  };
  const ConnectionError hedged = tls(TlsRefusal::closed_during_handshake);
  const ConnectionError definite = tls(TlsRefusal::client_certificate_refused);
  // Return code 3 of an MQTT 3.1.1 CONNACK means that the server is unavailable.
  const ConnectionError unavailable = ConnectionError::refused(3);
  const ConnectionError malformed =
      ConnectionError::protocol(mqtt::StateErrorKind::deserialization, "Malformed PUBLISH packet");
  const ConnectionError unsolicited =
      ConnectionError::protocol(mqtt::StateErrorKind::unsolicited_ack, "unsolicited PUBACK");
  const ConnectionError broker_closed = ConnectionError::io("connection closed by the broker");
  const ConnectionError timed_out = ConnectionError::network_timeout();
  // Each step stands for one call on ConnectionReports, made in the switch below. Only error,
  // fault and due can return a text; connack and dial merely change what is remembered, so their
  // rows must expect nothing.
  enum class Step { error, fault, due, connack, dial };
  struct At {
    // The second is counted from the clock's zero point. The error is read by the error and fault
    // steps alone, and the fault step in turn ignores the second.
    Step step;
    int second;
    ConnectionError error;
    const char* told;  // how the told text begins; null: nothing
  };
  // These are beginnings of the told texts, compared with starts_with; the longer ones further
  // down run on to the error's own words at the end.
  const char* refused = "The unit's broker refused this console's client certificate";
  const char* closed = "The unit's broker closed the connection during the TLS handshake";
  const char* not_ready = "The unit's broker is not ready";
  const char* keeps = "The unit's broker keeps sending";
  const char* acknowledges = "The unit's broker keeps acknowledging packets";
  const char* closed_at_once =
      "The unit's broker closed the connection right after accepting it; check the broker's "
      "connection limits and rules, and any proxy or bridge in the path. I/O error: connection "
      "closed by the broker";
  const char* unanswered =
      "The unit's broker did not answer the connect within the network tolerance profile's 8 s; "
      "a broker that needs longer connects under the slow profile, which waits 12 s; check the "
      "network tolerance profile and the unit's load. Network timeout";
  const char* accepted_before =
      "The unit's broker closed the connection during the TLS handshake, though it accepted "
      "this console's client certificate on an earlier connection; the broker, or a proxy in "
      "front of it, may be restarting; the console keeps trying. TLS error: alert";
  struct Case {
    const char* name;
    std::vector<At> steps;
  };
  // The times sit on the edges of the rules. A hedged refusal at 0 s is not due at 9 s but is at
  // 10 s, and the repeat at 4 s does not move that. A connection accepted and lost within a second
  // counts as closed at once, while one that lasts from 10 s to 40 s starts the count again. A
  // failure at 4 s after a dial without a CONNACK is no second close at once. A time-out at 40 s,
  // with a CONNACK since the last dial, is no unanswered connect.
  const Case cases[] = {
      {"the definite refusal overtakes the hedged one",
       {{Step::error, 0, hedged, nullptr},
        {Step::error, 2, definite, refused},
        {Step::due, 30, {}, nullptr},
        {Step::error, 40, hedged, nullptr},
        {Step::error, 50, definite, nullptr}}},
      {"the hedged refusal alone, once its window has passed",
       {{Step::error, 0, hedged, nullptr},
        {Step::error, 4, hedged, nullptr},
        {Step::due, 9, {}, nullptr},
        {Step::due, 10, {}, closed},
        {Step::error, 12, hedged, nullptr}}},
      {"the definite refusal after the hedged one was told",
       {{Step::error, 0, hedged, nullptr},
        {Step::due, 10, {}, closed},
        {Step::error, 14, definite, refused},
        {Step::error, 20, hedged, nullptr},
        {Step::due, 40, {}, nullptr},
        {Step::error, 41, definite, nullptr}}},
      {"a CONNACK forgets what was told and what was held",
       {{Step::error, 0, unavailable, not_ready},
        {Step::error, 3, unavailable, nullptr},
        {Step::error, 5, hedged, nullptr},
        {Step::connack, 6, {}, nullptr},
        {Step::due, 20, {}, nullptr},
        {Step::error, 21, unavailable, not_ready}}},
      {"each cause of a repeated fault once",
       {{Step::fault, 0, malformed, keeps},
        {Step::fault, 5, malformed, nullptr},
        {Step::connack, 6, {}, nullptr},
        {Step::fault, 7, malformed, nullptr},
        {Step::fault, 8, unsolicited, acknowledges},
        {Step::fault, 9, malformed, keeps}}},
      {"a broker that closes each connection it accepted at once, told the second time",
       {{Step::connack, 0, {}, nullptr},
        {Step::error, 0, broker_closed, nullptr},
        {Step::connack, 3, {}, nullptr},
        {Step::error, 3, broker_closed, closed_at_once},
        {Step::dial, 9, {}, nullptr},
        {Step::connack, 9, {}, nullptr},
        {Step::error, 10, broker_closed, nullptr}}},
      {"a connection that held a while: the close at once is told again when it repeats",
       {{Step::connack, 0, {}, nullptr},
        {Step::error, 0, broker_closed, nullptr},
        {Step::connack, 1, {}, nullptr},
        {Step::error, 1, broker_closed, closed_at_once},
        {Step::connack, 10, {}, nullptr},
        {Step::error, 40, broker_closed, nullptr},
        {Step::connack, 50, {}, nullptr},
        {Step::error, 50, broker_closed, nullptr},
        {Step::connack, 51, {}, nullptr},
        {Step::error, 52, broker_closed, closed_at_once}}},
      {"a broker restarted once, 2 s after a connection, while it was down and once it is back",
       {{Step::dial, 0, {}, nullptr},
        {Step::connack, 0, {}, nullptr},
        {Step::error, 2, broker_closed, nullptr},
        {Step::dial, 4, {}, nullptr},
        {Step::error, 4, broker_closed, nullptr},
        {Step::dial, 8, {}, nullptr},
        {Step::connack, 8, {}, nullptr},
        {Step::error, 60, broker_closed, nullptr}}},
      {"the end of a handshake where a connection was accepted before",
       {{Step::connack, 0, {}, nullptr},
        {Step::error, 20, broker_closed, nullptr},
        {Step::dial, 21, {}, nullptr},
        {Step::error, 22, hedged, nullptr},
        {Step::due, 32, {}, accepted_before},
        {Step::error, 40, definite, refused}}},
      {"a connect never answered, told once until a CONNACK",
       {{Step::dial, 0, {}, nullptr},
        {Step::error, 8, timed_out, unanswered},
        {Step::dial, 10, {}, nullptr},
        {Step::error, 18, timed_out, nullptr},
        {Step::connack, 20, {}, nullptr},
        {Step::error, 40, timed_out, nullptr},
        {Step::dial, 50, {}, nullptr},
        {Step::error, 58, timed_out, unanswered}}},
  };
  // A repeated fault follows a rule of its own: a CONNACK does not make it new again, but another
  // cause does. In the malformed case the fault at 7 s stays silent although a CONNACK came at 6
  // s, and the one at 9 s is told because the unsolicited acknowledgement came between.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, since what was told, held or counted lives in it and would
    // silence the next case.
    ConnectionReports reports("127.0.0.9-id");
    for (const At& at : c.steps) {
      const Clock::TimePoint now = Clock::TimePoint{} + std::chrono::seconds(at.second);
      std::optional<std::string> told;
      switch (at.step) {
        case Step::error: told = reports.on_error(at.error, now); break;
        case Step::fault: told = reports.on_repeated_fault(at.error); break;
        case Step::due: told = reports.due(now); break;
        case Step::connack: reports.on_connack(now); break;
        // Timeout and profile are fixed for all dials here, which is why the unanswered text names
        // 8 s and says nothing of the automatic profile. The next test varies both.
        case Step::dial: reports.on_new_client(8s, NetworkToleranceProfile::wan, now); break;
      }
      SCOPED_TRACE(at.second);
      if (at.told == nullptr) {
        // The text after << is evaluated only when the check fails, that is when there is a text,
        // so an empty optional is not dereferenced.
        EXPECT_FALSE(told) << *told;
      } else {
        ASSERT_TRUE(told);
        EXPECT_TRUE(told->starts_with(at.told)) << *told;
      }
    }
  }
}

// A connect left unanswered names the time waited and how long the slow profile waits;
// under the automatic profile, also how long it waits after trouble.
TEST(ConnectionReports, AnUnansweredConnectNamesTheTimesOfTheProfiles) {
  // The parts shared by the rows; what a row adds between them is just the time waited and, for
  // the automatic profile, the remark about trouble.
  const std::string advice =
      "; a broker that needs longer connects under the slow profile, which waits 12 s; check "
      "the network tolerance profile and the unit's load. Network timeout";
  const std::string waited =
      "The unit's broker did not answer the connect within the network "
      "tolerance profile's ";
  // The automatic profile names its 8 s both when it waited 5 s and when it had already waited 8
  // s. The slow row drops the shared advice, because no profile waits longer than its 12 s and
  // sending the user to another one would not help.
  const struct {
    NetworkToleranceProfile profile;
    std::chrono::seconds timeout;
    std::string told;
  } cases[] = {
      {NetworkToleranceProfile::auto_select, 5s,
       waited + "5 s (the automatic profile waits up to 8 s after trouble)" + advice},
      {NetworkToleranceProfile::auto_select, 8s,
       waited + "8 s (the automatic profile waits up to 8 s after trouble)" + advice},
      {NetworkToleranceProfile::lan, 5s, waited + "5 s" + advice},
      {NetworkToleranceProfile::slow, 12s,
       waited + "12 s, the longest any profile waits; check the network path and the unit's "
                "load. Network timeout"},
  };
  for (const auto& c : cases) {
    ConnectionReports reports("127.0.0.9-id");
    // The dial hands over the timeout and the profile that the text will name; the time-out error
    // itself carries neither, so without this call there would be nothing to fill in.
    reports.on_new_client(c.timeout, c.profile, Clock::TimePoint{});
    const auto told =
        reports.on_error(mqtt::ConnectionError::network_timeout(), Clock::TimePoint{} + c.timeout);
    ASSERT_TRUE(told);
    // The whole text is compared, not only its beginning, since the rows differ in the middle and
    // at the end.
    EXPECT_EQ(*told, c.told);
  }
}

// A transient error whose cause repeats within a minute ends the cycle for the back-off,
// told in words that fit the cause; another cause, or the same one later, keeps the
// ordinary cycle in which the client connects again by itself.
TEST(RepeatedFaults, OnlyTheSameCauseWithinAMinuteBacksOffToldInItsOwnWords) {
  using mqtt::ConnectionError;
  using mqtt::StateErrorKind;
  // Builds a protocol error from its kind and its detail, so that the rows can keep the kind and
  // vary the words.
  const auto state = [](StateErrorKind kind, const char* detail) {
    return ConnectionError::protocol(kind, detail);
  };
  const ConnectionError flush = ConnectionError::flush_timeout();
  const ConnectionError malformed =
      state(StateErrorKind::deserialization, "Malformed PUBLISH packet");
  // The same kind as the malformed packet but with other words: the two must count as one cause,
  // so the cause cannot be the error's text.
  const ConnectionError bad_qos =
      state(StateErrorKind::deserialization, "Invalid QoS 3 in PUBLISH packet");
  const ConnectionError not_connack = ConnectionError::not_connack("SUBACK");
  const ConnectionError wrong = state(StateErrorKind::wrong_packet, "unexpected CONNECT");
  // The packet id goes into the text, which makes two such errors differ in words while their
  // cause stays the same.
  const auto unsolicited = [&](int id) {
    return state(StateErrorKind::unsolicited_ack,
                 ("unsolicited PUBACK for packet id " + std::to_string(id)).c_str());
  };
  const char* cannot_read = "The unit's broker keeps sending what this console cannot read";
  struct At {
    int second;
    ConnectionError error;
    const char* told;  // null: the ordinary cycle; else the back-off, told so
  };
  struct Case {
    const char* name;
    std::vector<At> steps;
  };
  // Two limits show in the last rows. Flush time-outs at 0 s and 60 s do not count as a repeat, so
  // the minute excludes its end. The malformed packet at 20 s is within a minute of the one at 0
  // s, yet keeps the ordinary cycle because other causes came between: only an unbroken run of one
  // cause backs off.
  const Case cases[] = {
      {"a flush time-out twice",
       {{0, flush, nullptr},
        {30, flush,
         "This console's writes to the unit's broker keep timing out, and the connection ends "
         "each time; check the network path and the unit's load; the console reconnects with "
         "back-off. Flush timeout"}}},
      {"undecodable packets twice, in other words each time",
       {{0, malformed, nullptr}, {5, bad_qos, cannot_read}}},
      {"acknowledgements of other packet ids",
       {{0, unsolicited(17), nullptr},
        {2, unsolicited(18),
         "The unit's broker keeps acknowledging packets this console never sent, and the "
         "connection ends each time; the console reconnects with back-off. MQTT state error: "
         "unsolicited PUBACK for packet id 18"}}},
      {"another packet than CONNACK twice",
       {{0, not_connack, nullptr},
        {1, not_connack,
         "The unit's broker keeps answering the connect with a packet other than CONNACK, and "
         "the connection ends each time; check that what answers on the unit's port is an MQTT "
         "3.1.1 broker; the console reconnects with back-off. Expected CONNACK, received "
         "SUBACK"}}},
      {"a packet no broker sends, twice",
       {{0, wrong, nullptr},
        {1, wrong, "The unit's broker keeps sending packets a broker must not send to a client"}}},
      {"different causes within a minute",
       {{0, malformed, nullptr},
        {5, flush, nullptr},
        {10, unsolicited(3), nullptr},
        {15, not_connack, nullptr},
        {20, malformed, nullptr}}},
      {"the same cause a minute apart", {{0, flush, nullptr}, {60, flush, nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The watch decides whether to back off and the reports find the words. Both remember earlier
    // errors, so each case gets its own pair.
    RepeatedFaultWatch watch;
    ConnectionReports reports("127.0.0.9-id");
    for (const At& at : c.steps) {
      SCOPED_TRACE(at.second);
      const Clock::TimePoint now = Clock::TimePoint{} + std::chrono::seconds(at.second);
      // The call also records the error, so it has to be made for the silent steps too; skipping
      // them would leave the next step nothing to repeat.
      const bool backs_off = watch.repeats(at.error, now);
      if (at.told == nullptr) {
        EXPECT_FALSE(backs_off);
        continue;
      }
      EXPECT_TRUE(backs_off);
      // Only the errors that back off reach the reports, so the first repeat is also the first
      // fault they hear of and has to be told.
      const std::optional<std::string> told = reports.on_repeated_fault(at.error);
      ASSERT_TRUE(told);
      EXPECT_TRUE(told->starts_with(at.told)) << *told;
    }
  }
}

TEST(AuditPayload, StructuredChangePayloadsAreMasked) {
  // The first character after leading white space decides: a brace or a bracket there hides the
  // whole text. The ideographic space U+3000 counts as white space, a brace later in the text, as
  // in "a {b}", does not matter, and a text of spaces alone comes back unchanged.
  const std::pair<std::string, std::string> texts[] = {
      {"", "--"},
      {"  {\"pw\":1}", "--"},
      {"\u3000[1,2]\n", "--"},
      {"plain words", "plain words"},
      {"   ", "   "},
      {"a {b}", "a {b}"},
  };
  for (const auto& [text, masked] : texts) EXPECT_EQ(mask_change_payload(text), masked) << text;
  // Only string payloads inside an array of changes are masked. A number as payload, an entry that
  // is no object and changes that are no array pass through, so an odd record loses nothing else.
  // The record nested 400,000 deep is replaced whole: walking it by recursion could exhaust the
  // stack, and returning it as it came would show the password inside it.
  const std::pair<std::string, std::string> records[] = {
      // An object's changes; members come back in name order, without spaces.
      {R"({"z":1,"changes":[{"payload":" {\"k\":2}","b":true},{"payload":"ok"},{"payload":7},"x"]})",
       R"({"changes":[{"b":true,"payload":"--"},{"payload":"ok"},{"payload":7},"x"],"z":1})"},
      // An array of entries, each with its own changes.
      {R"([{"changes":[{"payload":""}]},{"changes":"none"},3])",
       R"([{"changes":[{"payload":"--"}]},{"changes":"none"},3])"},
      // Not JSON: as it came.
      {"{broken", "{broken"},
      // Too deep to walk: nothing of it.
      {R"({"changes":[{"payload":"pw"}],"x":)" + std::string(400'000, '[') +
           std::string(400'000, ']') + "}",
       "--"},
  };
  for (const auto& [record, masked] : records) EXPECT_EQ(mask_audit_payload(record), masked);
}

TEST(LinkQuality, RoundTripBoundsAndTopicKinds) {
  // The pairs sit on both sides of each bound, and the bound belongs to the worse quality: 49 ms
  // is excellent, 50 ms good, 200 ms fair, 500 ms poor.
  const std::pair<std::uint64_t, const char*> qualities[] = {
      {0, "excellent"}, {49, "excellent"}, {50, "good"},  {199, "good"},
      {200, "fair"},    {499, "fair"},     {500, "poor"}, {1001, "poor"}};
  for (const auto& [rtt, quality] : qualities) EXPECT_EQ(link_quality(rtt), quality) << rtt;
  // Metadata topics match as a whole, so "ui/login/extra" is plain data. The broker's internal
  // topics are told by their prefix with the slash: "$SYS/broker" is internal, "$SYS" alone is
  // not.
  const std::pair<const char*, TopicKind> kinds[] = {
      {"Corvane/IP", TopicKind::metadata},        {"ui/login", TopicKind::metadata},
      {"ui/login/extra", TopicKind::data},        {"$SYS/broker", TopicKind::internal},
      {"ui/ws/ping", TopicKind::internal},        {"note/i/active", TopicKind::data},
      {"sts/i/gc/configResult", TopicKind::data}, {"$SYS", TopicKind::data}};
  for (const auto& [topic, kind] : kinds) EXPECT_EQ(classify_topic(topic), kind) << topic;
}

// A reader over fixed items that counts what it was asked for.
struct CountingReader {
  std::map<MqttItem, Result<std::string>> items;
  // Shared, because the reader keeps copies of the members: through the pointer what it was asked
  // for still reaches the test, whereas a plain vector would be filled in the copy.
  std::shared_ptr<std::vector<MqttItem>> asked = std::make_shared<std::vector<MqttItem>>();
  // The items are copied at this call, so a test has to put them in before it takes the reader;
  // later additions would not be seen.
  MqttItemReader reader() const {
    return [items = items, asked = asked](MqttItem item) -> Result<std::string> {
      asked->push_back(item);
      auto it = items.find(item);
      // An item that was not put in fails like material that is not there, which lets a test
      // choose the failing item by leaving it out.
      if (it == items.end()) return Err(std::string("Embedded key data is empty (placeholder)"));
      return it->second;
    };
  }
};

TEST(BrokerMaterial, NeedsTheWholeLoginBeforeAnyTlsItemIsRead) {
  // A missing value stands for an item whose reading fails. One unusable half of the login is
  // enough for the refusal, whichever half it is.
  const struct {
    std::optional<std::string> user, password;
  } cases[] = {{std::nullopt, "pw"}, {"console", std::nullopt}, {"console", ""}, {"", "pw"}};
  for (const auto& c : cases) {
    CountingReader counting;
    if (c.user) counting.items.emplace(MqttItem::username, *c.user);
    if (c.password) counting.items.emplace(MqttItem::password, *c.password);
    BrokerMaterial material(counting.reader());
    auto options = material.build_mqtt_options("client", "127.0.0.1", 8883);
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error(), k_broker_credentials_required);
    // Looks at what was asked for and not only at the error, since the same error could also come
    // after certificates and key had been read for nothing.
    for (MqttItem item : *counting.asked) {
      EXPECT_TRUE(item == MqttItem::username || item == MqttItem::password);
    }
  }
}

TEST(BrokerMaterial, OpensEachItemOncePerProcessAndWrapsTlsFailures) {
  CountingReader counting;
  counting.items.emplace(MqttItem::username, std::string("console"));
  counting.items.emplace(MqttItem::password, std::string("pw"));
  // This text would not parse as a certificate, yet the error expected below is the reader's own:
  // the items are all fetched before any of them is parsed, and the key, which was not put in,
  // fails first.
  counting.items.emplace(MqttItem::ca_certificate, std::string("not a pem"));
  counting.items.emplace(MqttItem::client_certificate, std::string(""));
  BrokerMaterial material(counting.reader());
  // Another client id each time, to show that the material is kept for the process and not for the
  // client. The failure is kept as well: the second and third build repeat it without asking the
  // reader again.
  for (int i = 0; i < 3; ++i) {
    auto options = material.build_mqtt_options("client-" + std::to_string(i), "127.0.0.1", 8883);
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error(),
              "Failed to load required TLS certificates: Embedded key data is empty (placeholder)");
  }
  EXPECT_EQ(material.login_reads(), 1);
  EXPECT_EQ(material.tls_builds(), 1);
  // Five reads for three builds; without the kept results there would be fifteen.
  EXPECT_EQ(counting.asked->size(), 5u);  // user, password, CA, client certificate, key

  platform::ConnectionSettings settings;
  settings.broker_username = "console";
  settings.broker_password = "pw";
  // The same wrapping with the real reader over the settings, which name a login but no
  // certificate files. Only the beginning is compared, as the rest is that reader's own wording.
  BrokerMaterial from_settings(settings_item_reader(settings));
  auto options = from_settings.build_mqtt_options("client", "127.0.0.1", 8883);
  ASSERT_FALSE(options);
  EXPECT_EQ(options.error().rfind("Failed to load required TLS certificates: ", 0), 0u)
      << options.error();
}

TEST(GroupsLoad, TellsAFileThatCannotBeReadFromOneThatHoldsNoGroups) {
  // One group is enough to tell a file that loaded from the empty default, which has none.
  records::GroupsData one;
  one.groups.emplace_back().id = "g";
  struct Case {
    GroupsLoad loaded;
    std::size_t groups;
    std::string warning;  // the line under the label "saved-device validation"
  };
  // The flag in the error tells the two failures apart: true means the text did not parse and
  // earns a warning, false means the load failed in another way and adds no line here. Both give
  // zero groups.
  const std::vector<Case> cases = {
      {std::make_shared<const records::SavedGroups>(one), 1, ""},
      {Err(GroupsLoadError{false, "Groups file set aside"}), 0, ""},
      {Err(GroupsLoadError{true, "expected value"}), 0,
       "[WARNING] Failed to parse groups data (saved-device validation): expected value"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    // Dereferenced without a check because a failed load also has to yield groups, if empty ones.
    EXPECT_EQ(parse_groups_or_empty(c.loaded, "saved-device validation")->groups().size(),
              c.groups);
    // Taking the text ends the capture, so it has to happen in every round before the next one
    // starts a capture again.
    const std::string printed = ::testing::internal::GetCapturedStderr();
    if (c.warning.empty()) {
      EXPECT_EQ(printed, "");
    } else {
      EXPECT_TRUE(printed.starts_with(c.warning)) << printed;
      EXPECT_TRUE(printed.ends_with(". Using empty default — possible data corruption!\n"))
          << printed;
    }
  }
  // Where only a failed load counts: a text that does not read holds no groups.
  EXPECT_EQ(groups_or_load_error(Err(GroupsLoadError{false, "gone"})).error(), "gone");
  // The opposite split to the warning above: a text that does not parse becomes an empty set of
  // groups, while the other failure is handed on as an error with its message.
  EXPECT_TRUE((*groups_or_load_error(Err(GroupsLoadError{true, "bad"})))->groups().empty());
}

// The steps form one story on a single BrokerMaterial, and the counts of builds add up from step
// to step: 1 for the first context, 2 after the new CA, 3 for the missing key, 4 once a key is
// back.
TEST(BrokerMaterial, RebuildsTheTlsContextOnlyWhenItsFilesChange) {
  corvane::testing::TempDir dir;
  const auto certs = corvane::testing::generate_certs(dir / "certs", {"127.0.0.1"});
  const auto folder = dir / "material";
  std::filesystem::create_directories(folder);
  // Replaced as an installer would: written beside, then renamed over.
  const auto install = [&](const std::filesystem::path& from, const std::string& name) {
    // The copy refuses to overwrite, which works because the rename below takes the ".new" file
    // away each time. The rename swaps the file in one step, so a reader meets the old content or
    // the new and never half of it.
    std::filesystem::copy_file(from, folder / (name + ".new"));
    std::filesystem::rename(folder / (name + ".new"), folder / name);
  };
  install(certs.ca(), "ca.pem");
  install(certs.client_cert(), "client.pem");
  install(certs.client_key(), "client.key");
  platform::ConnectionSettings settings;
  settings.broker_username = "console";
  settings.broker_password = "pw";
  settings.ca_file = folder / "ca.pem";
  settings.client_cert_file = folder / "client.pem";
  settings.client_key_file = folder / "client.key";
  // The second argument is what lets the material notice changed files. Built without it, as in
  // the test above, it keeps its first result for good, even a failure.
  BrokerMaterial material(settings_item_reader(settings), settings_material_stamp(settings));
  // A failed build becomes a null pointer, so the same helper serves the checks that a context
  // exists and those that compare two of them.
  const auto context = [&]() -> std::shared_ptr<boost::asio::ssl::context> {
    auto options = material.build_mqtt_options("client", "127.0.0.1", 8883);
    if (!options) return nullptr;
    return options->tls;
  };

  const auto first = context();
  ASSERT_TRUE(first);
  // Equal pointers mean the very same context, not an equal one. As the test holds on to the
  // first, its address cannot be used again for a rebuilt context and make the later comparison
  // wrong.
  EXPECT_EQ(context(), first);
  EXPECT_EQ(material.tls_builds(), 1);

  // Another valid CA is all that is needed: no peer is dialled here, so nothing is verified
  // against it and only the change of the file counts.
  install(certs.foreign_ca(), "ca.pem");
  const auto second = context();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(context(), second);
  EXPECT_EQ(material.tls_builds(), 2);

  // A missing file fails every build, and is read again only once it is back.
  std::filesystem::remove(folder / "client.key");
  // The second round finds the folder as the first left it, so it must fail again from the kept
  // result: the count below rises by one for two failures.
  for (int i = 0; i < 2; ++i) {
    auto options = material.build_mqtt_options("client", "127.0.0.1", 8883);
    ASSERT_FALSE(options);
    EXPECT_TRUE(options.error().starts_with("Failed to load required TLS certificates: "))
        << options.error();
  }
  EXPECT_EQ(material.tls_builds(), 3);
  install(certs.client_rsa_key(), "client.key");
  EXPECT_TRUE(context());
  EXPECT_EQ(material.tls_builds(), 4);
  // The login is not tied to the files: it was read once and kept through the four builds of the
  // TLS context.
  EXPECT_EQ(material.login_reads(), 1);
}

}  // namespace
}  // namespace corvane::sessions
