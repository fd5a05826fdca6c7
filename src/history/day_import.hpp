#pragma once
// The import of one day file of a unit's alarm or audit log: its lines decoded into
// records and stored once, in one transaction together with the day's imported_days row.
// A day is wholly present or wholly absent.

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "core/result.hpp"
#include "history/history_state.hpp"

namespace corvane::history {

// Reads the next bytes of a day file into the buffer: the number read, 0 at the end, or
// the reason the stream broke. May block.
using DayReader = std::function<Result<std::size_t>(std::span<char>)>;

// A reader over bytes in memory.
DayReader day_reader_from(std::string_view bytes);

// Stores the day's records and marks the day; answers the raw events newly stored, or 0
// when the day was recorded before (the stream is then not read). Blocking.
Result<std::int64_t> import_history_day(const HistoryDatabase& database, std::string_view day,
                                        const DayReader& stream, const std::atomic<bool>& cancel);

}  // namespace corvane::history
