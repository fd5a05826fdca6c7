// The engine's thread runs one curl multi handle: it adds the transfers the coroutines
// queue, drives them with curl_multi_perform and curl_multi_poll (woken by
// curl_multi_wakeup, and every 50 ms to look at cancel flags), and posts each outcome back
// to the executor of the coroutine that waits for it. The connection cache lives in the
// multi handle, so later requests reuse the connections of earlier ones. The read time-out
// is a timer per transfer, started when the request goes out on its connection and
// started again by every byte that arrives; the loop looks at it on each turn.
#include "trend_server/trend_server_http.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/dial_guard.hpp"

namespace corvane::trend_server {

namespace {

// The waiting coroutine's handler, type-erased by hand (move-only, called once).
struct CompletionBase {
  virtual ~CompletionBase() = default;
  virtual void complete(std::optional<HttpOutcome> outcome) = 0;
};
// Hides the concrete handler type behind CompletionBase, so that Transfer, which is no template,
// can store whatever handler `send` is given.
template <class Handler>
struct CompletionOf final : CompletionBase {
  explicit CompletionOf(Handler h) : handler(std::move(h)) {}
  void complete(std::optional<HttpOutcome> outcome) override {
    std::move(handler)(std::move(outcome));
  }
  Handler handler;
};
using Completion = std::unique_ptr<CompletionBase>;

// Also bounds how late the read time-out is noticed, since the loop checks it once per turn.
constexpr long k_poll_interval_ms = 50;

void init_curl_once() {
  // The global set-up has to be finished before other curl calls; call_once makes concurrent first
  // callers wait for it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string openssl_reason() {
  // Takes the oldest queued error and drops the rest, so that a later call on this thread does not
  // report a stale one.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no certificate found";
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "unknown error";
}

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Every certificate of a PEM text; at least one, or why not.
Result<std::vector<X509Ptr>> parse_certificates(const std::string& pem) {
  // An error left over from earlier OpenSSL work on this thread would otherwise be mistaken for
  // the end of this text.
  ERR_clear_error();
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return Err(openssl_reason());
  std::vector<X509Ptr> certs;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    certs.emplace_back(cert);
  }
  // The loop ends on the end of the text (expected) or on a broken block.
  const unsigned long last = ERR_peek_last_error();
  // Two good certificates and then the end of the text leave "no start line" and yield both; two
  // good ones and a damaged block leave another error, and the whole text is refused.
  const bool clean_end =
      ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
  if (certs.empty() || (last != 0 && !clean_end)) return Err(openssl_reason());
  ERR_clear_error();
  return certs;
}

}  // namespace

// State shared by the engine's thread and its callers. The mutex guards `queued` and `stopping`;
// the easy handles and `active` belong to the thread, and of the multi handle's functions callers
// use only curl_multi_wakeup, which is allowed from other threads. `options` and `extra_ca` are
// set before the thread starts and only read afterwards. A transfer has one owner at a time:
// `queued`, then `active`, then `complete`.
struct HttpEngine::Impl {
  // Must not change its address once prepared: curl holds raw pointers to it and to its error
  // buffer. The unique_ptr lets it move between the containers while the object stays put.
  struct Transfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    HttpRequest request;
    // Since when nothing has arrived; none while the connection is being made.
    std::optional<std::chrono::steady_clock::time_point> quiet_since;
    char error_buffer[CURL_ERROR_SIZE] = {};
    std::vector<std::uint8_t> body;
    // Counts the body bytes accepted so far, also when a sink gets them and `body` stays empty.
    std::uint64_t received = 0;
    // Filled in by the first body piece only; a response without a body leaves it 0, so the
    // outcome functions ask curl again.
    std::uint16_t status = 0;
    // This flag, `body_failure` and `refusal` keep the real reason when a callback stops the
    // transfer, because curl itself would report just a general write or connect error.
    bool status_rejected = false;
    std::optional<HttpFailure> body_failure;
    std::string refusal;
    Completion handler;
    asio::any_io_executor work;  // keeps the waiting coroutine's context alive

    ~Transfer() {
      // The easy handle goes first, because curl does not copy the header list and may use it
      // until the handle is gone.
      if (easy != nullptr) curl_easy_cleanup(easy);
      if (headers != nullptr) curl_slist_free_all(headers);
    }
  };

  HttpEngineOptions options;
  std::vector<X509Ptr> extra_ca;
  CURLM* multi = nullptr;
  std::thread thread;
  std::mutex mutex;
  std::deque<std::unique_ptr<Transfer>> queued;
  bool stopping = false;
  // Set when the engine was dropped on this thread: the thread then frees this itself.
  bool orphaned = false;
  std::list<std::unique_ptr<Transfer>> active;  // owned by the engine's thread

  // Runs after the thread was joined, as the last act of an orphaned thread, or in `create` when
  // the start failed, so nobody else uses the multi handle any more.
  ~Impl() {
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  // The connection stands (new or reused) and the request is about to go out.
  static int on_request_ready(void* user, char*, char*, int, int) {
    static_cast<Transfer*>(user)->quiet_since = std::chrono::steady_clock::now();
    return CURL_PREREQFUNC_OK;
  }

  // Headers are not kept, they only restart the quiet timer. A return value other than the full
  // length would make curl abort the transfer.
  static size_t on_header(char*, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->quiet_since = std::chrono::steady_clock::now();
    return size * count;
  }

  // Called on the engine's thread from within curl_multi_perform, so a slow sink holds up the
  // other transfers too. Status and bound are checked before delivery: the sink sees no byte of a
  // refusal and none of a piece that breaks the bound. Returning 0 for a piece with bytes makes
  // curl end the transfer with a write error, and `outcome_of` finds the reason in the transfer.
  static size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    t.quiet_since = std::chrono::steady_clock::now();
    if (t.status == 0) {
      long code = 0;
      curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
      t.status = static_cast<std::uint16_t>(std::clamp<long>(code, 0, 65535));
    }
    if (t.status < 200 || t.status > 299) {
      t.status_rejected = true;  // the body of a refusal is never read
      return 0;
    }
    // Compares with the room left instead of adding up, so nothing can wrap. With a bound of 100
    // and 90 received, a piece of 10 passes and one of 11 ends the request.
    if (length > t.request.max_body_bytes - std::min(t.received, t.request.max_body_bytes)) {
      t.body_failure = HttpFailure{HttpFailureKind::body, false,
                                   "response body from " + t.request.url + " exceeds " +
                                       std::to_string(t.request.max_body_bytes) + " bytes"};
      return 0;
    }
    t.received += length;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    if (t.request.sink) {
      if (auto taken = t.request.sink({bytes, length}); !taken) {
        t.body_failure = HttpFailure{HttpFailureKind::sink, false, taken.error()};
        return 0;
      }
    } else {
      t.body.insert(t.body.end(), bytes, bytes + length);
    }
    return length;
  }

  // Curl calls this with the resolved address it is about to dial, so the guard judges that
  // address and not the host name. A reused connection opens no socket and does not come through
  // here.
  static curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto& t = *static_cast<Transfer*>(user);
    boost::asio::ip::address target;
    if (address->family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
      boost::asio::ip::address_v4::bytes_type raw;
      // The address is in network byte order already, which is the order asio's byte arrays use;
      // hence a plain copy without swapping.
      std::memcpy(raw.data(), &in->sin_addr, raw.size());
      target = boost::asio::ip::address_v4(raw);
    } else if (address->family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
      boost::asio::ip::address_v6::bytes_type raw;
      std::memcpy(raw.data(), &in6->sin6_addr, raw.size());
      target = boost::asio::ip::address_v6(raw, in6->sin6_scope_id);
    } else {
      t.refusal = "unsupported address family";
      return CURL_SOCKET_BAD;
    }
    if (auto allowed = dial_guard().check(target); !allowed) {
      t.refusal = allowed.error();
      return CURL_SOCKET_BAD;
    }
    // Close-on-exec keeps the socket from being inherited by a program the process starts.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  // Adds the extra certificates to the store curl has set up, beside what it holds. The store
  // takes its own reference to each, so `extra_ca` keeps its certificates for the next connection.
  static CURLcode on_ssl_context(CURL*, void* ssl_context, void* user) {
    auto& self = *static_cast<Impl*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
    for (const auto& cert : self.extra_ca) {
      if (X509_STORE_add_cert(store, cert.get()) != 1) {
        // A certificate already in the store is fine; anything else is not.
        const unsigned long code = ERR_peek_last_error();
        if (ERR_GET_REASON(code) != X509_R_CERT_ALREADY_IN_HASH_TABLE) {
          ERR_clear_error();
          return CURLE_SSL_CERTPROBLEM;
        }
        ERR_clear_error();
      }
    }
    return CURLE_OK;
  }

  Status prepare(Transfer& t) {
    t.easy = curl_easy_init();
    if (t.easy == nullptr) return Err(std::string("curl_easy_init failed"));
    CURL* e = t.easy;
    const auto& r = t.request;
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    // Keeps curl from using signals for its time-outs, which does not go together with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_buffer);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is not followed: the caller gets its 3xx status, and the bearer goes nowhere but
    // to the URL as built.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);  // the path goes out exactly as built
    curl_easy_setopt(e, CURLOPT_PROXY, "");       // units are reached directly, never via a proxy
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!extra_ca.empty()) {
      curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);  // the extra CA joins a fresh store
      curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Impl::on_ssl_context);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, this);
    }
    // At least 1 ms, because curl reads 0 as "use the built-in default" and would wait far longer.
    curl_easy_setopt(
        e, CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>(std::max<std::int64_t>(options.timeouts.connect.count(), 1)));
    // The read time-out: see `went_quiet`.
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Impl::on_request_ready);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    // Covers the whole transfer including the connecting, unlike the read time-out. Here 0 would
    // mean no limit to curl, so it is raised to 1 ms.
    if (r.total_timeout) {
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(std::max<std::int64_t>(r.total_timeout->count(), 1)));
    }
    for (const auto& line : options.default_headers) {
      t.headers = curl_slist_append(t.headers, line.c_str());
    }
    // A name with nothing after the colon removes curl's own header, so a larger POST does not
    // wait for the server's "100 Continue" before sending its body.
    t.headers = curl_slist_append(t.headers, "Expect:");
    if (r.method == "POST") {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      // The size has to be set before the copy: COPYPOSTFIELDS copies at once, and without a size
      // it would stop at the first zero byte.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, r.body.c_str());
      if (!r.content_type.empty()) {
        // The list copies the text, so the temporary string may go at the end of the statement.
        t.headers = curl_slist_append(t.headers, ("Content-Type: " + r.content_type).c_str());
      }
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Impl::on_open_socket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &t);
    return {};
  }

  // From the most telling to the most general: the socket callback's refusal, curl's text for this
  // transfer, the fixed text of the code.
  static std::string detail(const Transfer& t, CURLcode code) {
    if (!t.refusal.empty()) return t.refusal;
    if (t.error_buffer[0] != '\0') return t.error_buffer;
    return curl_easy_strerror(code);
  }

  // Translates curl's result, with what the callbacks noted taking precedence. A 404 with a body
  // is the typical case: `on_write` stops it, curl reports a write error, and the caller still
  // gets a response with status 404 and an empty body. Callers therefore have to check the status
  // of a response themselves.
  static HttpOutcome outcome_of(Transfer& t, CURLcode code) {
    long response_code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &response_code);
    const auto status = static_cast<std::uint16_t>(std::clamp<long>(response_code, 0, 65535));
    const bool refused_status = status != 0 && (status < 200 || status > 299);
    if (t.status_rejected || (refused_status && code != CURLE_OK)) {
      return HttpResponse{status, {}};
    }
    if (t.body_failure) return Err(std::move(*t.body_failure));
    if (code == CURLE_OK) {
      if (refused_status) return HttpResponse{status, {}};
      return HttpResponse{status, std::move(t.body)};
    }
    const bool timed_out = code == CURLE_OPERATION_TIMEDOUT;
    // With a status received, the failure struck while the response was being read; a time-out
    // here has the kind `body` and is told apart by its flag only.
    if (status != 0) {
      return Err(HttpFailure{
          HttpFailureKind::body, timed_out,
          "error reading response body from " + t.request.url + ": " + detail(t, code)});
    }
    HttpFailureKind kind = HttpFailureKind::other;
    // Tested before the codes, since a socket refused by the callback comes back from curl as an
    // ordinary connect failure.
    if (!t.refusal.empty()) {
      kind = HttpFailureKind::refused;
    } else if (timed_out) {
      kind = HttpFailureKind::timeout;
    } else if (code == CURLE_SEND_ERROR) {
      kind = HttpFailureKind::send;
    } else if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
               code == CURLE_SSL_CONNECT_ERROR || code == CURLE_PEER_FAILED_VERIFICATION ||
               code == CURLE_SSL_CERTPROBLEM || code == CURLE_SSL_CACERT_BADFILE) {
      kind = HttpFailureKind::connect;
    }
    return Err(
        HttpFailure{kind, timed_out,
                    "error sending request for url (" + t.request.url + "): " + detail(t, code)});
  }

  // Whether nothing has arrived for the read time-out since the request went out or since
  // the last byte.
  bool went_quiet(const Transfer& t, std::chrono::steady_clock::time_point now) const {
    // False while `quiet_since` is empty, so that making the connection counts against the connect
    // time-out alone.
    return t.quiet_since && now - *t.quiet_since > options.timeouts.read;
  }

  // The counterpart of `outcome_of` for a transfer the loop gives up itself, where curl has no
  // result code. Silence after a 200 is a `body` failure, silence before any status a `timeout`,
  // both flagged as timed out; a refusal's status is still answered as a response.
  HttpOutcome quiet_outcome(const Transfer& t) const {
    long response_code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &response_code);
    const auto status = static_cast<std::uint16_t>(std::clamp<long>(response_code, 0, 65535));
    if (status != 0 && (status < 200 || status > 299)) return HttpResponse{status, {}};
    const std::string reason =
        "nothing arrived for " + std::to_string(options.timeouts.read.count()) + " ms";
    if (status != 0) {
      return Err(HttpFailure{HttpFailureKind::body, true,
                             "error reading response body from " + t.request.url + ": " + reason});
    }
    return Err(HttpFailure{
        HttpFailureKind::timeout, true,
        "error sending request for url (" + t.request.url + "): operation timed out: " + reason});
  }

  // The last step of every transfer, which must be out of the multi handle by now. Handler and
  // executor are moved out first, because the reset destroys the rest, the request's sink
  // included.
  static void complete(std::unique_ptr<Transfer> t, HttpOutcome outcome) {
    auto handler = std::move(t->handler);
    auto home = std::move(t->work);  // the waiting coroutine's executor, kept busy
    t.reset();                       // the easy handle goes before the waiting side can run again
    // Posted and not called, so the coroutine goes on in its own context and not on the engine's
    // thread; `busy` keeps that context from running out of work until the handler has run.
    asio::post(home, [handler = std::move(handler), busy = home,
                      outcome = std::optional<HttpOutcome>(std::move(outcome))]() mutable {
      handler->complete(std::move(outcome));
    });
  }

  void take_queued() {
    std::deque<std::unique_ptr<Transfer>> incoming;
    {
      std::lock_guard lock(mutex);
      // Swapping keeps the lock short: callers of `submit` do not wait while the handles are
      // prepared.
      incoming.swap(queued);
    }
    for (auto& t : incoming) {
      if (auto ready = prepare(*t); !ready) {
        complete(std::move(t),
                 Err(HttpFailure{HttpFailureKind::other, false,
                                 "Failed to build trend-server request: " + ready.error()}));
        continue;
      }
      if (curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
        complete(std::move(t), Err(HttpFailure{HttpFailureKind::other, false,
                                               "Failed to start trend-server request"}));
        continue;
      }
      // Listed only once curl has accepted the handle; the failures above go straight to
      // `complete`, as there is nothing to remove from the multi handle.
      active.push_back(std::move(t));
    }
  }

  void finish(std::list<std::unique_ptr<Transfer>>::iterator it, HttpOutcome outcome) {
    // The handle must leave the multi handle before `complete` frees it. Erasing a list node
    // leaves other iterators valid, which the loop over `active` in `run` relies on.
    curl_multi_remove_handle(multi, (*it)->easy);
    auto t = std::move(*it);
    active.erase(it);
    complete(std::move(t), std::move(outcome));
  }

  // The body of the engine's thread. The queue is taken before `stopping` is looked at, so at the
  // end a transfer is either in `active` or still in `queued`, and both are emptied below.
  // Completed transfers are collected before cancel flags and time-outs are checked, so one that
  // has just ended keeps its real outcome.
  void run() {
    for (;;) {
      take_queued();
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto it = std::find_if(active.begin(), active.end(),
                               [&](const auto& t) { return t->easy == message->easy_handle; });
        if (it == active.end()) continue;
        // Copied out before `finish`, because removing the handle makes the message invalid.
        const CURLcode code = message->data.result;
        auto outcome = outcome_of(**it, code);
        finish(it, std::move(outcome));
      }
      const auto now = std::chrono::steady_clock::now();
      for (auto it = active.begin(); it != active.end();) {
        // Fetched first, since `finish` erases the current node.
        auto next = std::next(it);
        if ((*it)->request.cancel && (*it)->request.cancel->load()) {
          finish(it, Err(HttpFailure{HttpFailureKind::canceled, false, "request canceled"}));
        } else if (went_quiet(**it, now)) {
          auto outcome = quiet_outcome(**it);
          finish(it, std::move(outcome));
        }
        it = next;
      }
      // Returns early on socket activity or a wake-up. A wake-up sent just before the call is not
      // lost, so a request queued in between does not wait out the interval.
      curl_multi_poll(multi, nullptr, 0, k_poll_interval_ms, nullptr);
    }
    // Shutting down: whoever still waits hears so.
    while (!active.empty()) {
      finish(active.begin(),
             Err(HttpFailure{HttpFailureKind::canceled, false, "HTTPS client shut down"}));
    }
    std::deque<std::unique_ptr<Transfer>> rest;
    {
      std::lock_guard lock(mutex);
      // Nothing can be queued after this swap: `submit` tests `stopping` under the same mutex and
      // then completes the transfer itself.
      rest.swap(queued);
    }
    for (auto& t : rest) {
      complete(std::move(t),
               Err(HttpFailure{HttpFailureKind::canceled, false, "HTTPS client shut down"}));
    }
  }

  // Decides under the lock whether the transfer is still accepted; a non-null `t` afterwards means
  // it was not. The refusal is completed outside the lock.
  void submit(std::unique_ptr<Transfer> t) {
    {
      std::lock_guard lock(mutex);
      if (!stopping) {
        queued.push_back(std::move(t));
        t = nullptr;
      }
    }
    if (t) {
      complete(std::move(t),
               Err(HttpFailure{HttpFailureKind::canceled, false, "HTTPS client shut down"}));
      return;
    }
    curl_multi_wakeup(multi);
  }
};

// The thread starts last, because `run` uses the options, the certificates and the multi handle
// without a lock. A bad CA text ends the creation before there is anything to undo.
Result<std::shared_ptr<HttpEngine>> HttpEngine::create(HttpEngineOptions options) {
  init_curl_once();
  auto impl = std::make_unique<Impl>();
  if (!options.extra_ca_pem.empty()) {
    auto certs = parse_certificates(options.extra_ca_pem);
    if (!certs) return Err("Failed to parse embedded trend-server CA: " + certs.error());
    impl->extra_ca = std::move(*certs);
  }
  impl->options = std::move(options);
  impl->multi = curl_multi_init();
  if (impl->multi == nullptr) {
    return Err(std::string("Failed to build trend-server HTTPS client: curl_multi_init failed"));
  }
  try {
    // The raw pointer stays valid when the unique_ptr moves into the engine below, since the Impl
    // itself does not move.
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] {
      raw->run();
      if (raw->orphaned) delete raw;  // NOLINT(cppcoreguidelines-owning-memory)
    });
  } catch (const std::system_error& e) {
    return Err(std::string("Failed to build trend-server HTTPS client: ") + e.what());
  }
  return std::shared_ptr<HttpEngine>(new HttpEngine(std::move(impl)));
}

HttpEngine::HttpEngine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Waits for the thread, which first ends what is still pending as canceled; a sink that is running
// delays the return until it is done.
HttpEngine::~HttpEngine() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  curl_multi_wakeup(impl_->multi);
  if (impl_->thread.get_id() == std::this_thread::get_id()) {
    // Dropped on the engine's own thread (the last holder let go there): the thread
    // finishes its loop and frees the state itself.
    impl_->thread.detach();
    // Needs no lock, as this same thread reads it after `run`. The release then keeps the engine
    // from deleting the state that `run` still works on.
    impl_->orphaned = true;
    (void)impl_.release();
    return;
  }
  impl_->thread.join();
}

// Hands the request to the engine's thread and suspends until `complete` posts the outcome.
// Nothing here touches the engine after `submit`, so if it is dropped meanwhile, a transfer still
// pending ends with "HTTPS client shut down".
asio::awaitable<HttpOutcome> HttpEngine::send(HttpRequest request) {
  auto transfer = std::make_unique<Impl::Transfer>();
  transfer->request = std::move(request);
  Impl* impl = impl_.get();
  auto outcome = co_await asio::async_initiate<decltype(asio::use_awaitable),
                                               void(std::optional<HttpOutcome>)>(
      [impl](auto handler, std::unique_ptr<Impl::Transfer> t) {
        // Read before the handler is moved away two lines below.
        auto home = asio::get_associated_executor(handler);
        t->work = asio::prefer(home, asio::execution::outstanding_work.tracked);
        t->handler = std::make_unique<CompletionOf<decltype(handler)>>(std::move(handler));
        impl->submit(std::move(t));
      },
      asio::use_awaitable, std::move(transfer));
  // The optional is filled on every path, because `complete` always wraps an outcome.
  co_return std::move(*outcome);
}

}  // namespace corvane::trend_server
