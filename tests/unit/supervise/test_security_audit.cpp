// The security audit log: its lines are JSON that verifies with the key, whatever the
// message holds; its key and folder are the user's alone; rotation and the clean-up
// lose nothing they must keep.

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "supervise/security_audit.hpp"

namespace corvane::supervise::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::system_clock;

// Each test gets its own folder and a clock that moves only when the test changes `now_`, so file
// names and timestamps can be compared exactly.
class AuditLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("audit-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a killed run with the same process id may have left. The log folder itself is
    // not created here: opening the logger does that.
    fs::remove_all(dir_);
    folder_ = dir_ / "security_audit";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<SecurityAuditLogger> open() {
    // The clock reads `now_` at each call, so changing the member moves the time of a logger
    // already open. The logger must not outlive the fixture.
    return std::make_unique<SecurityAuditLogger>(folder_, [this] { return now_; });
  }
  std::vector<std::string> lines(const std::string& date) const {
    // A missing file reads as no lines, so callers check the count before they index.
    std::ifstream in(folder_ / ("security_audit_" + date + ".log"));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::string key() const {
    std::ifstream in(folder_ / ".audit_hmac.key", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Checks a line as a reader holding the key would.
  void expect_verifies(const std::string& line) const {
    const json record = json::parse(line);
    ASSERT_EQ(record.size(), 5u);
    std::vector<std::string> keys;
    for (const auto& [k, v] : record.items()) keys.push_back(k);
    const std::string k = key();
    const std::vector<std::uint8_t> bytes(k.begin(), k.end());
    // The signature covers the four other fields joined by bars, with type and message in escaped
    // form. Parsing has undone the escapes, so they are put back here: a parsed line feed has to
    // be escaped again or the result would differ.
    const std::string text = record["timestamp"].get<std::string>() + "|" +
                             record["severity"].get<std::string>() + "|" +
                             escape_audit_text(record["event_type"].get<std::string>()) + "|" +
                             escape_audit_text(record["message"].get<std::string>());
    EXPECT_EQ(record["hmac"], audit_record_hmac(bytes, text)) << line;
  }

  fs::path dir_;
  fs::path folder_;
  // 2026-03-01T23:59:58.5Z
  system_clock::time_point now_ =
      system_clock::time_point(std::chrono::milliseconds(1772409598500));
};

TEST_F(AuditLogTest, EveryLineIsJsonThatVerifiesWithTheKey) {
  auto log = open();
  ASSERT_FALSE(log->fallback());
  // The fourth message gives its length, 16, because it holds a NUL byte at which a plain literal
  // would end.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"OTG_DEVICE_CONNECTED", "OTG device CONNECTED at 127.0.0.1 - ok"},
      {"OTG_CONNECTION_ERROR", "say \"hi\"\nnext line"},
      {"OTG_CONNECTION_ERROR", R"(C:\path\with\backslashes)"},
      {"OTG_CONNECTION_ERROR", std::string("tab\tcr\rnul\0bell\x07", 16)},
      {"TYPE\"WITH\\QUOTE", "bad utf-8 \xff\xfe end"},
  };
  for (const auto& [type, message] : cases) log->audit(AuditSeverity::warn, type, message);
  const auto written = lines("2026-03-01");
  // Opening the log writes a record of its own first, so case i stands on line i + 1 and five
  // cases give six lines.
  ASSERT_EQ(written.size(), cases.size() + 1);
  EXPECT_EQ(json::parse(written[0])["event_type"], "AUDIT_INIT");
  EXPECT_EQ(json::parse(written[0])["severity"], "INFO");
  EXPECT_EQ(json::parse(written[0])["timestamp"], "2026-03-01T23:59:58.500+00:00");
  for (std::size_t i = 0; i < written.size(); ++i) expect_verifies(written[i]);
  // What the reader gets back is what the caller wrote.
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(json::parse(written[i + 1])["message"], cases[i].second);
  // The fifth message is not valid UTF-8 and cannot come back byte for byte through JSON, so only
  // its type is compared.
  EXPECT_EQ(json::parse(written[5])["event_type"], cases[4].first);
  // The plain cases keep the documented form: quote and line feed as \" and \n.
  EXPECT_NE(written[2].find(R"("message":"say \"hi\"\nnext line")"), std::string::npos);
  // The key order of a record.
  EXPECT_EQ(written[1].rfind(R"({"timestamp":)", 0), 0u);
  // Checked on the raw line, because the parsed object sorts its keys and would hide the written
  // order.
  EXPECT_LT(written[1].find("\"severity\""), written[1].find("\"event_type\""));
  EXPECT_LT(written[1].find("\"message\""), written[1].find("\"hmac\""));
}

TEST_F(AuditLogTest, KeyAndFolderAreTheUsersAloneAndAReusedKeySigns) {
  fs::create_directories(folder_);
  const std::string fixed(32, '\x5a');
  // Folder and key are made here with default permissions, so the modes checked below show that
  // opening the log tightens what already exists.
  std::ofstream(folder_ / ".audit_hmac.key", std::ios::binary) << fixed;
  open()->audit(AuditSeverity::crit, "OTG_TLS_VALIDATION_FAILED", "x");
  EXPECT_EQ(key(), fixed);
  for (const auto& line : lines("2026-03-01")) expect_verifies(line);
  struct stat info {};
  ASSERT_EQ(::stat(folder_.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder_ / ".audit_hmac.key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AuditLogTest, AKeyOfTheWrongLengthIsReplacedAndAnUnreadableOneMeansFallback) {
  // One byte short, one byte long, and an empty file.
  for (const std::size_t length : {std::size_t{31}, std::size_t{33}, std::size_t{0}}) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    std::ofstream(folder_ / ".audit_hmac.key", std::ios::binary) << std::string(length, 'k');
    auto log = open();
    EXPECT_FALSE(log->fallback());
    EXPECT_EQ(key().size(), 32u) << length;
    // A 33-byte key cut down to 32 would pass the length check but equal this string, so the key
    // must really be new.
    EXPECT_NE(key(), std::string(32, 'k'));
  }
  fs::remove_all(folder_);
  // A directory in the key's place cannot be read as a file even by root, whom permission bits
  // would not stop.
  fs::create_directories(folder_ / ".audit_hmac.key");  // exists, cannot be read
  auto log = open();
  EXPECT_TRUE(log->fallback());
  log->audit(AuditSeverity::info, "OTG_MONITOR_STOPPED", "stopped");
  log->cleanup();  // does nothing in fallback mode
  // The fallback leaves the obstacle where it was instead of replacing it.
  EXPECT_TRUE(fs::is_directory(folder_ / ".audit_hmac.key"));
}

TEST_F(AuditLogTest, RotationMovesALargeFileAsideWithoutOverwritingAndMidnightOpensANewDay) {
  auto log = open();
  const fs::path day = folder_ / "security_audit_2026-03-01.log";
  // Exactly at the limit: goes on receiving records.
  fs::resize_file(day, k_audit_rotate_bytes);
  log->audit(AuditSeverity::info, "A", "at the limit");
  // The file grew, so the record was appended: rotation needs a size above the limit, not equal to
  // it.
  EXPECT_GT(fs::file_size(day), k_audit_rotate_bytes);
  // Past it: the next record moves the file aside first; twice within one second
  // keeps both moved files.
  log->audit(AuditSeverity::info, "B", "after the limit");
  // B was the record that moved the first file aside and began a new one. Growing that one past
  // the limit makes C move it too, with the clock still on the same second.
  fs::resize_file(day, k_audit_rotate_bytes + 1);
  log->audit(AuditSeverity::info, "C", "again");
  std::vector<std::string> rotated;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    const std::string name = entry.path().filename().string();
    // Only the shared start is matched, since the two names must differ somewhere after the time
    // stamp.
    if (name.starts_with("security_audit_2026-03-01_20260301_235958")) rotated.push_back(name);
  }
  EXPECT_EQ(rotated.size(), 2u);
  const auto fresh = lines("2026-03-01");
  // C stands alone: a file begun by rotation gets no opening record.
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(json::parse(fresh[0])["event_type"], "C");

  // From 23:59:58.5 to 00:00:00.5 on 2 March; the logger stays open across the change.
  now_ += std::chrono::seconds(2);  // past midnight UTC
  log->audit(AuditSeverity::info, "D", "new day");
  const auto next = lines("2026-03-02");
  ASSERT_EQ(next.size(), 1u);
  expect_verifies(next[0]);
}

TEST_F(AuditLogTest, CleanUpRemovesOnlyLogFilesOlderThanAYearAndKeepsTheKey) {
  auto log = open();
  const auto cutoff = now_ - k_audit_retention;
  const auto file_time = [](system_clock::time_point t) {
    // File times use a clock whose epoch may differ from the system clock's, so the value is
    // converted.
    return std::chrono::file_clock::from_sys(t);
  };
  const auto make = [&](const std::string& name, system_clock::time_point written) {
    // The temporary stream closes at the end of this statement. A later flush would overwrite the
    // time set on the next line.
    std::ofstream(folder_ / name) << "x\n";
    fs::last_write_time(folder_ / name, file_time(written));
  };
  // Exactly at the cutoff is kept; the next file, one second older, is removed.
  make("security_audit_2025-03-01.log", cutoff);
  make("security_audit_2025-02-28.log", cutoff - std::chrono::seconds(1));
  // This file and the key are both past the cutoff, so age alone must not be enough for removal.
  make("notes.txt", cutoff - std::chrono::hours(24));
  fs::last_write_time(folder_ / ".audit_hmac.key", file_time(cutoff - std::chrono::hours(48)));
  log->cleanup();
  EXPECT_TRUE(fs::exists(folder_ / "security_audit_2025-03-01.log"));
  EXPECT_FALSE(fs::exists(folder_ / "security_audit_2025-02-28.log"));
  EXPECT_TRUE(fs::exists(folder_ / "notes.txt"));
  EXPECT_TRUE(fs::exists(folder_ / ".audit_hmac.key"));
  EXPECT_TRUE(fs::exists(folder_ / "security_audit_2026-03-01.log"));
}

}  // namespace
}  // namespace corvane::supervise::testing
