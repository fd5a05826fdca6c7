// The loopback bridge against pages and clients that misbehave: frames that are no
// request, requests too long to read, a page that stops reading, and accepts that fail
// while no descriptor is left.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/bridge/page_backlog.hpp"
#include "bridge_fixture.hpp"

namespace corvane::testing {
namespace {

using app::CommandCall;
using app::CommandOutcome;
using namespace std::chrono_literals;

// A plain TCP connection to the bridge, for what a WebSocket client would not send.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    const timeval wait{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }

  bool send_all(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Everything up to the end of the response head; empty when the connection was reset
  // or nothing came within 10 s.
  std::string response_head() {
    std::string received;
    char chunk[4096];
    while (received.find("\r\n\r\n") == std::string::npos) {
      const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return received.find("HTTP/") == 0 ? received : std::string();
      received.append(chunk, static_cast<std::size_t>(n));
    }
    return received.substr(0, received.find("\r\n\r\n"));
  }

 private:
  int fd_;
  bool connected_ = false;
};

class BridgeLimitsTest : public BridgeFixture {
 protected:
  explicit BridgeLimitsTest(app::bridge::BridgeLimits limits = {}) : BridgeFixture(limits) {}

  void SetUp() override {
    // A reply as large as a long trend query's, to fill a socket that is not read.
    dispatcher_.add_blocking("get_current_alarms", [](CommandCall&) -> CommandOutcome {
      return json(std::string(k_big_reply, 'x'));
    });
    start();
  }

  static constexpr std::size_t k_big_reply = 256 * 1024;
};

TEST_F(BridgeLimitsTest, FramesThatAreNoRequestStillGetAnAnswer) {
  BridgeClient page;
  ASSERT_EQ(page.open(port(), "main", token()), 101);
  struct Case {
    bool binary;
    std::string frame;
    json id;
    const char* error;
  };
  const std::vector<Case> cases = {
      {true, R"({"id":7,"cmd":"list_popouts"})", 7, "invalid request: requests are text frames"},
      {true, "\x01\x02", nullptr, "invalid request: requests are text frames"},
      {false, R"({"id":8,"cmd":)", 8, "invalid request: not JSON"},
      {false, R"({"args":{"id":3},"id":9,"cmd":"x",})", 9, "invalid request: not JSON"},
      {false, R"({"args":{"id":3},"cmd":"x")", nullptr, "invalid request: not JSON"},
      {false, "not json", nullptr, "invalid request: not JSON"},
      {false, "[1,2]", nullptr, "invalid request: not a JSON object"},
      {false, R"({"id":"10","cmd":"list_popouts"})", "10",
       "invalid request: id must be a whole number"},
      // Deep enough that copying the id or the arguments would overrun the stack.
      {false,
       R"({"id":11,"cmd":"list_popouts","args":{"a":)" + std::string(300'000, '[') +
           std::string(300'000, ']') + "}}",
       11, "invalid request: nested too deep"},
      {false,
       R"({"cmd":"list_popouts","id":)" + std::string(300'000, '[') + std::string(300'000, ']') +
           "}",
       nullptr, "invalid request: nested too deep"},
  };
  for (const Case& c : cases) {
    if (c.binary) {
      page.send_binary(c.frame);
    } else {
      page.send_text(c.frame);
    }
    const auto reply = page.next();
    ASSERT_TRUE(reply) << c.frame;
    EXPECT_EQ(*reply, json({{"error", c.error}, {"id", c.id}, {"ok", false}})) << c.frame;
  }
  // The socket still serves requests.
  EXPECT_EQ(page.call("get_current_alarms")["ok"], true);
}

TEST_F(BridgeLimitsTest, RequestsTooLongToReadGetAStatusNotAReset) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  const std::string long_text(64 * 1024, 'a');
  struct Case {
    const char* what;
    std::string request;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"request line", "GET /" + long_text + " HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 414 "},
      {"header field", "GET / HTTP/1.1\r\n" + host + "X-Long: " + long_text + "\r\n\r\n",
       "HTTP/1.1 431 "},
      {"start line", "NOT HTTP AT ALL\r\n\r\n", "HTTP/1.1 400 "},
  };
  for (const Case& c : cases) {
    RawConnection connection(port());
    ASSERT_TRUE(connection.connected());
    connection.send_all(c.request);
    EXPECT_EQ(connection.response_head().rfind(c.status, 0), 0u) << c.what;
  }
}

// Log lines in a pipe, so that the test sees them as they are written.
class StdoutPipe {
 public:
  StdoutPipe() {
    if (::pipe(fds_) != 0) return;
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(fds_[1], STDOUT_FILENO);
  }
  ~StdoutPipe() { restore(); }
  StdoutPipe(const StdoutPipe&) = delete;
  StdoutPipe& operator=(const StdoutPipe&) = delete;

  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    ::close(fds_[0]);
    ::close(fds_[1]);
    saved_ = -1;
  }

  // Waits (at most 10 s) until `text` has been written.
  bool wait_for(std::string_view text) {
    for (int round = 0; round < 100 && seen_.find(text) == std::string::npos; ++round) {
      pollfd ready{fds_[0], POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      char chunk[4096];
      const auto n = ::read(fds_[0], chunk, sizeof chunk);
      if (n > 0) seen_.append(chunk, static_cast<std::size_t>(n));
    }
    return seen_.find(text) != std::string::npos;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
  std::string seen_;
};

// One page stops reading while its replies pile up; another page keeps being served,
// and the stalled one's socket is closed before it has taken everything.
struct StallCase {
  const char* what;
  app::bridge::BridgeLimits limits;
  const char* reason;
};

class StalledPageTest : public BridgeLimitsTest, public ::testing::WithParamInterface<StallCase> {
 protected:
  StalledPageTest() : BridgeLimitsTest(GetParam().limits) {}
};

TEST_P(StalledPageTest, IsClosedWhileOtherPagesAreServed) {
  StdoutPipe log;
  constexpr int k_requests = 40;  // 10 MiB of replies: more than the socket buffers take
  BridgeClient stalled;
  ASSERT_EQ(stalled.open(port(), "kq-widget-popup-graph-w9", token(), std::nullopt, "", 4096), 101);
  for (int id = 1; id <= k_requests; ++id) {
    stalled.send({{"id", id}, {"cmd", "get_current_alarms"}, {"args", json::object()}});
  }

  BridgeClient healthy;
  ASSERT_EQ(healthy.open(port(), "main", token()), 101);
  EXPECT_EQ(healthy.call("get_current_alarms")["value"].get_ref<const std::string&>().size(),
            k_big_reply);
  const bool dropped =
      log.wait_for("[BRIDGE] closing the socket of window kq-widget-popup-graph-w9: " +
                   std::string(GetParam().reason));
  log.restore();
  ASSERT_TRUE(dropped);

  // The page had taken only part of its replies when the bridge gave up on it.
  int replies = 0;
  while (auto message = stalled.next()) {
    if (message->contains("id")) ++replies;
  }
  EXPECT_LT(replies, k_requests);
  EXPECT_EQ(healthy.call("get_current_alarms")["ok"], true);
}

void PrintTo(const StallCase& c, std::ostream* out) { *out << c.what; }

app::bridge::BridgeLimits limits_of(std::size_t bytes, std::chrono::milliseconds drain) {
  app::bridge::BridgeLimits limits;
  limits.max_queued_bytes = bytes;
  limits.drain_limit = drain;
  return limits;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, StalledPageTest,
    ::testing::Values(StallCase{"QueueBound", limits_of(1024 * 1024, 60s),
                                "more than 1048576 bytes waiting for the page"},
                      StallCase{"DrainTime", limits_of(std::size_t{1} << 40, 300ms),
                                "a message to the page did not go out in time"}),
    [](const auto& instance) { return std::string(instance.param.what); });

// A page's reading pauses at 16 unanswered calls, and once more than 4 MiB wait for it,
// the message being written and what is still on its way to the queue included.
TEST(PageBacklog, ReadingPausesAtItsLimitsAndNotBefore) {
  using app::bridge::PageBacklog;
  const app::bridge::BridgeLimits limits;
  constexpr std::size_t k_mib = 1024 * 1024;
  struct Case {
    const char* what;
    PageBacklog backlog;
    bool pauses;
  };
  const std::vector<Case> cases = {
      {"nothing waits", {}, false},
      {"15 unanswered calls", {.unanswered_calls = 15}, false},
      {"16 unanswered calls", {.unanswered_calls = 16}, true},
      {"4 MiB queued", {.queued_bytes = 4 * k_mib}, false},
      {"a byte more queued", {.queued_bytes = 4 * k_mib + 1}, true},
      {"4 MiB being written", {.writing_bytes = 4 * k_mib}, false},
      {"4 MiB queued behind a message being written",
       {.writing_bytes = 1, .queued_bytes = 4 * k_mib},
       true},
      {"4 MiB queued and a byte in transit",
       {.queued_bytes = 4 * k_mib, .in_transit_bytes = 1},
       true},
      {"4 MiB in all",
       {.writing_bytes = k_mib, .queued_bytes = 2 * k_mib, .in_transit_bytes = k_mib},
       false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(app::bridge::reading_must_pause(c.backlog, limits), c.pauses) << c.what;
}

class AcceptRetryTest : public BridgeLimitsTest {
 protected:
  AcceptRetryTest() : BridgeLimitsTest(retry_fast()) {}
  static app::bridge::BridgeLimits retry_fast() {
    app::bridge::BridgeLimits limits;
    limits.accept_retry_pause = 20ms;
    return limits;
  }
};

TEST_F(AcceptRetryTest, AcceptsAgainOnceDescriptorsAreFree) {
#if defined(__SANITIZE_ADDRESS__)
  // The address build checks the vtable of every virtual call, and that check reads the
  // vtable through a pipe it opens each time: with every descriptor taken it can open
  // none, and reports the first call it checks as one on a bad object. The Release and
  // thread builds run this case.
  GTEST_SKIP() << "the address build's vtable check needs free descriptors";
#endif
  StdoutPipe log;
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  rlimit lowered = original;
  lowered.rlim_cur = static_cast<rlim_t>(highest + 32);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  // Every descriptor but one is taken; the client's socket takes the last, so the
  // bridge has none for the connection.
  std::vector<int> taken;
  for (int fd = ::dup(STDERR_FILENO); fd >= 0; fd = ::dup(STDERR_FILENO)) taken.push_back(fd);
  const int exhausted = errno;
  ::close(taken.back());
  taken.pop_back();
  RawConnection client(port());
  const bool failure_logged = log.wait_for("[BRIDGE] accept failed: ");

  for (int fd : taken) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &original);
  const bool sent = client.send_all(
      "GET /assets/app.js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n\r\n");
  const std::string head = client.response_head();
  const bool recovery_logged = log.wait_for("[BRIDGE] accepting connections again");
  log.restore();

  EXPECT_EQ(exhausted, EMFILE);
  EXPECT_TRUE(client.connected());
  EXPECT_TRUE(failure_logged);
  EXPECT_TRUE(sent);
  EXPECT_EQ(head.rfind("HTTP/1.1 200 ", 0), 0u) << head;
  EXPECT_TRUE(recovery_logged);
}

}  // namespace
}  // namespace corvane::testing
