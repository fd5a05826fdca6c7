/*
 * Turns a day's byte stream into stored records inside one SQLite transaction. import_history_day
 * checks the day, opens a connection and begins the transaction; store_day pulls lines through
 * LineReader, decodes them, hands the records to intake_history_record, then marks the day and
 * commits. Lines that cannot be decoded are gathered in an InputRecovery and do not stop the loop.
 * A broken stream, a cancel or a failed store leaves before the commit, and the rollback then
 * discards the day's rows.
 */
#include "history/day_import.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "history/history_db.hpp"
#include "history/history_rules.hpp"
#include "history/input_recovery.hpp"
#include "history/raw_events.hpp"
#include "history/unicode_text.hpp"

namespace corvane::history {
namespace {

constexpr std::size_t k_read_buffer = 65536;

// Cuts the stream into lines, each with its LF; the line buffer is reused.
class LineReader {
 public:
  explicit LineReader(const DayReader& stream) : stream_(stream), buffer_(k_read_buffer) {}

  // True with a line, false at the end.
  Result<bool> next(std::string& line) {
    line.clear();
    // A line may span several reads: without an LF the rest of the buffer is appended and the next
    // chunk fetched. With chunks "ab" and "c\nd", the first call gives "abc\n" and the second
    // gives "d" once the stream answers 0.
    for (;;) {
      if (position_ < filled_) {
        const char* start = buffer_.data() + position_;
        const auto available = filled_ - position_;
        const void* lf = std::memchr(start, '\n', available);
        const std::size_t take =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1 : available;
        line.append(start, take);
        position_ += take;
        if (lf) return true;
      }
      // A last line without an LF still counts as a line. ended_ also keeps the stream from being
      // called again after its end.
      if (ended_) return !line.empty();
      auto read = stream_(std::span<char>(buffer_));
      if (!read) return Err(read.error());
      filled_ = *read;
      position_ = 0;
      if (filled_ == 0) ended_ = true;
    }
  }

 private:
  // Only a reference: the DayReader must outlive this object, as it does within store_day.
  const DayReader& stream_;
  std::vector<char> buffer_;
  std::size_t filled_ = 0;
  std::size_t position_ = 0;
  bool ended_ = false;
};

Result<std::int64_t> store_day(const HistoryDatabase& database, HistoryConnection& db,
                               std::string_view day, const DayReader& stream,
                               const std::atomic<bool>& cancel) {
  auto imported = history_day_imported(db, day);
  if (!imported) return Err(imported.error());
  if (*imported) return std::int64_t{0};

  InputRecovery recovery;
  LineReader lines(stream);
  std::string line;
  std::uint64_t number = 0;
  std::int64_t total = 0;
  for (;;) {
    if (auto canceled = import_canceled_error(cancel); !canceled) return Err(canceled.error());
    auto more = lines.next(line);
    // A cancel that makes the blocked stream fail also ends here, with this text instead of the
    // reader's own.
    if (!more) return Err(fmt::format("Interrupted {} history day {}", database.kind(), day));
    if (!*more) break;
    // Counted before any skip, so the numbers given to recovery match the file's lines, blank ones
    // included.
    ++number;
    if (!is_valid_utf8(line)) {
      recovery.skip(number, "invalid UTF-8 record", decode_utf8_lossy(line));
      continue;
    }
    // Padding is judged on the line as read. A line that normalizes to nothing is recorded only if
    // it held padding; a plain blank line passes silently.
    const bool padding = holds_padding(line);
    const auto normalized = normalize_record_line(line);
    if (normalized.empty()) {
      if (padding) recovery.skip(number, "padding without a record", line);
      continue;
    }
    auto value = parse_one_json_value(normalized);
    if (!value) {
      recovery.skip(number, "invalid JSON record", normalized);
      continue;
    }
    // Serves both shapes of a line, a single record or an array of them. The elements of an array
    // share one line number, and total grows by what each intake reports as stored.
    const auto take = [&](const nlohmann::json& record) -> Status {
      auto stored = intake_history_record(database, db, record, recovery, number, padding);
      if (!stored) return Err(stored.error());
      total += *stored;
      return {};
    };
    if (value->is_array()) {
      for (const auto& element : *value) {
        if (auto canceled = import_canceled_error(cancel); !canceled) return Err(canceled.error());
        if (auto taken = take(element); !taken) return Err(taken.error());
      }
    } else if (auto taken = take(*value); !taken) {
      return Err(taken.error());
    }
  }
  // The last look at the flag: a cancel set after this no longer stops the commit here.
  if (auto canceled = import_canceled_error(cancel); !canceled) return Err(canceled.error());
  if (auto recovered = recover_history_input(recovery, database.kind(), day); !recovered)
    return Err(recovered.error());
  if (auto marked = mark_day_imported(db, day); !marked) return Err(marked.error());
  if (auto committed = db.exec("COMMIT"); !committed) return Err(committed.error());
  return total;
}

}  // namespace

DayReader day_reader_from(std::string_view bytes) {
  // The offset is shared because std::function may be copied, and copies must go on from one
  // position. The bytes are only viewed, so they must outlive the reader. Ten bytes read through a
  // four-byte buffer come as 4, 4, 2 and then 0.
  auto offset = std::make_shared<std::size_t>(0);
  return [bytes, offset](std::span<char> buffer) -> Result<std::size_t> {
    const std::size_t n = std::min(buffer.size(), bytes.size() - *offset);
    std::memcpy(buffer.data(), bytes.data() + *offset, n);
    *offset += n;
    return n;
  };
}

Result<std::int64_t> import_history_day(const HistoryDatabase& database, std::string_view day,
                                        const DayReader& stream, const std::atomic<bool>& cancel) {
  if (auto checked = check_history_day(day); !checked) return Err(checked.error());
  auto db = open_history_connection(database);
  if (!db) return Err(db.error());
  // A deferred transaction takes no lock until its first statement, so a day that is already
  // marked needs only a read.
  if (auto begun = db->exec("BEGIN DEFERRED"); !begun) return Err(begun.error());
  // The result is held rather than returned at once, so that the rollback runs after a failure
  // too.
  auto total = store_day(database, *db, day, stream, cancel);
  roll_back_open_transaction(*db);  // nothing is left open after a commit
  return total;
}

}  // namespace corvane::history
