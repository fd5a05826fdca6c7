#pragma once
// The topics subscribed on the current connection of a broker session's client. The
// session and every request made through its client handle (the page's subscriptions
// among them) share it, so that each topic goes out once per connection, whoever asks
// for it first. Any thread.

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "mqtt/packet.hpp"

namespace corvane::sessions {

class ConnectionTopics {
 public:
  // True when the topic was not yet subscribed on this connection: the caller sends it.
  bool claim(const std::string& topic) {
    std::lock_guard lock(mutex_);
    return topics_.insert(topic).second;
  }
  // Of `topics`, those not yet subscribed on this connection, each once and in order:
  // the caller sends them.
  std::vector<std::string> claim_all(const std::vector<std::string>& topics) {
    std::vector<std::string> claimed;
    std::lock_guard lock(mutex_);
    for (const std::string& topic : topics) {
      if (topics_.insert(topic).second) claimed.push_back(topic);
    }
    return claimed;
  }
  // The request was not taken, or the topic was unsubscribed: a later subscribe sends it.
  void release(const std::string& topic) {
    std::lock_guard lock(mutex_);
    topics_.erase(topic);
  }
  template <class Topics>
  void release_all(const Topics& topics) {
    std::lock_guard lock(mutex_);
    for (const auto& topic : topics) topics_.erase(topic_text(topic));
  }
  // A new connection holds none of the old one's subscriptions.
  void clear() {
    std::lock_guard lock(mutex_);
    topics_.clear();
  }

 private:
  static const std::string& topic_text(const std::string& topic) { return topic; }
  static const std::string& topic_text(const mqtt::SubscribeFilter& filter) {
    return filter.filter;
  }

  std::mutex mutex_;
  std::set<std::string> topics_;
};

}  // namespace corvane::sessions
