// What a device command costs at 1,000 and 10,000 saved devices, beside the floor: the
// least work any save of that text must do, nothing but the same sealing (into a buffer
// kept from the round before, as the store keeps its own) and one synced write of it in
// place, over a file already of about its size. A run alternates the two (`add_device`
// through the groups service with all its guarantees: serialising, backup, rename, folder
// sync; then the floor on the text the command saved) and compares their medians. Prints,
// per size, both times, and then "ratio <floor time over ours>" for the size where we
// fare worse.
//
//   bench_groups_save [rounds]     (default 15; in a fresh folder under $TMPDIR)

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "groups/commands.hpp"
#include "groups/envelope.hpp"
#include "groups/groups_service.hpp"
#include "groups_support.hpp"
#include "records/record.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench_groups_save: %s\n", why.c_str());
  std::exit(1);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The floor's file, open for the whole run, and the buffer it seals into.
class Floor {
 public:
  explicit Floor(const std::filesystem::path& file)
      : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {
    if (fd_ < 0) die("cannot open the floor's file");
  }
  Floor(const Floor&) = delete;
  Floor& operator=(const Floor&) = delete;
  ~Floor() { ::close(fd_); }

  // Seals the text and writes it once over the file's start, synced.
  double seconds(const groups::KeyCell& key, const std::string& text) {
    const auto start = Clock::now();
    if (auto st = groups::encrypt_groups_data_into(key, text, sealed_); !st) die(st.error());
    std::size_t done = 0;
    while (done < sealed_.size()) {
      const ssize_t n =
          ::pwrite(fd_, sealed_.data() + done, sealed_.size() - done, static_cast<off_t>(done));
      if (n <= 0) die("floor write failed");
      done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd_) != 0) die("floor sync failed");
    return seconds_since(start);
  }

 private:
  int fd_;
  std::string sealed_;
};

struct Figures {
  double ours;
  double floor;
};

Figures run(std::size_t devices, int rounds) {
  corvane::testing::TempDir dir;
  const auto shared_service = bench::groups_service_in(dir.path() / "data");
  groups::GroupsService& service = *shared_service;
  if (auto st = service.store().save_groups_file(bench::sample_groups(devices)); !st)
    die(st.error());

  std::vector<double> ours;
  std::vector<double> floors;
  Floor floor(dir.path() / "floor.enc");
  // Once beforehand, so that the floor writes over a file of about its size, as a save
  // writes over the backup it retired.
  if (auto text = service.store().load_groups_file()) {
    (void)floor.seconds(service.keys().current(), *text);
  }
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    auto added =
        groups::add_device(service, {"group-" + std::to_string(i % 20), "New " + std::to_string(i),
                                     "10.200.0.1", std::nullopt, std::nullopt});
    ours.push_back(seconds_since(start));
    if (!added) die(added.error());
    // The floor seals the very text the command saved.
    auto text = service.store().load_groups_file();
    if (!text) die(text.error());
    floors.push_back(floor.seconds(service.keys().current(), *text));
  }
  return {median(ours), median(floors)};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
  double worst = 1e9;
  for (std::size_t devices : {std::size_t{1000}, std::size_t{10000}}) {
    const Figures f = run(devices, rounds);
    const double ratio = f.floor / f.ours;
    std::printf("%zu devices: add_device %.2f ms, floor %.2f ms, ratio %.2f\n", devices,
                f.ours * 1e3, f.floor * 1e3, ratio);
    worst = std::min(worst, ratio);
  }
  std::printf("ratio %.2f\n", worst);
  return 0;
}
