/*
 * Settles what becomes of publishes still pending when a device session's connection ends. What
 * the event loop leaves behind is either reported as failed or moved to held_writes_, which runs
 * from oldest to newest. send_held_writes passes that queue to a later connection's client, while
 * end_writes reports what is in it as failed. Both leave the queue empty.
 */
#include "core/logging.hpp"
#include "sessions/device_session.hpp"

namespace corvane::sessions {
namespace {

using boost::asio::awaitable;

}  // namespace

awaitable<void> DeviceSession::end_writes(WriteEnd end) {
  // The cycle is stopped first, then its leftovers join the held writes, so that the final drop
  // reports both with the same reason.
  co_await stop_cycle();
  co_await keep_left_writes();
  drop_held_writes(end);
}

WriteEnd DeviceSession::unasked_end() const {
  // Asked first because the shutdown removes the session notifiers too: without this check,
  // closing the console would be reported as a disconnected device.
  if (sessions_->closing()) return WriteEnd::console_closing;
  // The disconnect command takes the notifier; a teardown that restarts the unit's
  // connection aborts the task.
  if (!connections_.session_notifiers.contains(start_.ip_key)) {
    return WriteEnd::device_disconnected;
  }
  return WriteEnd::connection_restarted;
}

awaitable<void> DeviceSession::keep_left_writes() {
  if (!loop_) co_return;
  mqtt::EventLoop::Leftovers left = co_await loop_->take_leftovers();
  // Unconfirmed publishes are reported as failed here and do not join held_writes_, so a later
  // connection does not send them again.
  tell_unconfirmed(left.unconfirmed);
  for (mqtt::PublishRequest& write : left.unsent) {
    // The session's own publishes (its pulses) are not carried: it sends new ones.
    if (!write.origin.empty()) held_writes_.push_back(std::move(write));
  }
  if (held_writes_.size() <= k_session_request_capacity) co_return;
  // With a capacity of 100 and 103 writes held, over is 3: the three at the front are reported and
  // removed, and the newest 100 stay.
  const std::size_t over = held_writes_.size() - k_session_request_capacity;
  log::warn(log::target::mqtt,
            "MQTT holds at most {} writes for broker {}: the {} oldest will not go out",
            k_session_request_capacity, start_.unit_address, over);
  const std::string reason = write_end_reason(WriteEnd::too_many_held);
  for (std::size_t i = 0; i < over; ++i) {
    tell_write_failed(held_writes_.front().origin, held_writes_.front().topic, reason);
    held_writes_.pop_front();
  }
}

void DeviceSession::send_held_writes(mqtt::MqttClient& client) {
  if (held_writes_.empty()) return;
  log::info(log::target::mqtt, "MQTT sends {} writes held from the last connection to broker {}",
            held_writes_.size(), start_.unit_address);
  for (mqtt::PublishRequest& write : held_writes_) {
    // Copied before the move below, since a refused request still needs its origin and topic for
    // the failure report.
    const mqtt::PublishOrigin origin = write.origin;
    const std::string topic = write.topic;
    // The queue has room for all of them: it was made that much larger.
    if (!client.try_request(std::move(write))) {
      tell_write_failed(origin, topic, write_end_reason(WriteEnd::too_many_held));
    }
  }
  held_writes_.clear();
}

void DeviceSession::tell_unconfirmed(const std::vector<mqtt::UnconfirmedPublish>& publishes) {
  for (const mqtt::UnconfirmedPublish& publish : publishes) {
    if (!publish.origin.empty())
      tell_write_failed(publish.origin, publish.topic, k_write_unconfirmed);
  }
}

void DeviceSession::drop_held_writes(WriteEnd end) {
  if (held_writes_.empty()) return;
  const std::string reason = write_end_reason(end);
  log::warn(log::target::mqtt, "MQTT {} writes to broker {} will not go out: {}",
            held_writes_.size(), start_.unit_address, reason);
  for (const mqtt::PublishRequest& write : held_writes_) {
    tell_write_failed(write.origin, write.topic, reason);
  }
  held_writes_.clear();
}

void DeviceSession::tell_write_failed(const mqtt::PublishOrigin& origin, const std::string& topic,
                                      std::string_view reason) {
  sessions::tell_write_failed(sessions_->events(), origin.id, origin.name, topic, reason);
}

}  // namespace corvane::sessions
