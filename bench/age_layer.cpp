// The passphrase age layer of native packages beside the `age` CLI on the same 256 MiB:
// - decrypt: both open the file we wrote at the package's work factor (2^16);
// - encrypt: `age -p` always derives at its own work factor (2^18, read back from its
//   header), so ours is timed at that factor for the ratio, and at 2^16 for reference.
// The CLI reads the passphrase from a terminal: it runs on a pseudo-terminal that types it
// at each prompt, and is timed from fork to exit. Rounds alternate the two; medians count.
// Prints "ratio <CLI time over ours>" for encryption, then for decryption.
//
//   bench_age_layer [rounds] [MiB]     (default 5 rounds of 256 MiB; files under $TMPDIR)

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "native/protected_age.hpp"
#include "native/protected_stream.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::native;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr const char* k_passphrase = "bench passphrase for the age layer";

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench_age_layer: %s\n", why.c_str());
  std::exit(1);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

class FileSource : public ByteSource {
 public:
  explicit FileSource(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) die("cannot open " + path.string());
  }
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  Result<std::size_t> read(crypto::MutableByteView buffer) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Err(std::string(std::strerror(errno)));
      return static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
};

int create_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) die("cannot create " + path.string());
  return fd;
}

void write_plaintext(const fs::path& path, std::size_t size) {
  const int fd = create_file(path);
  FileSink sink(fd);
  std::vector<std::uint8_t> block(1 << 20);
  std::uint64_t state = 0x9E3779B97F4A7C15;
  for (std::size_t done = 0; done < size; done += block.size()) {
    for (std::size_t i = 0; i < block.size(); i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      std::memcpy(block.data() + i, &state, 8);
    }
    const std::size_t n = std::min(block.size(), size - done);
    if (!sink.write(crypto::ByteView(block.data(), n))) die("cannot write the plaintext");
  }
  ::close(fd);
}

// Reads and writes in the package's chunk size, as the export and import paths do.
double ours_encrypt(const fs::path& in, const fs::path& out, int log_n) {
  const auto start = Clock::now();
  auto encryptor = AgeEncryptor::with_passphrase(k_passphrase, log_n);
  if (!encryptor) die(encryptor.error());
  const int fd = create_file(out);
  FileSink sink(fd);
  auto stream = encryptor->begin(sink);
  if (!stream) die(stream.error());
  FileSource source(in);
  crypto::SecureBytes buffer(k_age_chunk_size);
  for (;;) {
    auto got = source.read(buffer.mutable_view());
    if (!got) die(got.error());
    if (*got == 0) break;
    if (auto st = (*stream)->write(buffer.view().first(*got)); !st) die(st.error());
  }
  if (auto st = (*stream)->finish(); !st) die(st.error());
  ::close(fd);
  return seconds_since(start);
}

double ours_decrypt(const fs::path& in, const fs::path& out) {
  const auto start = Clock::now();
  FileSource source(in);
  auto header = read_age_header(source);
  if (!header) die(header.error());
  auto plain = open_age_scrypt(std::move(*header), k_passphrase, 20);
  if (!plain) die(plain.error().text);
  const int fd = create_file(out);
  FileSink sink(fd);
  crypto::SecureBytes buffer(k_age_chunk_size);
  for (;;) {
    auto got = (*plain)->read(buffer.mutable_view());
    if (!got) die(got.error());
    if (*got == 0) break;
    if (!sink.write(buffer.view().first(*got))) die("cannot write the decrypted file");
  }
  ::close(fd);
  return seconds_since(start);
}

// Runs `age` on a pseudo-terminal, typing the passphrase at each of its prompts.
double cli(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  std::string program = "age";
  argv.push_back(program.data());
  std::vector<std::string> copies = arguments;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) die("forkpty failed");
  if (pid == 0) {
    ::execvp("age", argv.data());
    ::_exit(127);
  }
  std::string seen;
  std::size_t answered = 0;
  char block[1024];
  for (;;) {
    const ssize_t n = ::read(master, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the child has closed the terminal
    seen.append(block, static_cast<std::size_t>(n));
    std::size_t prompts = 0;
    for (std::size_t at = seen.find("passphrase"); at != std::string::npos;
         at = seen.find("passphrase", at + 1))
      ++prompts;
    for (; answered < prompts; ++answered) {
      const std::string line = std::string(k_passphrase) + "\n";
      if (::write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        die("cannot type the passphrase");
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double seconds = seconds_since(start);
  ::close(master);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    die("age failed (is the age CLI installed?): " + seen);
  return seconds;
}

int header_work_factor(const fs::path& file) {
  FileSource source(file);
  auto header = read_age_header(source);
  if (!header || header->stanzas.size() != 1 || header->stanzas[0].args.size() != 2)
    die("the CLI's file has no scrypt stanza");
  return std::atoi(header->stanzas[0].args[1].c_str());
}

bool same_contents(const fs::path& a, const fs::path& b) {
  FileSource x(a), y(b);
  std::vector<std::uint8_t> p(1 << 20), q(1 << 20);
  for (;;) {
    auto m = x.read(p);
    auto n = y.read(q);
    if (!m || !n || *m != *n) return false;
    if (*m == 0) return true;
    if (std::memcmp(p.data(), q.data(), *m) != 0) return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::size_t mib = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 256;
  testing::TempDir dir;
  const auto plain = dir / "plain.bin";
  write_plaintext(plain, mib << 20);

  // The CLI's own factor first, so ours can be timed at the same one.
  (void)cli({"-p", "-o", (dir / "probe.age").string(), plain.string()});
  const int cli_log_n = header_work_factor(dir / "probe.age");

  // Each timed run writes a new file: truncating the last round's 256 MiB would add the
  // file system's work of freeing it to whichever side came second.
  auto fresh = [&dir](const char* name) {
    fs::remove(dir / name);
    return dir / name;
  };
  std::vector<double> enc_ours, enc_ours_package, enc_cli, dec_ours, dec_cli;
  for (int round = 0; round < rounds; ++round) {
    enc_ours.push_back(ours_encrypt(plain, fresh("ours-cli-factor.age"), cli_log_n));
    enc_cli.push_back(cli({"-p", "-o", fresh("theirs.age").string(), plain.string()}));
    enc_ours_package.push_back(ours_encrypt(plain, fresh("ours.age"), k_native_work_factor));
    dec_ours.push_back(ours_decrypt(dir / "ours.age", fresh("ours.out")));
    dec_cli.push_back(cli({"-d", "-o", fresh("theirs.out").string(), (dir / "ours.age").string()}));
  }
  if (!same_contents(plain, dir / "ours.out") || !same_contents(plain, dir / "theirs.out"))
    die("a decrypted file differs from the plaintext");
  (void)ours_decrypt(dir / "theirs.age", dir / "ours.out");
  if (!same_contents(plain, dir / "ours.out")) die("the CLI's file decrypts differently");

  const double eo = median(enc_ours), ep = median(enc_ours_package), ec = median(enc_cli);
  const double d_o = median(dec_ours), dc = median(dec_cli);
  std::printf("%zu MiB, median of %d rounds\n", mib, rounds);
  std::printf("encrypt: ours %.3f s at 2^%d (%.3f s at the package's 2^%d), age -p %.3f s\n", eo,
              cli_log_n, ep, k_native_work_factor, ec);
  std::printf("decrypt at 2^%d: ours %.3f s, age -d %.3f s\n", k_native_work_factor, d_o, dc);
  std::printf("encrypt, age CLI over ours (goal at least 1.0)\nratio %.2f\n", ec / eo);
  std::printf("decrypt, age CLI over ours (goal at least 1.0)\nratio %.2f\n", dc / d_o);
  return 0;
}
