/*
 * Turns raw multicast DNS packets into resolved service instances. Replies are decoded into
 * records, absorb merges those into per-instance and per-host maps, and an instance that has
 * become complete moves to the ready queue, from which next_event takes it. The waiting thread
 * does the receiving and the repeat queries, while browse and stop_browse may change the same maps
 * from another thread, so the mutex covers them. Map keys are lower-cased so that names differing
 * only in case meet. Sending and polling happen with the mutex released.
 */
#include "supervise/mdns_browser.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>
#include <set>

#include "core/dial_guard.hpp"
#include "platform/os_error.hpp"

namespace corvane::supervise {
namespace {

using Steady = std::chrono::steady_clock;

constexpr std::size_t k_max_name = 255;
constexpr int k_max_jumps = 64;
// Re-asking schedule after the browse starts.
constexpr std::chrono::milliseconds k_query_offsets[] = {
    std::chrono::milliseconds(0), std::chrono::milliseconds(1000), std::chrono::milliseconds(2000),
    std::chrono::milliseconds(4000), std::chrono::milliseconds(8000)};

// Folds ASCII letters only; the bytes of UTF-8 names pass through unchanged.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Bounds-checked, big-endian access to one message. It keeps a reference, so the vector must
// outlive the reader.
class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  bool u8(std::size_t at, std::uint8_t& out) const {
    if (at >= bytes_.size()) return false;
    out = bytes_[at];
    return true;
  }
  bool u16(std::size_t at, std::uint16_t& out) const {
    if (at + 2 > bytes_.size()) return false;
    out = static_cast<std::uint16_t>((bytes_[at] << 8) | bytes_[at + 1]);
    return true;
  }
  // A possibly compressed name at `at`; `end` is where it ends in place.
  bool name(std::size_t at, std::string& out, std::size_t& end) const {
    // Labels are joined with a dot after each. Once a pointer is followed, the name continues
    // elsewhere, so `end` is fixed at the first jump: a pointer c0 0c at offset 40 continues at
    // offset 12 and leaves `end` at 42.
    out.clear();
    bool jumped = false;
    int jumps = 0;
    std::size_t pos = at;
    for (;;) {
      std::uint8_t length = 0;
      if (!u8(pos, length)) return false;
      if ((length & 0xc0) == 0xc0) {
        std::uint8_t low = 0;
        if (!u8(pos + 1, low)) return false;
        const std::size_t target = static_cast<std::size_t>((length & 0x3f) << 8) | low;
        if (!jumped) end = pos + 2;
        // Pointers go backwards only, and a bounded number of times: no loops.
        if (target >= pos || ++jumps > k_max_jumps) return false;
        jumped = true;
        pos = target;
        continue;
      }
      // The prefixes 01 and 10 are neither a plain label nor a pointer. Past this check a length
      // is at most 63.
      if ((length & 0xc0) != 0) return false;
      if (length == 0) {
        if (!jumped) end = pos + 1;
        // The root name has no labels; it becomes "." so that a decoded name is not empty.
        if (out.empty()) out = ".";
        return true;
      }
      if (pos + 1 + length > bytes_.size()) return false;
      out.append(reinterpret_cast<const char*>(bytes_.data() + pos + 1), length);
      out += '.';
      if (out.size() > k_max_name) return false;
      pos += 1 + length;
    }
  }
  std::size_t size() const { return bytes_.size(); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  const std::vector<std::uint8_t>& bytes_;
};

// Writes length-prefixed labels, uncompressed: "a.local." becomes 1 a 5 local 0. Empty labels are
// skipped, because a zero length would end the name early, and a label is cut at 63 bytes, since
// larger lengths collide with the pointer bits.
void put_name(std::vector<std::uint8_t>& out, const std::string& name) {
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    const std::size_t length = std::min<std::size_t>(dot - start, 63);
    if (length > 0) {
      out.push_back(static_cast<std::uint8_t>(length));
      out.insert(out.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
                 name.begin() + static_cast<std::ptrdiff_t>(start + length));
    }
    start = dot + 1;
  }
  out.push_back(0);
}

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value & 0xff));
}

// Splits TXT data into its length-prefixed entries. An entry that runs past the data ends the
// parsing but keeps those before it. Only the first "=" separates: "a=b=c" gives key a with value
// "b=c", "a=" gives an empty value and "a" gives none.
std::map<std::string, std::optional<std::string>> txt_properties(
    const std::vector<std::uint8_t>& data) {
  std::map<std::string, std::optional<std::string>> properties;
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::size_t length = data[pos];
    if (pos + 1 + length > data.size()) break;
    const std::string entry(reinterpret_cast<const char*>(data.data() + pos + 1), length);
    pos += 1 + length;
    if (entry.empty()) continue;
    const auto eq = entry.find('=');
    // Without "=", eq is npos and substr takes the whole entry as the key.
    const std::string key = lower(entry.substr(0, eq));
    if (key.empty() || properties.contains(key)) continue;  // the first one counts
    if (eq == std::string::npos) {
      properties.emplace(key, std::nullopt);
    } else {
      properties.emplace(key, entry.substr(eq + 1));
    }
  }
  return properties;
}

}  // namespace

// Walks the message front to back; one malformed question or record rejects all of it, since the
// position of what follows can no longer be trusted.
std::optional<std::vector<DnsRecord>> decode_dns_records(const std::vector<std::uint8_t>& message) {
  const Reader in(message);
  std::uint16_t counts[4] = {};
  for (int i = 0; i < 4; ++i) {
    // The four section counts sit at offsets 4, 6, 8 and 10 of the 12-byte header.
    if (!in.u16(4 + 2 * static_cast<std::size_t>(i), counts[i])) return std::nullopt;
  }
  std::size_t pos = 12;
  std::string name;
  for (std::uint16_t q = 0; q < counts[0]; ++q) {
    std::size_t end = 0;
    if (!in.name(pos, name, end)) return std::nullopt;
    // Skips the question's type and class, two bytes each.
    pos = end + 4;
    if (pos > in.size()) return std::nullopt;
  }
  std::vector<DnsRecord> records;
  // Added as size_t, because three 16-bit counts can exceed 65535.
  const std::size_t total = std::size_t{counts[1]} + counts[2] + counts[3];
  for (std::size_t r = 0; r < total; ++r) {
    DnsRecord record;
    std::size_t end = 0;
    if (!in.name(pos, name, end)) return std::nullopt;
    record.name = lower(name);
    std::uint16_t type = 0;
    std::uint16_t length = 0;
    // After the name come type (2), class (2), TTL (4) and data length (2), hence the offsets 8
    // and 10. Class and TTL are not looked at.
    if (!in.u16(end, type) || !in.u16(end + 8, length)) return std::nullopt;
    const std::size_t data_at = end + 10;
    if (data_at + length > in.size()) return std::nullopt;
    record.type = type;
    record.data.assign(message.begin() + static_cast<std::ptrdiff_t>(data_at),
                       message.begin() + static_cast<std::ptrdiff_t>(data_at + length));
    std::size_t ignored = 0;
    if (type == k_dns_ptr) {
      // Names inside the data are read from the whole message, because compression pointers count
      // from its start; the copied data alone would not be enough.
      if (!in.name(data_at, record.target, ignored)) return std::nullopt;
    } else if (type == k_dns_srv) {
      // SRV data is priority, weight and port, two bytes each, then the target, so 7 bytes is the
      // least: 6 plus the single zero of a root name.
      if (length < 7 || !in.u16(data_at + 4, record.port)) return std::nullopt;
      if (!in.name(data_at + 6, record.target, ignored)) return std::nullopt;
    }
    records.push_back(std::move(record));
    pos = data_at + length;
  }
  return records;
}

std::vector<std::uint8_t> encode_dns_query(
    const std::vector<std::pair<std::string, std::uint16_t>>& questions) {
  std::vector<std::uint8_t> out(12, 0);
  // Only the low byte of the question count is set, so a caller must stay within 255 questions;
  // open_questions returns at most 25.
  out[5] = static_cast<std::uint8_t>(questions.size());
  for (const auto& [name, type] : questions) {
    put_name(out, name);
    put_u16(out, type);
    put_u16(out, 1);  // IN
  }
  return out;
}

// Owns both descriptors. They start at -1 so that create can give up at any step and the
// destructor closes just what was opened.
struct MdnsBrowser::State {
  MdnsBrowserOptions options;
  int socket = -1;
  int wake = -1;
  std::atomic<bool> closed{false};

  struct Instance {
    std::string name;  // as sent
    std::string target;
    std::uint16_t port = 0;
    bool have_srv = false;
    bool have_txt = false;
    std::map<std::string, std::optional<std::string>> properties;
    bool reported = false;
  };
  std::mutex mutex;     // browse/stop_browse against the waiting thread
  std::string service;  // lower-case; empty: not browsing
  Steady::time_point started;
  std::size_t queries_sent = 0;
  std::map<std::string, Instance> instances;  // by lower-case name
  std::map<std::string, std::vector<boost::asio::ip::address_v4>> hosts;
  std::set<std::string> hosts_with_v6;
  std::deque<ResolvedService> ready;

  ~State() {
    if (socket >= 0) ::close(socket);
    if (wake >= 0) ::close(wake);
  }

  // Call without the mutex; it uses only the options and the socket, which stay fixed once create
  // has returned.
  Status send_query(const std::vector<std::pair<std::string, std::uint16_t>>& questions) {
    if (questions.empty()) return {};
    const boost::asio::ip::address group(options.group);
    if (auto allowed = dial_guard().check(group); !allowed) return allowed;
    const auto packet = encode_dns_query(questions);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(options.port);
    to.sin_addr.s_addr = htonl(options.group.to_uint());
    if (::sendto(socket, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to) < 0)
      return Err(platform::os_error_text(errno));
    return {};
  }

  // The questions still open: the service's PTR, and what each instance lacks.
  std::vector<std::pair<std::string, std::uint16_t>> open_questions() {
    // The caller holds the mutex. The PTR question is present each time, so units that appear late
    // are still found.
    std::vector<std::pair<std::string, std::uint16_t>> questions{{service, k_dns_ptr}};
    for (const auto& [key, instance] : instances) {
      if (instance.reported) continue;
      if (!instance.have_srv) questions.emplace_back(instance.name, k_dns_srv);
      if (!instance.have_txt) questions.emplace_back(instance.name, k_dns_txt);
      // The host name is known only from the SRV record, so the address question has to wait for
      // it.
      if (instance.have_srv && !hosts.contains(lower(instance.target)))
        questions.emplace_back(instance.target, k_dns_a);
      // Checked after each instance, which adds at most two questions: 23 can grow to 25, then the
      // list stops. This bounds the packet size.
      if (questions.size() >= 24) break;
    }
    return questions;
  }

  // Needs the mutex. PTR records are taken in a first pass because an SRV or TXT record may stand
  // before its PTR in the same message, and the second pass drops those of unknown instances.
  void absorb(const std::vector<DnsRecord>& records) {
    const std::string suffix = "." + service;
    for (const DnsRecord& r : records) {
      if (r.type == k_dns_ptr && r.name == service) {
        const std::string key = lower(r.target);
        // The leading dot in the suffix demands a label before the service type, so the bare
        // service name is not an instance.
        if (!key.ends_with(suffix)) continue;
        // try_emplace keeps what is already known about an instance; a repeated PTR only refreshes
        // the spelling of its name.
        instances.try_emplace(key).first->second.name = r.target;
      }
    }
    for (const DnsRecord& r : records) {
      auto it = instances.find(r.name);
      if (r.type == k_dns_srv && it != instances.end()) {
        it->second.target = r.target;
        it->second.port = r.port;
        it->second.have_srv = true;
      } else if (r.type == k_dns_txt && it != instances.end()) {
        it->second.properties = txt_properties(r.data);
        it->second.have_txt = true;
      } else if (r.type == k_dns_a && r.data.size() == 4) {
        const boost::asio::ip::address_v4 address({r.data[0], r.data[1], r.data[2], r.data[3]});
        auto& list = hosts[r.name];
        if (std::find(list.begin(), list.end(), address) == list.end()) list.push_back(address);
      } else if (r.type == k_dns_aaaa && r.data.size() == 16) {
        hosts_with_v6.insert(r.name);
      }
    }
    for (auto& [key, instance] : instances) {
      if (instance.reported || !instance.have_srv || !instance.have_txt) continue;
      const std::string host = lower(instance.target);
      const auto v4 = hosts.find(host);
      // A host known only by IPv6 also counts as resolved and is handed out with an empty address
      // list, so receivers must handle that.
      if (v4 == hosts.end() && !hosts_with_v6.contains(host)) continue;
      // Later records still update the maps but cause no second report until browse clears them.
      instance.reported = true;
      ResolvedService service_record;
      service_record.instance = instance.name;
      service_record.host = instance.target;
      service_record.port = instance.port;
      if (v4 != hosts.end()) service_record.addresses = v4->second;
      service_record.properties = instance.properties;
      ready.push_back(std::move(service_record));
    }
  }

  void receive_all() {
    std::vector<std::uint8_t> buffer(9000);
    for (;;) {
      const ssize_t n = ::recv(socket, buffer.data(), buffer.size(), 0);
      if (n < 0) return;  // EAGAIN: drained (or a failure: the next poll says so)
      if (n < 12 || (buffer[2] & 0x80) == 0) continue;  // too short, or a query
      std::vector<std::uint8_t> message(buffer.begin(), buffer.begin() + n);
      auto records = decode_dns_records(message);
      if (!records) continue;
      // Locked per message, after decoding, so that browse and stop_browse wait only for the
      // merge. After a stop the socket is still drained, but the records are dropped.
      std::lock_guard lock(mutex);
      if (!service.empty()) absorb(*records);
    }
  }
};

MdnsBrowser::MdnsBrowser(std::unique_ptr<State> state) : state_(std::move(state)) {}

MdnsBrowser::~MdnsBrowser() = default;

Result<std::shared_ptr<MdnsBrowser>> MdnsBrowser::create(MdnsBrowserOptions options) {
  // Checked before the socket joins the group: in a test run outside the test's own
  // namespace not even a membership report may leave for it.
  if (auto allowed = dial_guard().check(boost::asio::ip::address(options.group)); !allowed)
    return Err(allowed.error());
  auto state = std::make_unique<State>();
  state->options = options;
  state->socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (state->socket < 0) return Err("socket: " + platform::os_error_text(errno));
  // Both options are set before bind so that the port can be shared with other mDNS programs on
  // this host.
  const int on = 1;
  ::setsockopt(state->socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(state->socket, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(options.port);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(state->socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
    return Err("bind: " + platform::os_error_text(errno));
  ip_mreq membership{};
  membership.imr_multiaddr.s_addr = htonl(options.group.to_uint());
  // INADDR_ANY leaves the choice of interface to the system.
  membership.imr_interface.s_addr = htonl(INADDR_ANY);
  if (::setsockopt(state->socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) !=
      0)
    return Err("join multicast group: " + platform::os_error_text(errno));
  const unsigned char ttl = 255;
  const unsigned char loop = 1;
  ::setsockopt(state->socket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  ::setsockopt(state->socket, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
  state->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state->wake < 0) return Err("eventfd: " + platform::os_error_text(errno));
  // The constructor is private, so make_shared cannot be used here.
  return std::shared_ptr<MdnsBrowser>(new MdnsBrowser(std::move(state)));
}

Status MdnsBrowser::browse(const std::string& service_type) {
  std::vector<std::pair<std::string, std::uint16_t>> questions;
  {
    std::lock_guard lock(state_->mutex);
    state_->service = lower(service_type);
    state_->instances.clear();
    state_->hosts.clear();
    state_->hosts_with_v6.clear();
    state_->ready.clear();
    state_->started = Steady::now();
    // The query at offset 0 is sent by this method itself; next_event carries on with the one at
    // 1000 ms.
    state_->queries_sent = 1;
    questions = state_->open_questions();
  }
  // If this send fails the service stays set, and next_event still asks at the later offsets.
  return state_->send_query(questions);
}

void MdnsBrowser::stop_browse(const std::string& service_type) {
  std::lock_guard lock(state_->mutex);
  // A stop for another type than the current one changes nothing. Instances already queued can
  // still be taken until the next browse.
  if (state_->service == lower(service_type)) state_->service.clear();
}

void MdnsBrowser::shutdown() {
  // The flag is set before the write, so a woken thread finds it. The eventfd is never read and
  // stays readable, so no later poll can sleep through the shutdown.
  if (state_->closed.exchange(true)) return;
  const std::uint64_t one = 1;
  (void)!::write(state_->wake, &one, sizeof one);
}

BrowserEvent MdnsBrowser::next_event(std::chrono::milliseconds limit) {
  State& s = *state_;
  const auto deadline = Steady::now() + limit;
  for (;;) {
    // Tested before the queue: after shutdown, queued instances are no longer handed out.
    if (s.closed.load()) return {BrowserEvent::Kind::closed, {}};
    std::vector<std::pair<std::string, std::uint16_t>> questions;
    auto wake_at = deadline;
    {
      std::lock_guard lock(s.mutex);
      if (!s.ready.empty()) {
        BrowserEvent event{BrowserEvent::Kind::resolved, std::move(s.ready.front())};
        s.ready.pop_front();
        return event;
      }
      // Sends one due query per pass. A caller arriving 2500 ms after the start sends those for
      // 1000 and 2000 ms back to back, then waits for 4000.
      if (!s.service.empty() && s.queries_sent < std::size(k_query_offsets)) {
        const auto due = s.started + k_query_offsets[s.queries_sent];
        if (due <= Steady::now()) {
          ++s.queries_sent;
          questions = s.open_questions();
        } else {
          wake_at = std::min(wake_at, due);
        }
      }
    }
    if (!questions.empty()) {
      (void)s.send_query(questions);
      continue;
    }
    const auto now = Steady::now();
    // With a limit of 0 the call ends here without reading the socket; it returns only what was
    // already queued.
    if (now >= deadline) return {BrowserEvent::Kind::timeout, {}};
    // The cast rounds down, so one is added: 0.4 ms left would otherwise poll with 0 and spin
    // until the time is reached.
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(wake_at - now).count() + 1;
    pollfd fds[2] = {{s.socket, POLLIN, 0}, {s.wake, POLLIN, 0}};
    const int n = ::poll(fds, 2, static_cast<int>(std::max<long long>(wait, 0)));
    // An interrupted poll goes round again with the same deadline; other failures end the channel
    // for the caller.
    if (n < 0 && errno != EINTR) return {BrowserEvent::Kind::closed, {}};
    if (n > 0 && (fds[0].revents & POLLIN)) s.receive_all();
  }
}

}  // namespace corvane::supervise
