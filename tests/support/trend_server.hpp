#pragma once
// A simulated trend server (tests/peers/trend_server.py) for one test: HTTPS on a loopback
// address of this test process with a certificate of the run's test CA, serving the files a
// test writes into its data folder.
//
//   TempDir dir;
//   TrendServerPeer server(dir.path(), test_ip(74, 1));
//   server.put_json("catalog.json", {{"days", json::array()}});
//   server.put_file("files/2024-01-02/7/00.bin", chunk_bytes);
//   server.command("fail /trendlogs/summary 404");
//   auto seen = server.requests();       // what the console asked, oldest first

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/peers.hpp"

namespace corvane::testing {

class TrendServerPeer {
 public:
  // `named_ip`, when given: the address the server's certificate names instead of its own.
  TrendServerPeer(const std::filesystem::path& dir, std::string ip, bool plain = false,
                  const std::string& named_ip = {})
      : ip_(std::move(ip)),
        certs_(generate_certs(
            dir / "trend-certs", {ip_},
            named_ip.empty() ? std::vector<std::pair<std::string, std::string>>{}
                             : std::vector<std::pair<std::string, std::string>>{{ip_, named_ip}})),
        data_(dir / "trend-data"),
        record_(dir / "trend-requests.jsonl"),
        process_(arguments(plain)) {
    auto ready = process_.wait_ready("trend server");
    // "ready IP PORT"
    port_ = std::stoi(ready.substr(ready.rfind(' ') + 1));
  }

  const std::string& ip() const { return ip_; }
  int port() const { return port_; }
  const TestCerts& certs() const { return certs_; }
  std::string ca_pem() const { return read_file(certs_.ca()); }
  std::string foreign_ca_pem() const { return read_file(certs_.foreign_ca()); }
  std::string base_url(const std::string& scheme = "https") const {
    return scheme + "://" + ip_ + ":" + std::to_string(port_);
  }
  const std::filesystem::path& data() const { return data_; }

  void put_file(const std::string& relative, const std::vector<std::uint8_t>& bytes) const {
    auto path = data_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  void put_text(const std::string& relative, const std::string& text) const {
    put_file(relative, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  void put_json(const std::string& relative, const nlohmann::ordered_json& value) const {
    put_text(relative, value.dump());
  }

  // One command of the peer's standard input; waits for its "ok".
  void command(const std::string& line) {
    process_.send_line(line);
    if (!process_.wait_line("ok")) throw std::runtime_error("trend server ignored: " + line);
  }

  // The requests so far: {"method", "path", "authorization"} each.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> seen;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) seen.push_back(nlohmann::json::parse(line));
    }
    return seen;
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r["path"].get<std::string>());
    return out;
  }

 private:
  std::vector<std::string> arguments(bool plain) const {
    auto argv = python_peer("trend_server.py");
    argv.insert(argv.end(), {"--certs", certs_.dir.string(), "--ip", ip_, "--data", data_.string(),
                             "--record", record_.string()});
    if (plain) argv.emplace_back("--plain");
    std::filesystem::create_directories(data_);
    return argv;
  }

  std::string ip_;
  TestCerts certs_;
  std::filesystem::path data_;
  std::filesystem::path record_;
  int port_ = 0;
  PeerProcess process_;
};

}  // namespace corvane::testing
