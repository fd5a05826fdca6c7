/*
 * Turns the broker's login and certificate items into the client options of one connection.
 * build_mqtt_options takes the mutex, fetches the login first and the TLS context second, and
 * fills the options only when it has both. The login is kept for the object's life, the context
 * until the stamp of its files changes. process_broker_material builds the shared instance from an
 * installed reader or, without one, from the connection settings, so install_process_item_reader
 * has to run before it.
 */
#include "sessions/broker_options.hpp"

#include <cstdio>

#include <fmt/format.h>

#include <boost/asio/ip/address.hpp>

#include "core/crypto/secure_bytes.hpp"
#include "platform/whole_file.hpp"

namespace corvane::sessions {
namespace {

// Wipes a copied secret when it goes out of scope.
struct WipeOnExit {
  std::string& text;
  // Holds a reference, so it must be declared after the string it wipes: locals are destroyed in
  // reverse order, and the string then still exists.
  ~WipeOnExit() { crypto::secure_wipe(text.data(), text.size()); }
};

bool is_ip_address(const std::string& host) {
  boost::system::error_code error;
  (void)boost::asio::ip::make_address(host, error);
  return !error;
}

}  // namespace

// Each copy of a login wipes its own password. The struct declares copying but no move, so
// std::move on a login copies it, and the source keeps its password until this runs.
MqttLogin::~MqttLogin() { crypto::secure_wipe(password.data(), password.size()); }

MqttItemReader settings_item_reader(const platform::ConnectionSettings& settings) {
  return [&settings](MqttItem item) -> Result<std::string> {
    switch (item) {
      case MqttItem::username:
        if (!settings.broker_username) return Err(std::string("Broker user name is not set"));
        return *settings.broker_username;
      case MqttItem::password:
        if (!settings.broker_password) return Err(std::string("Broker password is not set"));
        return *settings.broker_password;
      default: break;
    }
    // Each of the three PEM items loads the whole set and hands out one text, so a TLS build
    // through this reader loads the set three times.
    auto files = platform::load_certificate_files(settings);
    if (!files) return Err(files.error());
    if (item == MqttItem::ca_certificate) return std::move(files->ca_pem);
    if (item == MqttItem::client_certificate) return std::move(files->client_cert_pem);
    return std::string(files->client_key_pem);  // the loaded copy wipes itself
  };
}

MaterialStamp settings_material_stamp(const platform::ConnectionSettings& settings) {
  return [&settings] {
    return file_status_stamp(
        {settings.ca_file, settings.client_cert_file, settings.client_key_file});
  };
}

// Every file adds one part ending in a semicolon: an unset first path and an absent second file
// begin the stamp with "none;missing;". A file that appears or vanishes therefore changes the text
// too.
std::string file_status_stamp(std::initializer_list<std::optional<std::filesystem::path>> files) {
  std::string stamp;
  for (const auto& file : files) {
    if (!file) {
      stamp += "none;";
      continue;
    }
    const auto identity = platform::file_identity(*file);
    if (!identity) {
      stamp += "missing;";
      continue;
    }
    stamp += fmt::format("{}:{}:{}:{}:{};", identity->device, identity->inode, identity->size,
                         identity->modified_ns, identity->changed_ns);
  }
  return stamp;
}

Result<MqttLogin> read_embedded_mqtt_login(const MqttItemReader& read) {
  auto username = read(MqttItem::username);
  if (!username) return Err(username.error());
  auto password = read(MqttItem::password);
  if (!password) return Err(password.error());
  // Set before the checks, so that the early returns wipe the password as well; the login returned
  // at the end gets a copy.
  WipeOnExit wipe{*password};
  if (auto bad = platform::utf8_error(*username)) {
    return Err("Invalid UTF-8 in embedded username: " + *bad);
  }
  if (auto bad = platform::utf8_error(*password)) {
    return Err("Invalid UTF-8 in embedded password: " + *bad);
  }
  return MqttLogin(std::move(*username), *password);
}

Result<mqtt::MqttTlsMaterial> load_mqtt_tls_material(const MqttItemReader& read) {
  auto ca = read(MqttItem::ca_certificate);
  if (!ca) return Err(ca.error());
  auto cert = read(MqttItem::client_certificate);
  if (!cert) return Err(cert.error());
  auto key = read(MqttItem::client_key);
  if (!key) return Err(key.error());
  WipeOnExit wipe{*key};
  return mqtt::parse_tls_material(*ca, *cert, *key);
}

const std::optional<MqttLogin>& BrokerMaterial::login() {
  if (!login_read_) {
    // Set before the read, so a failure counts too: the login stays empty, the reason is printed
    // once, and later calls do not open the items again. The caller holds mutex_.
    login_read_ = true;
    ++login_reads_;
    auto login = read_embedded_mqtt_login(read_);
    if (login) {
      login_.emplace(std::move(*login));
    } else {
      std::fprintf(stderr, "[CONFIG] Failed to load embedded MQTT credentials: %s\n",
                   login.error().c_str());
      std::fprintf(stderr, "[CONFIG] MQTT connections will fail until the credentials are set\n");
    }
  }
  return login_;
}

Result<std::shared_ptr<boost::asio::ssl::context>> BrokerMaterial::tls() {
  // Taken before the items are read: a file replaced during the build gives a different stamp at
  // the next call, and the context is built again. Without a stamp function the text stays empty,
  // equal to the initial tls_stamp_, so the !tls_ test is what starts the first build.
  std::string stamp = stamp_ ? stamp_() : std::string();
  if (!tls_ || stamp != tls_stamp_) {
    tls_stamp_ = std::move(stamp);
    ++tls_builds_;
    auto material = load_mqtt_tls_material(read_);
    if (!material) {
      // A failure is kept under the stamp just like a context: while the stamp holds, calls return
      // this text without reading the items.
      tls_.emplace(Err("Failed to load required TLS certificates: " + material.error()));
    } else {
      tls_.emplace(mqtt::make_tls_context(*material));
    }
  }
  return *tls_;
}

Result<mqtt::MqttOptions> BrokerMaterial::build_mqtt_options(const std::string& client_id,
                                                             std::string host, std::uint16_t port) {
  // Held for the whole build, because login() and tls() change members without locking; threads
  // connecting at the same time wait and reuse the first one's work.
  std::lock_guard lock(mutex_);
  const auto& credentials = login();
  if (!credentials || credentials->username.empty() || credentials->password.empty()) {
    return Err(std::string(k_broker_credentials_required));
  }
  auto context = tls();
  if (!context) return Err(context.error());
  mqtt::MqttOptions options;
  options.client_id = client_id;
  // Units are reached by address and their certificates are checked on the chain alone;
  // a DNS name must also match the certificate.
  options.verify_server_name = !is_ip_address(host);
  options.host = std::move(host);
  options.port = port;
  options.keep_alive = std::chrono::seconds(20);
  options.clean_session = true;
  options.max_incoming_packet_size = 4'194'304;
  options.max_outgoing_packet_size = 4'194'304;
  options.user_name = credentials->username;
  options.password = credentials->password;
  options.tls = *context;
  return options;
}

int BrokerMaterial::login_reads() const {
  std::lock_guard lock(mutex_);
  return login_reads_;
}

int BrokerMaterial::tls_builds() const {
  std::lock_guard lock(mutex_);
  return tls_builds_;
}

namespace {

std::mutex& reader_mutex() {
  static std::mutex mutex;
  return mutex;
}

struct InstalledSource {
  MqttItemReader read;
  MaterialStamp stamp;
};
InstalledSource& installed_source() {
  static InstalledSource source;
  return source;
}

}  // namespace

void install_process_item_reader(MqttItemReader reader, MaterialStamp stamp) {
  std::lock_guard lock(reader_mutex());
  installed_source() = {std::move(reader), std::move(stamp)};
}

BrokerMaterial& process_broker_material() {
  // The initializer runs once, even when threads arrive together. BrokerMaterial cannot be copied;
  // the returned temporary is built straight into the static.
  static BrokerMaterial material = [] {
    std::lock_guard lock(reader_mutex());
    InstalledSource source = installed_source();
    if (!source.read) {
      const auto& settings = platform::connection_settings();
      source = {settings_item_reader(settings), settings_material_stamp(settings)};
    }
    return BrokerMaterial(std::move(source.read), std::move(source.stamp));
  }();
  return material;
}

}  // namespace corvane::sessions
