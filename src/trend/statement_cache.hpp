#pragma once
// Prepared statements of one connection, looked up by their SQL text and reused. A lease
// hands out one statement and resets it (bindings cleared) when it is dropped. The cache
// keeps the most recently used statements up to its capacity; a leased statement that is
// evicted stays alive until its lease ends.
//
// Used by one thread at a time, like its connection; the connection must outlive the cache.
// Two leases of one SQL text at once share one statement: callers never nest them.

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/sqlite.hpp"

namespace corvane::trend {

class StatementLease {
 public:
  explicit StatementLease(std::shared_ptr<Statement> statement)
      : statement_(std::move(statement)) {}
  StatementLease(StatementLease&&) noexcept = default;
  StatementLease& operator=(StatementLease&& other) noexcept;
  StatementLease(const StatementLease&) = delete;
  StatementLease& operator=(const StatementLease&) = delete;
  ~StatementLease() { release(); }

  Statement& operator*() const { return *statement_; }
  Statement* operator->() const { return statement_.get(); }

 private:
  void release();
  std::shared_ptr<Statement> statement_;
};

class StatementCache {
 public:
  static constexpr std::size_t k_default_capacity = 64;
  explicit StatementCache(std::size_t capacity = k_default_capacity) : capacity_(capacity) {}

  // The statement for `sql`, prepared on `db` the first time it is asked for.
  SqliteResult<StatementLease> lease(Database& db, std::string_view sql);
  void clear();
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string sql;
    std::shared_ptr<Statement> statement;
  };
  std::size_t capacity_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

}  // namespace corvane::trend
