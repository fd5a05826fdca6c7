// Unit discovery: the records a scan reports (mock entries and resolved services, with
// the checks on what a unit advertises), the decoding of hostile mDNS messages, and a
// scan inside a network namespace against two python3-zeroconf responders.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/dial_guard.hpp"
#include "supervise/discovery.hpp"
#include "supervise/mdns_browser.hpp"
#include "support/peers.hpp"
#include "unit/supervise/supervise_support.hpp"

namespace corvane::supervise::testing {
namespace {

using nlohmann::ordered_json;

TEST(MockUnits, EntriesBecomeRecordsInDeclaredOrder) {
  struct Case {
    std::string entry;
    std::string expected;  // "" when no record
  };
  const std::vector<Case> cases = {
      {"10.0.0.5:unit-a:S1",
       R"j({"name":"S1","hostname":"unit-a","fqdn":"unit-a.local","ip":"10.0.0.5","port":8883,)j"
       R"j("serial":"S1","model":null,"version":null})j"},
      {"10.0.0.6:unit-b:S2:M9:2.1",
       R"j({"name":"M9 (S2)","hostname":"unit-b","fqdn":"unit-b.local","ip":"10.0.0.6",)j"
       R"j("port":8883,"serial":"S2","model":"M9","version":"2.1"})j"},
      {"10.0.0.8:unit-d::",
       R"j({"name":"","hostname":"unit-d","fqdn":"unit-d.local",)j"
       R"j("ip":"10.0.0.8","port":8883,"serial":"","model":null,"version":null})j"},
      {"10.0.0.7:unit-c", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto unit = parse_mock_unit(c.entry);
    if (c.expected.empty()) {
      EXPECT_FALSE(unit) << c.entry;
    } else {
      ASSERT_TRUE(unit) << c.entry;
      EXPECT_EQ(discovered_unit_value(*unit).dump(), c.expected);
    }
  }
}

ResolvedService service(std::string host, std::vector<std::string> v4,
                        std::map<std::string, std::optional<std::string>> txt = {}) {
  ResolvedService s;
  s.instance = "x._corvane._tcp.local.";
  s.host = std::move(host);
  s.port = 8883;
  for (const auto& a : v4) s.addresses.push_back(boost::asio::ip::make_address_v4(a));
  s.properties = std::move(txt);
  return s;
}

TEST(ResolvedUnits, NamesAddressesAndTheChecksOnWhatAUnitAdvertises) {
  auto full = build_discovered_unit(
      service("unit-17.local.", {"10.1.2.3"}, {{"serial", "1234"}, {"model", "QX-1"}}));
  ASSERT_TRUE(full);
  EXPECT_EQ(discovered_unit_value(*full).dump(),
            R"j({"name":"QX-1 (1234)","hostname":"unit-17","fqdn":"unit-17.local",)j"
            R"j("ip":"10.1.2.3","port":8883,"serial":"1234","model":"QX-1","version":null})j");
  auto bare = build_discovered_unit(service("unit-9.local.local..", {"10.1.2.4"}));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->name, "unit-9");
  EXPECT_EQ(bare->fqdn, "unit-9.local.local");
  EXPECT_FALSE(bare->serial || bare->model || bare->version);
  // Empty or valueless properties are null.
  auto empty = build_discovered_unit(
      service("u.local.", {"10.1.2.5"}, {{"serial", ""}, {"model", std::nullopt}}));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->serial || empty->model);

  // No usable IPv4 address: nothing to show. The first unicast one is taken.
  EXPECT_FALSE(build_discovered_unit(service("v6.local.", {})));
  EXPECT_FALSE(build_discovered_unit(service("m.local.", {"224.0.0.251", "0.0.0.0"})));
  EXPECT_EQ(build_discovered_unit(service("m.local.", {"255.255.255.255", "10.0.0.9"}))->ip,
            "10.0.0.9");
  // Host names must be printable and bounded; properties that are not become null.
  EXPECT_FALSE(build_discovered_unit(service("evil\x1b[2J.local.", {"10.0.0.1"})));
  EXPECT_FALSE(build_discovered_unit(service(std::string(300, 'a') + ".local.", {"10.0.0.1"})));
  EXPECT_FALSE(build_discovered_unit(service("bad\xff.local.", {"10.0.0.1"})));
  auto odd = build_discovered_unit(
      service("ok.local.", {"10.0.0.1"}, {{"serial", "S\n1"}, {"model", "\xc2\x85x"}}));
  ASSERT_TRUE(odd);
  EXPECT_FALSE(odd->serial || odd->model);
  EXPECT_EQ(odd->name, "ok");
}

TEST(MdnsMessages, HostileMessagesDecodeToNothing) {
  // A response whose one answer's name points at itself.
  std::vector<std::uint8_t> loop = {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0xc0, 12};
  EXPECT_FALSE(decode_dns_records(loop));
  // A length that runs past the end.
  std::vector<std::uint8_t> short_label = {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 40, 'a'};
  EXPECT_FALSE(decode_dns_records(short_label));
  // An A record whose data ends with the packet is read; one byte more than the packet
  // holds is refused.
  std::vector<std::uint8_t> address = {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  // "u.", type A, class IN, TTL 120, a data length of 4, the data.
  address.insert(address.end(), {1, 'u', 0, 0, 1, 0, 1, 0, 0, 0, 120, 0, 4, 127, 0, 0, 1});
  const auto fits = decode_dns_records(address);
  ASSERT_TRUE(fits);
  ASSERT_EQ(fits->size(), 1u);
  EXPECT_EQ(fits->front().data, (std::vector<std::uint8_t>{127, 0, 0, 1}));
  address[address.size() - 5] = 5;  // the data length
  EXPECT_FALSE(decode_dns_records(address));
  // A well-formed query round trip.
  const auto query = encode_dns_query({{"_corvane._tcp.local.", k_dns_ptr}});
  ASSERT_TRUE(decode_dns_records(query));
  EXPECT_TRUE(decode_dns_records(query)->empty());
}

TEST(Discovery, AScanThatCannotRunSaysWhyAfterTheMockUnitsAndItsEnd) {
  RecordedEvents events;
  DiscoveryOptions options;
  options.mock_units = [] { return std::optional<std::string>("10.0.0.5:unit-a:S1,x:y"); };
  // A port nothing may bind twice stands for an mDNS service that cannot start.
  options.browser.group = boost::asio::ip::make_address_v4("10.0.0.1");  // not multicast
  DeviceDiscovery discovery(events, options);
  const auto started = discovery.start_mdns_browse();
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().starts_with("The network scan could not run: mDNS unavailable: "))
      << started.error();
  const auto all = events.all();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "corvane_device_found");
  EXPECT_EQ(all[0].payload["serial"], "S1");
  EXPECT_EQ(all[1].name, "corvane_discovery_done");
  EXPECT_TRUE(all[1].payload.is_null());
}

TEST(Discovery, ATestRunOutsideItsNamespaceNeverJoinsTheMdnsGroup) {
  if (!dial_guard().test_mode()) GTEST_SKIP() << "not a test run";
  if (dial_guard().check(boost::asio::ip::make_address("224.0.0.251"))) {
    GTEST_SKIP() << "this run allows the mDNS group";
  }
  auto browser = MdnsBrowser::create();
  ASSERT_FALSE(browser);
  EXPECT_NE(browser.error().find("dial refused in test mode"), std::string::npos)
      << browser.error();
}

// Inside a namespace of its own: two responders on a multicast-enabled loopback.
TEST(Discovery, FindsTwoResponderUnitsInANamespaceThenSaysDone) {
  if (!inner_run()) {
    const int status = run_in_own_netns("CORVANE_DIAL_ALLOW=224.0.0.251");
    if (status < 0) GTEST_SKIP() << "no network namespace can be made here";
    EXPECT_EQ(status, 0);
    return;
  }
  ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on && "
                        "ip route add 224.0.0.0/4 dev lo"),
            0);
  using corvane::testing::PeerProcess;
  using corvane::testing::python_peer;
  auto responder = [](std::vector<std::string> extra) {
    auto argv = python_peer("mdns_responder.py");
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<PeerProcess>(argv);
  };
  auto a = responder({"--name", "unit-a", "--address", "10.20.0.5", "--txt", "serial=S1", "--txt",
                      "model=QX-1", "--txt", "version=2.0"});
  auto b = responder({"--name", "unit-b", "--address", "10.20.0.6"});
  a->wait_ready("responder a");
  b->wait_ready("responder b");

  RecordedEvents events;
  DiscoveryOptions options;
  options.mock_units = [] { return std::optional<std::string>(); };
  options.scan_length = std::chrono::milliseconds(4000);
  auto discovery = std::make_unique<DeviceDiscovery>(events, options);
  ASSERT_TRUE(discovery->start_mdns_browse());
  ASSERT_TRUE(events.wait_for("corvane_discovery_done", std::chrono::seconds(10)));
  const auto found = events.named("corvane_device_found");
  ASSERT_EQ(found.size(), 2u);
  std::map<std::string, ordered_json> by_ip;
  for (const auto& e : found) by_ip[e.payload["ip"]] = e.payload;
  EXPECT_EQ(by_ip["10.20.0.5"].dump(),
            R"j({"name":"QX-1 (S1)","hostname":"unit-a","fqdn":"unit-a.local","ip":"10.20.0.5",)j"
            R"j("port":8883,"serial":"S1","model":"QX-1","version":"2.0"})j");
  EXPECT_EQ(by_ip["10.20.0.6"]["name"], "unit-b");
  EXPECT_EQ(events.all().back().name, "corvane_discovery_done");

  // A stop during a scan ends it without the done event; a new start reports again.
  events.clear();
  ASSERT_TRUE(discovery->start_mdns_browse());
  ASSERT_TRUE(discovery->stop_mdns_browse());
  ASSERT_TRUE(discovery->start_mdns_browse());
  ASSERT_TRUE(events.wait_for("corvane_discovery_done", std::chrono::seconds(10)));
  discovery.reset();  // joins every scan thread: a stray done would show now
  EXPECT_EQ(events.named("corvane_discovery_done").size(), 1u);
  EXPECT_EQ(events.named("corvane_device_found").size(), 2u);
}

}  // namespace
}  // namespace corvane::supervise::testing
