#pragma once
// A token sealer for the tests (AES-256-GCM under a random key), the client options of
// the test brokers, and a way to block on a coroutine running on a Runtime.
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "auth/token_store.hpp"
#include "auth/transport.hpp"
#include "core/base64.hpp"
#include "core/crypto/aead.hpp"
#include "core/crypto/random.hpp"
#include "core/runtime.hpp"

namespace corvane::auth::testing {

class TestSealer : public TokenSealer {
 public:
  TestSealer() : key_(*crypto::random_bytes(32)) {}
  bool fail_seal = false;
  Result<std::string> seal(const std::string& plaintext) override {
    if (fail_seal) return Err(std::string("seal refused"));
    auto nonce = *crypto::random_bytes(12);
    auto sealed = crypto::aes256_gcm_encrypt(key_, nonce, crypto::as_bytes(plaintext));
    if (!sealed) return Err(sealed.error());
    std::vector<std::uint8_t> all(nonce.begin(), nonce.end());
    all.insert(all.end(), sealed->begin(), sealed->end());
    return base64_encode(all);
  }
  Result<std::string> open(const std::string& text) override {
    auto raw = base64_decode(text);
    if (!raw) return Err(raw.error());
    if (raw->size() < 12) return Err(std::string("envelope too short"));
    std::vector<std::uint8_t> nonce(raw->begin(), raw->begin() + 12);
    std::vector<std::uint8_t> body(raw->begin() + 12, raw->end());
    auto opened = crypto::aes256_gcm_decrypt(key_, nonce, body);
    if (!opened) return Err(opened.error());
    return std::string(reinterpret_cast<const char*>(opened->data()), opened->size());
  }

 private:
  std::vector<std::uint8_t> key_;
};

// Client options for the test brokers: the console's broker login over `tls`.
inline MqttOptionsBuilder console_options(std::shared_ptr<boost::asio::ssl::context> tls) {
  return [tls = std::move(tls)](const std::string& id, const std::string& host,
                                std::uint16_t port) -> Result<mqtt::MqttOptions> {
    mqtt::MqttOptions o;
    o.client_id = id;
    o.host = host;
    o.port = port;
    o.user_name = "console";
    o.password = "console-pw";
    o.tls = tls;
    return o;
  };
}

// Results here are not default-constructible, which a future needs: wrap them.
template <class T>
boost::asio::awaitable<std::optional<T>> wrapped(boost::asio::awaitable<T> work) {
  co_return co_await std::move(work);
}

// On a strand of its own, as the console runs a command.
template <class T>
std::future<std::optional<T>> start_on(Runtime& runtime, boost::asio::awaitable<T> work) {
  return boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()),
                               wrapped(std::move(work)), boost::asio::use_future);
}

template <class T>
T block_on(Runtime& runtime, boost::asio::awaitable<T> work,
           std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto future = start_on(runtime, std::move(work));
  if (future.wait_for(limit) != std::future_status::ready)
    throw std::runtime_error("coroutine did not finish in time");
  return std::move(*future.get());
}

}  // namespace corvane::auth::testing
