/*
 * Looks for units on the local network over mDNS and emits an event for each one found, then one
 * when the scan is over. Starting a scan shuts down the previous browser, emits any mock units,
 * and hands a new browser to a thread that reads its events until the deadline. The object and its
 * scan threads share one core guarded by a mutex. A generation number in it tells a thread whether
 * its scan is still the current one, and so whether it may clean up and report the end.
 */
#include "supervise/discovery.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/utf8.hpp"

namespace corvane::supervise {
namespace {

using Steady = std::chrono::steady_clock;

constexpr std::size_t k_max_host_name = 253;
constexpr std::size_t k_max_property = 255;
// Limits a single wait, so the scan loop gets back to its deadline check at least this often.
constexpr std::chrono::milliseconds k_longest_wait{500};

// Valid UTF-8 without control characters.
bool printable(std::string_view text) {
  // This check has to come first: in valid UTF-8 the byte C2 can only be a lead byte, which the C1
  // test below relies on.
  if (platform::utf8_error(text)) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Plain char may be signed, and bytes from 0x80 up would then be negative and pass for control
    // characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return false;
    // C1 controls, U+0080..U+009F, are encoded as C2 80..C2 9F.
    if (c == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return false;
    }
  }
  return true;
}

// A property that is missing, has no value, is empty, too long or not printable counts as absent,
// so a bad one costs the unit that field and not its place in the results.
std::optional<std::string> property(const ResolvedService& service, const std::string& key) {
  const auto it = service.properties.find(key);
  if (it == service.properties.end() || !it->second || it->second->empty()) return std::nullopt;
  if (it->second->size() > k_max_property || !printable(*it->second)) return std::nullopt;
  return it->second;
}

// Model "M" and serial "S1" give "M (S1)"; with only one of them, that one stands alone.
std::string display_name(const std::optional<std::string>& model,
                         const std::optional<std::string>& serial, const std::string& hostname) {
  if (model && serial) return *model + " (" + *serial + ")";
  if (model) return *model;
  if (serial) return *serial;
  return hostname;
}

// Loopback and link-local addresses pass this test.
bool unicast(const boost::asio::ip::address_v4& address) {
  return !address.is_unspecified() && !address.is_multicast() &&
         address != boost::asio::ip::address_v4::broadcast();
}

// An absent text becomes null, so the key is still present in the event.
host::Value optional_text(const std::optional<std::string>& text) {
  return text ? host::Value(*text) : host::Value(nullptr);
}

}  // namespace

host::Value discovered_unit_value(const DiscoveredUnit& unit) {
  host::Value value = host::Value::object();
  value["name"] = unit.name;
  value["hostname"] = unit.hostname;
  value["fqdn"] = unit.fqdn;
  value["ip"] = unit.ip;
  value["port"] = unit.port;
  value["serial"] = optional_text(unit.serial);
  value["model"] = optional_text(unit.model);
  value["version"] = optional_text(unit.version);
  return value;
}

std::optional<DiscoveredUnit> build_discovered_unit(const ResolvedService& service) {
  // Points into service.addresses; the first usable address in the given order is taken.
  const boost::asio::ip::address_v4* ip = nullptr;
  for (const auto& address : service.addresses) {
    if (unicast(address)) {
      ip = &address;
      break;
    }
  }
  if (ip == nullptr) return std::nullopt;
  DiscoveredUnit unit;
  // "unit-7.local." gives the fqdn "unit-7.local" and the hostname "unit-7". The length limit is
  // applied after the trailing dots are gone.
  unit.fqdn = service.host;
  while (unit.fqdn.ends_with('.')) unit.fqdn.pop_back();
  if (unit.fqdn.empty() || unit.fqdn.size() > k_max_host_name || !printable(unit.fqdn))
    return std::nullopt;
  unit.hostname = unit.fqdn;
  while (unit.hostname.ends_with(".local")) unit.hostname.resize(unit.hostname.size() - 6);
  unit.ip = ip->to_string();
  unit.port = service.port;
  unit.serial = property(service, "serial");
  unit.model = property(service, "model");
  unit.version = property(service, "version");
  unit.name = display_name(unit.model, unit.serial, unit.hostname);
  return unit;
}

// An entry reads ip:hostname:serial[:model[:version]], and further fields are ignored. An empty
// model or version counts as absent: "ip:h1:S1::2.0" has version "2.0", no model, and the name
// "S1".
std::optional<DiscoveredUnit> parse_mock_unit(std::string_view entry) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = entry.find(':', start);
    // For the last field colon is npos, and substr cuts the huge length down to what is left.
    fields.emplace_back(entry.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (fields.size() < 3) return std::nullopt;
  DiscoveredUnit unit;
  unit.ip = fields[0];
  unit.hostname = fields[1];
  unit.fqdn = fields[1] + ".local";
  unit.serial = fields[2];
  if (fields.size() > 3 && !fields[3].empty()) unit.model = fields[3];
  if (fields.size() > 4 && !fields[4].empty()) unit.version = fields[4];
  // Fixed, as an entry has no field for the port.
  unit.port = 8883;
  unit.name = unit.model ? *unit.model + " (" + fields[2] + ")" : fields[2];
  return unit;
}

// Held by shared pointer from the owner and from each scan thread, so it lasts until the last of
// them lets go. The mutex guards browser, generation and threads; events and options are set once
// at construction.
struct DeviceDiscovery::Core {
  Core(host::Events& e, DiscoveryOptions o) : events(e), options(std::move(o)) {}

  host::Events& events;
  DiscoveryOptions options;
  std::mutex mutex;
  std::shared_ptr<MdnsBrowser> browser;
  // Raised by every start, by every stop and by the destructor; a thread whose own number differs
  // has been replaced or stopped.
  std::uint64_t generation = 0;
  struct ScanThread {
    std::thread thread;
    // Set by the thread as its last step, so a join after reading true has next to nothing to wait
    // for.
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::vector<ScanThread> threads;  // ended ones are joined at the next start

  void emit_done() { (void)events.emit("corvane_discovery_done", host::Value(nullptr)); }

  static void browse_loop(const std::shared_ptr<Core>& core, std::shared_ptr<MdnsBrowser> browser,
                          std::uint64_t generation) {
    // A steady clock, so a change of the system time neither shortens nor stretches the scan.
    const auto deadline = Steady::now() + core->options.scan_length;
    std::set<std::string> reported;
    for (;;) {
      const auto now = Steady::now();
      if (now >= deadline) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
      // With 1200 ms left and no events, the waits are 500, 500 and about 200 ms.
      BrowserEvent event = browser->next_event(std::min(left, k_longest_wait));
      if (event.kind == BrowserEvent::Kind::timeout) continue;
      if (event.kind == BrowserEvent::Kind::closed) break;
      auto unit = build_discovered_unit(event.service);
      if (!unit) continue;
      // The serial comes first as the key, so a unit that answers under two host names is reported
      // once per scan.
      const std::string key = unit->serial ? *unit->serial : unit->fqdn;
      if (!reported.insert(key).second) continue;
      (void)core->events.emit("corvane_device_found", discovered_unit_value(*unit));
    }
    browser->stop_browse(std::string(k_corvane_service));
    std::unique_lock lock(core->mutex);
    // The core's browser may belong to a newer scan by now, so an outdated thread leaves it alone
    // and emits no end event.
    if (core->generation != generation) return;
    if (core->browser) core->browser->shutdown();
    core->browser.reset();
    // Released first, so the end event goes out without the mutex held.
    lock.unlock();
    core->emit_done();
  }
};

DeviceDiscovery::DeviceDiscovery(host::Events& events, DiscoveryOptions options)
    : core_(std::make_shared<Core>(events, std::move(options))) {}

DeviceDiscovery::~DeviceDiscovery() {
  std::vector<Core::ScanThread> threads;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->browser) core_->browser->shutdown();
    core_->browser.reset();
    ++core_->generation;
    // The threads are moved out under the lock but joined after it: a scan thread needs the same
    // mutex to finish, and joining with it held would deadlock.
    threads.swap(core_->threads);
  }
  for (auto& scan : threads) scan.thread.join();
}

Status DeviceDiscovery::start_mdns_browse() {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->browser) core_->browser->shutdown();
    core_->browser.reset();
    // Outdates the previous scan before anything new is emitted.
    generation = ++core_->generation;
  }
  std::optional<std::string> mock;
  // A configured source wins over the environment variable, whose value is ignored when it is not
  // valid UTF-8.
  if (core_->options.mock_units) {
    mock = core_->options.mock_units();
  } else if (const char* env = std::getenv("CORVANE_DISCOVERY_MOCK"); env != nullptr) {
    if (!platform::utf8_error(env)) mock = std::string(env);
  }
  // Mock units come in addition to the real scan, which still follows. They are not in its list of
  // reported keys, so a real unit with the same serial gets its own event.
  if (mock) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = mock->find(',', start);
      // Entries that do not parse are skipped: "ip:h1:S1,bad" gives one unit.
      if (auto unit = parse_mock_unit(std::string_view(*mock).substr(start, comma - start)))
        (void)core_->events.emit("corvane_device_found", discovered_unit_value(*unit));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  // A scan that cannot run is over at once, and the caller hears why: an empty result
  // would read as "no units here".
  auto created = MdnsBrowser::create(core_->options.browser);
  if (!created) {
    std::fprintf(stderr, "[discovery] mDNS unavailable, skipping scan: %s\n",
                 created.error().c_str());
    core_->emit_done();
    return Err(std::string(k_scan_not_run) + "mDNS unavailable: " + created.error());
  }
  std::shared_ptr<MdnsBrowser> browser = *created;
  // The browser is not in the core yet, so the failure path has to shut it down itself.
  if (auto browsing = browser->browse(std::string(k_corvane_service)); !browsing) {
    std::fprintf(stderr, "[discovery] failed to start browse: %s\n", browsing.error().c_str());
    browser->shutdown();
    core_->emit_done();
    return Err(std::string(k_scan_not_run) + browsing.error());
  }
  // Held until the thread is stored. The new thread needs this mutex for its closing steps, so it
  // cannot reach them before the browser and its own entry are in place.
  std::lock_guard lock(core_->mutex);
  if (core_->browser) core_->browser->shutdown();
  core_->browser = browser;
  // Threads of ended scans are joined here, so they never pile up.
  std::erase_if(core_->threads, [](Core::ScanThread& scan) {
    // A thread still running stays in the list; joining it here could block, as it may be waiting
    // for the mutex held by this call.
    if (!scan.finished->load()) return false;
    scan.thread.join();
    return true;
  });
  try {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // Captures the core and not this object, and its own copy of the flag, as the other one is
    // moved into the list below.
    std::thread thread([core = core_, browser, generation, finished] {
      Core::browse_loop(core, browser, generation);
      finished->store(true);
    });
    core_->threads.push_back({std::move(thread), std::move(finished)});
  } catch (const std::system_error& error) {
    // No thread, no scan: the page is told it is over, and why.
    std::fprintf(stderr, "[discovery] failed to start browse: %s\n", error.what());
    browser->shutdown();
    core_->browser.reset();
    core_->emit_done();
    return Err(std::string(k_scan_not_run) + error.what());
  }
  return {};
}

// Does not wait for the thread. The raised generation makes it end without an end event, and it is
// joined by a later start or by the destructor.
Status DeviceDiscovery::stop_mdns_browse() {
  std::lock_guard lock(core_->mutex);
  if (core_->browser) core_->browser->shutdown();
  core_->browser.reset();
  ++core_->generation;
  return {};
}

}  // namespace corvane::supervise
