#pragma once
// The topics subscribed on the current connection of a broker session's client. The
// session and every request made through its client handle (the page's subscriptions
// among them) share it, so that each topic goes out once per connection, whoever asks
// for it first. Any thread.

#include <mutex>
#include <set>
#include <string>

namespace corvane::sessions {

class ConnectionTopics {
 public:
  // True when the topic was not yet subscribed on this connection: the caller sends it.
  bool claim(const std::string& topic) {
    std::lock_guard lock(mutex_);
    return topics_.insert(topic).second;
  }
  // The request was not taken, or the topic was unsubscribed: a later subscribe sends it.
  void release(const std::string& topic) {
    std::lock_guard lock(mutex_);
    topics_.erase(topic);
  }
  // A new connection holds none of the old one's subscriptions.
  void clear() {
    std::lock_guard lock(mutex_);
    topics_.clear();
  }

 private:
  std::mutex mutex_;
  std::set<std::string> topics_;
};

}  // namespace corvane::sessions
