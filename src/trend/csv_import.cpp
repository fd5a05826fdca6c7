#include "trend/csv_import.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_set>

#include "trend/csv_batches.hpp"
#include "trend/csv_reader.hpp"
#include "trend/csv_timestamp.hpp"

namespace corvane::trend {
namespace {

constexpr std::string_view k_source_timestamp = "__corvane_source_timestamp";
constexpr std::string_view k_ignored_prefix = "__corvane_ignored_column_";

// SQLite compares column names without regard to ASCII letter case, so two headers that
// differ only in case would be one column to it.
std::string fold_ascii(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

bool is_null_word(std::string_view cell) {
  static constexpr std::array<std::string_view, 11> k_words = {
      "na",   "n/a",  "nan",      "null",      "none",      "inf",
      "+inf", "-inf", "infinity", "+infinity", "-infinity",
  };
  if (cell.size() > 9) return false;
  char folded[9];
  for (std::size_t i = 0; i < cell.size(); ++i) {
    const char c = cell[i];
    folded[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view word(folded, cell.size());
  for (auto candidate : k_words) {
    if (word == candidate) return true;
  }
  return false;
}

bool is_decimal_number(std::string_view text) {
  // Optional sign, digits with an optional point, optional exponent; nothing else.
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == text.size();
}

// The value of a plain decimal ("-12.5", "0.001", "42", ".5"), or none for any other
// form. Its digits make an integer below 2^53 and its fraction has at most 22 digits, so
// integer and power of ten are exact doubles and one division rounds the quotient as a
// full decimal reading would.
std::optional<double> plain_decimal(std::string_view cell) {
  static constexpr double k_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr std::uint64_t k_exact_below = std::uint64_t{1} << 53;
  const char* p = cell.data();
  const char* const end = p + cell.size();
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  std::uint64_t digits = 0;
  std::size_t count = 0;
  std::size_t fraction = 0;
  bool point = false;
  for (; p != end; ++p) {
    if (*p >= '0' && *p <= '9') {
      // 18 digits cannot overflow; the bound below is checked once at the end.
      if (++count > 18) return std::nullopt;
      digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
      fraction += point ? 1 : 0;
    } else if (*p == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (count == 0 || digits >= k_exact_below || fraction >= std::size(k_powers_of_ten))
    return std::nullopt;
  const double value = static_cast<double>(digits) / k_powers_of_ten[fraction];
  return negative ? -value : value;
}

constexpr std::string_view k_insert_file =
    "INSERT INTO imported_files (filename, file_size, row_count, column_count, table_name, "
    "timestamp_column) VALUES (?1, ?2, 0, ?3, '', ?4)";
constexpr std::string_view k_update_file =
    "UPDATE imported_files SET table_name = ?1, row_count = ?2, invalid_timestamp_rows = ?3, "
    "null_value_count = ?4 WHERE id = ?5";

StoreResult<> bind_and_run(Statement& statement, std::span<const SqlValue> values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (auto bound = statement.bind_value(static_cast<int>(i) + 1, values[i]); !bound)
      return store_failure(std::move(bound).error());
  }
  if (auto ran = statement.run(); !ran) return store_failure(std::move(ran).error());
  return {};
}

}  // namespace

StoreResult<CsvColumnPlan> plan_csv_columns(std::span<const std::string> headers) {
  if (headers.size() < 2)
    return Err(
        invalid_input_error("CSV must contain a timestamp column and at least one data column"));
  CsvColumnPlan plan;
  std::unordered_set<std::string> taken = {fold_ascii(k_timestamp_column),
                                           fold_ascii(k_timestamp_ms_column)};
  plan.entries.push_back({std::string(k_source_timestamp), CsvColumnPlan::Role::timestamp});
  for (std::size_t i = 1; i < headers.size(); ++i) {
    const std::string_view base = trim_ascii(headers[i]);
    if (base.empty()) {
      plan.entries.push_back(
          {std::string(k_ignored_prefix) + std::to_string(i), CsvColumnPlan::Role::ignored});
      continue;
    }
    std::string name(base);
    for (int counter = 2; taken.contains(fold_ascii(name)); ++counter)
      name = std::string(base) + " (" + std::to_string(counter) + ")";
    taken.insert(fold_ascii(name));
    plan.entries.push_back({name, CsvColumnPlan::Role::data});
    plan.data_columns.push_back(std::move(name));
  }
  if (plan.data_columns.empty())
    return Err(invalid_input_error("CSV must contain at least one named data column"));
  return plan;
}

std::optional<double> type_csv_cell(std::string_view cell) {
  cell = trim_ascii(cell);
  if (cell.empty()) return std::nullopt;
  if (auto value = plain_decimal(cell)) return value;
  // Most cells are plain numbers: a whole-text read of one is the answer. (What the reader
  // accepts beyond the decimal form, "inf" and "nan", is not finite and so NULL anyway.)
  if ((cell.front() >= '0' && cell.front() <= '9') || cell.front() == '-' || cell.front() == '.') {
    double value = 0;
    const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
    if (error == std::errc() && end == cell.data() + cell.size())
      return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
  }
  if (is_null_word(cell) || !is_decimal_number(cell)) return std::nullopt;
  std::string_view digits = cell;
  if (digits.front() == '+') digits.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Too large is not finite; too small reads as the nearest value (zero or subnormal).
    value = std::strtod(std::string(digits).c_str(), nullptr);
  } else if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

Result<CsvFilePreview, CsvPreviewError> preview_csv_file(const std::filesystem::path& path) {
  auto reader = CsvReader::open(path);
  if (!reader) return Err(CsvPreviewError{CsvPreviewError::Step::open, std::move(reader).error()});
  CsvFilePreview preview;
  CsvRecord record;
  const auto refused = [](std::string message) {
    return Err(CsvPreviewError{CsvPreviewError::Step::header, std::move(message)});
  };
  reader->limit_records({k_max_header_fields, k_max_column_name_bytes});
  auto header = reader->next(record);
  if (!header) return refused(std::move(header).error());
  if (!*header) return preview;
  if (record.cut() == CsvRecord::Cut::fields)
    return refused("CSV header has more than " + std::to_string(k_max_header_fields) + " fields");
  if (record.cut() == CsvRecord::Cut::field_bytes)
    return refused("CSV header field " + std::to_string(record.size()) + " is longer than " +
                   std::to_string(k_max_column_name_bytes) + " bytes");
  preview.headers = record.to_strings();
  reader->limit_records({});
  reader->keep_fields(1);  // the sample is a first field
  for (;;) {
    auto more = reader->next(record);
    if (!more) {
      if (reader->read_failed()) break;  // the import reports it when it reads the file
      continue;                          // an unreadable record is passed over
    }
    if (!*more) break;
    if (!record.empty() && !trim_ascii(record.field(0)).empty()) {
      preview.timestamp_sample = std::string(trim_ascii(record.field(0)));
      break;
    }
  }
  return preview;
}

StoreResult<CsvTableImport> import_csv_table(TrendLogStore& store,
                                             const std::filesystem::path& path,
                                             std::string_view file_name, std::uint64_t file_size,
                                             std::span<const std::string> headers,
                                             std::optional<std::string_view> timestamp_sample) {
  auto planned = plan_csv_columns(headers);
  if (!planned) return Err(std::move(planned).error());
  const CsvColumnPlan& plan = *planned;

  auto reader = CsvReader::open(path);
  if (!reader) return Err(invalid_input_error(std::move(reader).error()));
  {
    // The header again, read over: the plan holds its names.
    CsvRecord record;
    reader->keep_fields(0);
    if (auto header = reader->next(record); !header)
      return Err(invalid_input_error(std::move(header).error()));
  }

  Database& db = store.connection();
  auto transaction = Transaction::begin(db, TransactionKind::immediate);
  if (!transaction) return store_failure(std::move(transaction).error());

  const std::int64_t data_count = static_cast<std::int64_t>(plan.data_columns.size());
  {
    auto insert_file = store.prepare_cached(k_insert_file);
    if (!insert_file) return Err(std::move(insert_file).error());
    const SqlValue values[] = {std::string(file_name), static_cast<std::int64_t>(file_size),
                               data_count, std::string(k_timestamp_column)};
    if (auto inserted = bind_and_run(**insert_file, values); !inserted)
      return Err(std::move(inserted).error());
  }
  const std::int64_t id = db.last_insert_rowid();
  const std::string table_name = "trend_import_" + std::to_string(id);
  const std::string quoted_table = quote_sql_identifier(table_name);
  const auto quoted_columns = quote_sql_identifiers(plan.data_columns);

  std::string create = "CREATE TABLE " + quoted_table + " (" +
                       quote_sql_identifier(k_timestamp_ms_column) + " INTEGER NOT NULL, " +
                       quote_sql_identifier(k_timestamp_column) + " TEXT NOT NULL";
  // OR FAIL: a statement of many rows otherwise keeps a journal of its own, to undo its
  // rows alone should one of them break NOT NULL. The instants bound are never NULL, and
  // any failure rolls back the whole import anyway.
  std::string insert_sql = "INSERT OR FAIL INTO " + quoted_table + " (" +
                           quote_sql_identifier(k_timestamp_ms_column) + ", " +
                           quote_sql_identifier(k_timestamp_column);
  for (const auto& column : quoted_columns) {
    create.append(", ").append(column).append(" REAL");
    insert_sql.append(", ").append(column);
  }
  create += ")";
  insert_sql += ") VALUES ";
  // Full groups of rows go in one statement each: a step per row costs more than the
  // rows' binding. Kept within 999 parameters, the smallest limit SQLite builds use.
  const std::int64_t row_parameters = data_count + 2;
  const std::int64_t group_rows = std::clamp<std::int64_t>(999 / row_parameters, 1, 32);
  const auto values_sql = [&](std::int64_t rows_in_statement) {
    std::string sql = insert_sql;
    for (std::int64_t r = 0; r < rows_in_statement; ++r) {
      sql += r == 0 ? "(" : ", (";
      for (std::int64_t i = 1; i <= row_parameters; ++i) {
        if (i > 1) sql += ", ";
        sql.append("?").append(std::to_string(r * row_parameters + i));
      }
      sql += ")";
    }
    return sql;
  };
  if (auto created = db.exec(create); !created) return store_failure(std::move(created).error());
  // The timestamp index is filled as the rows go in while their instants never decrease:
  // each entry then goes at the index's end. Rows out of order would go anywhere in it, so
  // then the index is dropped and built once after the last row.
  const std::string index_name = quote_sql_identifier("idx_" + table_name + "_timestamp");
  const std::string index = "CREATE INDEX " + index_name + " ON " + quoted_table + " (" +
                            quote_sql_identifier(k_timestamp_ms_column) + ")";
  if (auto indexed = db.exec(index); !indexed) return store_failure(std::move(indexed).error());
  bool index_filled = true;
  std::int64_t last_instant = std::numeric_limits<std::int64_t>::min();

  std::vector<std::size_t> positions;
  for (std::size_t i = 1; i < plan.entries.size(); ++i) {
    if (plan.entries[i].role == CsvColumnPlan::Role::data) positions.push_back(i);
  }
  std::int64_t rows = 0;
  std::int64_t invalid_timestamps = 0;
  std::uint64_t first_invalid_line = 0;
  std::int64_t nulls = 0;
  {
    auto insert = store.prepare_cached(values_sql(1));
    if (!insert) return Err(std::move(insert).error());
    auto insert_group = store.prepare_cached(values_sql(group_rows));
    if (!insert_group) return Err(std::move(insert_group).error());
    // Reading and typing run ahead on a worker thread while this one stores; fields after
    // the last data column are never held.
    reader->keep_fields(positions.empty() ? 1 : positions.back() + 1);
    CsvBatchReader batches(
        std::move(reader).value(), positions,
        timestamp_sample ? std::optional<std::string>(*timestamp_sample) : std::nullopt);
    const std::size_t columns = positions.size();
    const std::size_t group = static_cast<std::size_t>(group_rows);
    // Binds row `r` of the batch as the `slot`th row of the statement.
    const auto bind_row = [&](Statement& statement, const CsvBatch& batch, std::size_t r,
                              std::size_t slot) -> SqliteResult<> {
      const int first = static_cast<int>(slot * (columns + 2)) + 1;
      SqliteResult<> bound = statement.bind_int64(first, batch.instants[r]);
      // The batch outlives the step, so its text need not be copied.
      if (bound) bound = statement.bind_text_unowned(first + 1, batch.text(r));
      for (std::size_t c = 0; bound && c < columns; ++c) {
        const std::size_t cell = r * columns + c;
        const int parameter = first + 2 + static_cast<int>(c);
        bound = batch.present[cell] != 0 ? statement.bind_double(parameter, batch.values[cell])
                                         : statement.bind_null(parameter);
      }
      return bound;
    };
    for (;;) {
      auto next = batches.next();
      if (!next) return Err(invalid_input_error(std::move(next).error()));
      if (!*next) break;
      const CsvBatch& batch = **next;
      if (first_invalid_line == 0) first_invalid_line = batch.first_invalid_line;
      invalid_timestamps += batch.invalid_timestamps;
      nulls += batch.nulls;
      if (index_filled) {
        for (std::size_t i = 0; i < batch.rows && index_filled; ++i) {
          index_filled = batch.instants[i] >= last_instant;
          last_instant = batch.instants[i];
        }
        if (!index_filled) {
          if (auto dropped = db.exec("DROP INDEX " + index_name); !dropped)
            return store_failure(std::move(dropped).error());
        }
      }
      std::size_t r = 0;
      for (; group > 1 && r + group <= batch.rows; r += group) {
        for (std::size_t slot = 0; slot < group; ++slot) {
          if (auto bound = bind_row(**insert_group, batch, r + slot, slot); !bound)
            return store_failure(std::move(bound).error());
        }
        if (auto ran = (*insert_group)->run(); !ran) return store_failure(std::move(ran).error());
      }
      for (; r < batch.rows; ++r) {
        if (auto bound = bind_row(**insert, batch, r, 0); !bound)
          return store_failure(std::move(bound).error());
        if (auto ran = (*insert)->run(); !ran) return store_failure(std::move(ran).error());
      }
      rows += static_cast<std::int64_t>(batch.rows);
    }
  }

  if (!index_filled) {
    if (auto indexed = db.exec(index); !indexed) return store_failure(std::move(indexed).error());
  }
  {
    auto update = store.prepare_cached(k_update_file);
    if (!update) return Err(std::move(update).error());
    const SqlValue values[] = {table_name, rows, invalid_timestamps, nulls, id};
    if (auto updated = bind_and_run(**update, values); !updated)
      return Err(std::move(updated).error());
  }
  if (auto committed = transaction->commit(); !committed)
    return store_failure(std::move(committed).error());
  return CsvTableImport{id, rows, invalid_timestamps, first_invalid_line};
}

}  // namespace corvane::trend
