/*
 * Lends out prepared statements, keeping them in a list ordered by last use and an index into that
 * list.
 */
#include "trend/statement_cache.hpp"

namespace corvane::trend {

StatementLease& StatementLease::operator=(StatementLease&& other) noexcept {
  if (this != &other) {
    release();
    statement_ = std::move(other.statement_);
  }
  return *this;
}

void StatementLease::release() {
  // A moved-from lease holds nothing to reset.
  if (!statement_) return;
  statement_->reset();
  statement_->clear_bindings();
  statement_.reset();
}

SqliteResult<StatementLease> StatementCache::lease(Database& db, std::string_view sql) {
  if (auto found = index_.find(sql); found != index_.end()) {
    // Splicing moves the node without invalidating its iterator, so the index stays correct.
    entries_.splice(entries_.begin(), entries_, found->second);
    return StatementLease(found->second->statement);
  }
  auto prepared = db.prepare(sql);
  if (!prepared) return Err(std::move(prepared).error());
  entries_.push_front(
      Entry{std::string(sql), std::make_shared<Statement>(std::move(prepared).value())});
  // The key views the text inside the list node, because the caller's `sql` may not outlive this
  // call.
  index_.emplace(entries_.front().sql, entries_.begin());
  while (entries_.size() > capacity_) {
    // Must precede the pop, which frees the text that the key views.
    index_.erase(entries_.back().sql);
    entries_.pop_back();
  }
  return StatementLease(entries_.front().statement);
}

void StatementCache::clear() {
  index_.clear();
  entries_.clear();
}

}  // namespace corvane::trend
