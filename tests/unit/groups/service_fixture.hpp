/*
 * Wires a GroupsService to members that the fixture keeps across runs: the temporary folder, the
 * credential store, the environment and the clock. Each `restart()` packs them into fresh options
 * and replaces the service, so what a new run sees is what reached the folder or those members.
 * References from `service()` or `store()` belong to one run and must be fetched again after a
 * restart.
 */
#pragma once
// A groups service over a temporary folder with a controlled clock and in-memory key
// protection; `restart()` builds a new service over the same folder, as a new run would.

#include <chrono>
#include <memory>

#include "fixtures.hpp"
#include "groups/groups_service.hpp"
#include "support/temp_dir.hpp"

namespace corvane::groups::testing {

struct TestClock {
  std::chrono::steady_clock::time_point steady{std::chrono::hours(1000)};
  // 2025-03-14 08:00:00 UTC; a backup named one second later carries 20250314080001, which tests
  // compare literally.
  std::chrono::system_clock::time_point utc =
      std::chrono::sys_days{std::chrono::year{2025} / 3 / 14} + std::chrono::hours(8);
  void advance(std::chrono::milliseconds d) {
    steady += d;
    utc += d;
  }
};

class ServiceFixture {
 public:
  explicit ServiceFixture(std::shared_ptr<const SecuredItems> items = nullptr,
                          FakeEnv env = default_env())
      : items_(std::move(items)), env_(std::move(env)) {
    restart();
  }

  static FakeEnv default_env() { return FakeEnv{{{"GROUPS_KEY", key_text(test_key())}}}; }
  static const crypto::SecureBytes& test_key() {
    // One random key per process, so a restarted service can open what the one before it sealed.
    static const crypto::SecureBytes key = random_key();
    return key;
  }

  // The service of a new run over the same folder, with the same keys and clock.
  void restart() {
    GroupsServiceOptions o;
    const auto folder = dir_.path() / "data";
    o.data_folder = [folder]() -> Result<std::filesystem::path> { return folder; };
    o.key_sources = sources_with(items_, store_, env_);
    // The lambdas read `clock_` through `this`, so `advance()` reaches a running service without a
    // restart.
    o.clock.steady = [this] { return clock_.steady; };
    o.clock.utc = [this] { return clock_.utc; };
    o.live = live_;
    service_ = std::make_shared<GroupsService>(std::move(o));
  }

  GroupsService& service() { return *service_; }
  std::shared_ptr<GroupsService> shared() { return service_; }
  GroupsStore& store() { return service_->store(); }
  TestClock& clock() { return clock_; }
  std::filesystem::path folder() const { return dir_.path() / "data"; }
  std::filesystem::path file() const { return folder() / "groups.groupsdb.enc"; }
  LiveConnectionHooks& live() { return live_; }
  GroupsKeySources& sources_template() { return sources_; }
  std::shared_ptr<MemoryCredentialStore> credential_store() { return store_; }
  void set_items(std::shared_ptr<const SecuredItems> items) { items_ = std::move(items); }
  void set_env(FakeEnv env) { env_ = std::move(env); }

 private:
  corvane::testing::TempDir dir_;
  std::shared_ptr<const SecuredItems> items_;
  FakeEnv env_;
  std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
  GroupsKeySources sources_;
  LiveConnectionHooks live_;
  TestClock clock_;
  // Declared last and so released first, while the clock its options point to still exists.
  std::shared_ptr<GroupsService> service_;
};

}  // namespace corvane::groups::testing
