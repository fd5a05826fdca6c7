/*
 * Takes each publish of a unit from the wire to the value cache and the page. handle_publish
 * counts the receipt, checks the payload, updates the signs of life and then branches by topic:
 * metadata topics are stored at once and may start a login check, other values wait for a
 * validated role. Ordinary values are staged per device and stored in runs, while store_value
 * flushes those runs first so that direct and staged values keep their order. Rejected payloads
 * end in notify_rejected, which limits notifications per topic.
 */
#include "sessions/device_session.hpp"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/logging.hpp"
#include "sessions/audit_payload.hpp"
#include "sessions/login_record.hpp"
#include "sessions/session_topics.hpp"
#include "sessions/value_queries.hpp"

namespace corvane::sessions {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto k_data_error_spacing = 10s;
constexpr std::size_t k_data_error_topics = 1024;

}  // namespace

void DeviceSession::notify_rejected(std::size_t bytes, const std::string& topic,
                                    const std::string& reason) {
  // Counted before the spacing test, so the total includes rejections that are not announced.
  ++sessions_->tables().rejected_payloads;
  const Clock::TimePoint now = clock_.now();
  const auto told = data_errors_told_at_.find(topic);
  if (told != data_errors_told_at_.end() &&
      std::chrono::duration_cast<std::chrono::seconds>(now - told->second) < k_data_error_spacing) {
    return;
  }
  // Bounded however many topics a unit floods: only the recent ones still hold back.
  if (data_errors_told_at_.size() >= k_data_error_topics) {
    std::erase_if(data_errors_told_at_,
                  [&](const auto& entry) { return now - entry.second >= k_data_error_spacing; });
  }
  // Only an announced rejection sets the time. A topic that fails constantly is therefore still
  // reported about every 10 s instead of being silenced for good.
  data_errors_told_at_[topic] = now;
  log::warn(log::target::app,
            "MQTT payload rejected: bytes={}, reason={}; further notifications are rate-limited, "
            "counters include every rejection",
            bytes, reason);
  for (const std::string& id : served_devices_) {
    json payload = {{"bytes", bytes}, {"deviceId", id}, {"error", reason}, {"topic", topic}};
    if (const Status sent =
            sessions_->events().emit("mqtt_data_error", host::Value(payload.dump()));
        !sent) {
      log::error(log::target::app, "MQTT data error notification failed: {}", sent.error());
    }
  }
}

void DeviceSession::on_oversized(const mqtt::OversizedPublish& publish) {
  // The receipt is counted for a rejected publish too, as handle_publish does before its own
  // check.
  sessions_->values().note_wire_receipt(publish.payload_size, publish.retain);
  // Over the packet limit is over the payload limit too: told as such, the value stale.
  notify_rejected(publish.payload_size, publish.topic, std::string(k_payload_too_large));
}

bool DeviceSession::store_value(const std::string& device_id, const std::string& topic,
                                const std::string& payload, bool retain) {
  store_staged_values();  // keeps the unit's values in the order they came
  ReceivedValue value{topic, payload, retain};
  // True only when the cache reports this one value as stored; the configuration result is
  // delivered on that condition.
  return sessions_->values().store_received_values(device_id, {&value, 1}) == 1;
}

void DeviceSession::stage_value(const std::string& device_id, std::string topic,
                                std::string payload, bool retain) {
  // A linear search keeps one run per device, in the order in which the devices first appeared.
  auto run = std::find_if(staged_runs_.begin(), staged_runs_.end(),
                          [&](const auto& staged) { return staged.first == device_id; });
  if (run == staged_runs_.end()) {
    run = staged_runs_.emplace(staged_runs_.end(), device_id, std::vector<ReceivedValue>{});
  }
  run->second.push_back(ReceivedValue{std::move(topic), std::move(payload), retain});
  // The limit applies to the sum over all devices, not to each run: with two devices, every
  // publish staged for both counts twice.
  if (++staged_count_ >= k_received_run_limit) store_staged_values();
}

void DeviceSession::store_staged_values() {
  if (staged_count_ == 0) return;
  staged_count_ = 0;
  for (auto& [device_id, run] : staged_runs_) {
    (void)sessions_->values().store_received_values(device_id, run);
    // The emptied run stays in the list under its device id, so the next value finds it and can
    // reuse its storage.
    run.clear();
  }
}

void DeviceSession::deliver_critical(const std::string& device_id, const std::string& topic) {
  // Reads the record back from the cache, so the value must be stored first; without a record
  // nothing is sent.
  auto record = sessions_->values().topic_revision_json({device_id, topic}, false);
  if (!record) return;
  json update = json::parse(record->dump());
  update["deviceId"] = device_id;
  // The update travels in the shape of a batch with no ordinary entries and a single critical one.
  json batch = {{"batches", json::array()}, {"critical", json::array({update})}};
  const std::string text = batch.dump();
  SessionTables& tables = sessions_->tables();
  if (const Status sent = sessions_->events().emit("device_data_batch", host::Value(text)); sent) {
    ++tables.critical_deliveries;
    // Bytes are added only for a delivered batch, so they match the count of successes and not of
    // attempts.
    tables.critical_bytes += text.size();
  } else {
    ++tables.failed_critical_deliveries;
    log::error(log::target::app, "Configuration result delivery failed: {}", sent.error());
  }
}

awaitable<std::vector<std::string>> DeviceSession::metadata_targets(bool own_device_fallback) {
  // Returns a copy, which lets a caller suspend inside its loop without depending on the member
  // list staying unchanged.
  if (!served_devices_.empty()) co_return served_devices_;
  std::vector<std::string> ids = co_await served_devices();
  // The fallback applies only if the lookup finds nobody and the session still serves its own
  // device; of the callers here, the nickname branch asks for it.
  if (ids.empty() && own_device_fallback && serves(own_id_)) ids.push_back(own_id_);
  co_return ids;
}

awaitable<void> DeviceSession::handle_publish(mqtt::Publish& publish) {
  // Taken before the payload is moved into the check, because a rejection still has to report the
  // size.
  const std::size_t length = publish.payload.size();
  sessions_->values().note_wire_receipt(length, publish.retain);
  auto checked = check_payload(std::move(publish.payload));
  if (!checked) {
    notify_rejected(length, publish.topic, checked.error());
    co_return;
  }
  std::string& text = *checked;
  const std::string& topic = publish.topic;
  const TopicKind kind = classify_topic(topic);
  // Anything but a data value may wait or change what the signs of life depend on.
  const bool life_noted = kind == TopicKind::data && life_noted_;
  if (kind != TopicKind::data) life_noted_ = false;

  // While the boot metadata is incomplete every topic is looked at, even when the signs of life
  // are already noted.
  if (!life_noted || !boot_metadata_complete_) note_boot_topic(topic);
  if (kind == TopicKind::data && own_uses_agent()) (void)validate_agent_session_now();

  if (kind == TopicKind::data && !life_noted) {
    // Signs of life.
    const Clock::TimePoint now = clock_.now();
    SessionTables& tables = sessions_->tables();
    tables.last_publish_at.insert(own_id_, now);
    // A published value proves the unit alive, so the failed pings of its own device and of the
    // session's other devices start again from zero.
    connections_.ping_failure_counts.insert(own_id_, 0);
    for (const std::string& id : *session_devices_) {
      tables.last_publish_at.insert(id, now);
      connections_.ping_failure_counts.insert(id, 0);
    }
    // Readiness gate.
    const auto state = connections_.link_states.get(own_id_);
    // A missing link state does not count as down, so a device that was disconnected on purpose is
    // not brought back by a value.
    const bool was_down = state && !state->connected;
    touch_link_activity(own_id_);
    const auto role = validated_roles_.find(own_id_);
    // A device found down checks the gate again with every value until it opens.
    life_noted_ = !was_down;
    // The gate needs all of these together: a link state that is down, complete boot metadata, an
    // acknowledged pulse and a validated role for the session's own device.
    if (was_down && boot_metadata_complete_ && pub_ack_ready_ && role != validated_roles_.end()) {
      std::printf("[MQTT][RECONNECT] Device %s reconnected after readiness gate\n",
                  own_id_.c_str());
      boot_.mark_agent_ok();
      co_await on_session_connected(own_id_, own_name_, role->second);
      // The round trip is null because nothing has been measured at this point.
      json quality = {{"deviceId", own_id_}, {"quality", "excellent"}, {"rttMs", nullptr}};
      emit_text(sessions_->events(), "device_quality_updated", quality);
    }
  }

  if (topic == k_topic_ip) {
    if (auto mac = mac_from_payload(text)) unit_mac_ = std::move(*mac);
    for (const std::string& id : served_devices_) store_value(id, topic, text, publish.retain);
    // The login branch cannot validate without the hardware address. If the login came first, it
    // waits in the cache and is checked here as soon as the address is known.
    if (unit_mac_) {
      if (auto cached = sessions_->values().cached_value({own_id_, std::string(k_topic_login)})) {
        // Parsing without exceptions yields a discarded value for malformed text, which skips the
        // check instead of ending the handler.
        const json record = json::parse(*cached, nullptr, false);
        if (!record.is_discarded()) co_await saved_device_pass(record, false);
      }
    }
  } else if (topic == k_topic_version || topic == k_topic_app_id) {
    (topic == k_topic_version ? unit_software_version_ : unit_app_id_) = text;
    const std::vector<std::string> targets = co_await metadata_targets(false);
    for (const std::string& id : targets) store_value(id, topic, text, publish.retain);
  } else if (topic == k_topic_nickname) {
    const std::vector<std::string> targets = co_await metadata_targets(true);
    for (const std::string& id : targets) {
      store_value(id, topic, text, publish.retain);
      records::DeviceMetadataUpdate update;
      update.nickname = text;
      // The nickname also goes into the saved record, one device after the other, and each write
      // may suspend.
      co_await record_metadata(id, std::move(update));
    }
  } else if (topic == k_topic_login) {
    const std::vector<std::string> targets = co_await metadata_targets(false);
    // Stored before validation, so the address branch can find the login later if the hardware
    // address is still unknown.
    for (const std::string& id : targets) store_value(id, topic, text, publish.retain);
    const json record = json::parse(text, nullptr, false);
    if (unit_mac_ && !record.is_discarded()) {
      co_await saved_device_pass(record, true);
      publish_pulse(false, false);
    }
  } else if (!validated_roles_.empty()) {
    if (topic == k_topic_alarms) {
      // Parsed once and sent to each device; the raw text still goes on to the cache below.
      json alarms = parse_active_alarms(text);
      for (const std::string& id : served_devices_) {
        json payload = {{"alarms", alarms}, {"deviceId", id}};
        emit_text(sessions_->events(), "device_alarms_updated", payload);
      }
    }
    // Audit records are cached with their change payloads masked, never in the clear.
    std::string stored =
        topic.starts_with(k_audit_topic_prefix) ? mask_audit_payload(text) : std::move(text);
    const std::vector<std::string>& devices = served_devices_;
    for (std::size_t i = 0; i < devices.size(); ++i) {
      const std::string& id = devices[i];
      // A configuration result bypasses staging so that it reaches the page at once. It is passed
      // as a copy to each device, since the loop goes on after it.
      if (topic == k_topic_config_result) {
        if (store_value(id, topic, stored, publish.retain)) deliver_critical(id, topic);
      } else if (i + 1 < devices.size()) {
        // With three devices the first two get copies and the third takes the originals.
        stage_value(id, topic, stored, publish.retain);
      } else {
        // The last device takes the received strings over.
        stage_value(id, std::move(publish.topic), std::move(stored), publish.retain);
        // topic refers to the string just moved away, so the loop must not test it again.
        break;
      }
    }
  }
}

}  // namespace corvane::sessions
