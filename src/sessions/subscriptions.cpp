/*
 * Keeps track of who holds which topic of which device and turns changes in that into broker
 * requests. Subscribing records an owner per device and topic, then sends, refreshes or queues the
 * topics and replays cached values to the new holder. Unsubscribing removes the owner, and only
 * topics that nobody else on the same broker connection needs are ended there. Devices at one
 * address share that connection, which is why siblings are consulted in both directions. System
 * topics and the alarm refresh work across connections and have no owners.
 */
#include "sessions/subscriptions.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/console_lines.hpp"
#include "core/logging.hpp"
#include "records/text_trim.hpp"
#include "sessions/connection_state.hpp"

namespace corvane::sessions {
namespace {

using ClientList = DeviceConnections::ClientList;

// Trimming serves only the test: a topic of spaces is removed, while one with spaces around its
// text stays as it was given.
void drop_blank_topics(std::vector<std::string>& topics) {
  std::erase_if(topics,
                [](const std::string& topic) { return records::trim_white_space(topic).empty(); });
}

enum class Request { subscribe, unsubscribe };

// The background requests: all the topics on every handle, in few packets each. A
// refused subscribe is ignored (the next connect subscribes held topics again); a refused
// unsubscribe is logged.
void send_in_background(MqttSessions& sessions, ClientList clients, std::vector<std::string> topics,
                        Request kind) {
  (void)spawn(sessions.executor(),
              [clients = std::move(clients), topics = std::move(topics),
               kind]() -> boost::asio::awaitable<void> {
                // The handles are served one after another within a single task, so a slow client
                // delays those behind it but not the command that started the task.
                for (const auto& client : clients) {
                  if (!client) continue;
                  if (kind == Request::subscribe) {
                    (void)co_await client->subscribe_all(topics);
                    continue;
                  }
                  const TopicRefusals refused = co_await client->unsubscribe_all(topics);
                  for (const TopicRefusal& refusal : refused) {
                    log::warn(log::target::mqtt, "MQTT unsubscribe failed for a released topic: {}",
                              refusal.error);
                  }
                }
              });
}

void emit_released(MqttSessions& sessions, const std::string& device_id,
                   const std::vector<std::string>& topics) {
  host::Value payload = host::Value::object();
  payload["deviceId"] = device_id;
  // Each event takes its own revision. unsubscribe_device_topics forgets the values before calling
  // this, so the number is drawn after they are gone.
  payload["releasedRevision"] = sessions.values().next_revision();
  payload["topics"] = topics;
  (void)sessions.events().emit("device_topics_released", std::move(payload));
}

}  // namespace

bool session_needs_topic(const SystemTopicSet& system_topics, std::string_view topic) {
  const auto& own = k_session_metadata_topics;
  // True for the fixed metadata topics and for system topics added at run time. Such a topic stays
  // subscribed even when its last owner leaves.
  return std::find(std::begin(own), std::end(own), topic) != std::end(own) ||
         system_topics.contains(std::string(topic));
}

boost::asio::awaitable<Status> subscribe_device_topics_or_queue(MqttSessions& sessions,
                                                                std::string device_id,
                                                                std::vector<std::string> topics,
                                                                std::string owner) {
  // Blank topics go first, so a request made up only of blanks succeeds without loading the groups
  // or recording an owner.
  drop_blank_topics(topics);
  if (topics.empty()) co_return Status{};
  const SharedSavedGroups groups = co_await sessions.load_groups();
  const records::Device* device = groups->find_device(device_id);
  if (device == nullptr) co_return Err(std::string("Device not found"));
  DeviceConnections& connections = sessions.connections();
  // The device's saved address is the key of its broker's clients, so every saved device at that
  // address gets the same list.
  const auto clients = connections.clients_by_broker.get(device->ip_address);

  for (const std::string& topic : topics) {
    const TopicKey key{device_id, topic};
    // The owner and the pair's place in ActiveTopicSet change together.
    connections.topic_owners.upsert(key, [&](std::set<std::string>& owners) {
      owners.insert(owner);
      connections.active_topics.insert(key);
    });
  }

  if (!clients) {
    // The queue is a set per device, so topics asked for repeatedly before a connection exists are
    // kept once.
    connections.queued_subscriptions.upsert(device_id, [&](std::set<std::string>& queued) {
      queued.insert(topics.begin(), topics.end());
    });
    say("[MQTT] No clients available for device {}, queued {} topics for later subscription",
        device_id, topics.size());
  } else if (owner == "configApply") {
    // Asked for the unit's own latest copy: the request goes out even when the connection
    // holds the topic, since only a fresh subscribe brings the retained copy again.
    for (const auto& client : *clients) {
      if (!client) continue;
      // Awaited, unlike the ordinary subscribe, so that a refusal can reach the caller. The first
      // client that refuses anything ends the command with its first refusal; later clients are
      // not asked, and the owners recorded above stay.
      const TopicRefusals refused = co_await client->refresh_all(topics);
      if (!refused.empty()) {
        co_return Err(fmt::format("Failed to subscribe to {}: {}", refused.front().topic,
                                  refused.front().error));
      }
    }
  } else {
    // The clients and topics are copied into the task, because the topics are still needed below
    // and the task may run after this command has returned.
    send_in_background(sessions, *clients, topics, Request::subscribe);
  }

  // The new holder's first view: cached values, borrowed from a sibling on the same
  // broker when the device has none yet.
  const auto siblings = sibling_ids(*groups, *device);
  TopicValues& values = sessions.values();
  std::vector<std::string> held;
  for (const std::string& topic : topics) {
    TopicKey key{device_id, topic};
    if (!values.has_cached_value(key)) {
      // The first sibling with a value wins. If d2 has nothing cached for topic t and its sibling
      // d1 has, the snapshot is queued from {d1, t} to {d2, t} and the search stops.
      for (const std::string& sibling : siblings) {
        const TopicKey source{sibling, topic};
        if (!values.has_cached_value(source)) continue;
        values.queue_cached_snapshot(source, key);
        break;
      }
    }
    // Checked under the device's own key after the borrowing step; only topics with a value there
    // are requeued below.
    if (values.has_cached_value(key)) held.push_back(topic);
  }
  for (const std::string& topic : held) values.requeue_topic_snapshot({device_id, topic});
  co_return Status{};
}

std::vector<std::string> release_owner_topics(DeviceConnections& connections,
                                              const std::string& device_id,
                                              const std::vector<std::string>& topics,
                                              const std::string& owner) {
  std::vector<std::string> released;
  for (const std::string& topic : topics) {
    const TopicKey key{device_id, topic};
    // The callback returns true only when no owner is left, and it takes the pair out of
    // active_topics in the same step, mirroring how subscribing adds both. With owners main and
    // popout, releasing popout leaves main and lists nothing; releasing main afterwards lists the
    // topic.
    const bool emptied = connections.topic_owners.update(key, [&](std::set<std::string>& owners) {
      owners.erase(owner);
      if (!owners.empty()) return false;
      connections.active_topics.erase(key);
      return true;
    });
    if (emptied) released.push_back(topic);
  }
  return released;
}

// Expects topics already released for the device itself, since it checks only the session and the
// siblings. With a, b and c released, a being a system topic and b owned by a sibling, only c is
// returned.
std::vector<std::string> topics_to_unsubscribe(const DeviceConnections& connections,
                                               const SystemTopicSet& system_topics,
                                               const std::vector<std::string>& sibling_ids,
                                               const std::vector<std::string>& released) {
  std::vector<std::string> out;
  for (const std::string& topic : released) {
    if (session_needs_topic(system_topics, topic)) continue;
    const bool sibling_holds =
        std::any_of(sibling_ids.begin(), sibling_ids.end(), [&](const std::string& sibling) {
          // Starts as false, so a sibling with no owner entry for the topic counts as not holding
          // it.
          bool held = false;
          connections.topic_owners.read({sibling, topic}, [&](const std::set<std::string>& owners) {
            held = !owners.empty();
          });
          return held;
        });
    if (!sibling_holds) out.push_back(topic);
  }
  return out;
}

boost::asio::awaitable<Status> unsubscribe_device_topics(MqttSessions& sessions,
                                                         std::string device_id,
                                                         std::vector<std::string> topics,
                                                         std::string owner) {
  const SharedSavedGroups groups = co_await sessions.load_groups();
  const records::Device* device = groups->find_device(device_id);
  // An unknown device is refused before any owner is removed, so its owner sets stay unchanged.
  if (device == nullptr) co_return Err(std::string("Device not found"));
  DeviceConnections& connections = sessions.connections();
  const auto siblings = sibling_ids(*groups, *device);
  const auto clients = connections.clients_by_broker.get(device->ip_address);
  // A device without a recorded link state counts as not connected. Its owners and values are
  // still released below, but no request goes to the broker.
  const bool connected = connections.link_states.get(device_id).value_or(LinkState{}).connected;

  const auto released = release_owner_topics(connections, device_id, topics, owner);
  const auto ending =
      topics_to_unsubscribe(connections, sessions.system_topics(), siblings, released);
  TopicValues& values = sessions.values();
  if (!released.empty()) {
    for (const std::string& topic : released) {
      // The session keeps reading what it needs itself; its subscription stays too, so
      // no fresh retained copy would come.
      if (session_needs_topic(sessions.system_topics(), topic)) continue;
      values.forget_topic_value({device_id, topic});
    }
    // The event lists all released topics, including those whose values were kept because the
    // session needs them.
    emit_released(sessions, device_id, released);
  }
  // No sibling owns these topics, but siblings may still have values cached from the shared
  // subscription that now ends. Those are forgotten as well, and each sibling gets its own event.
  if (!ending.empty()) {
    for (const std::string& sibling : siblings) {
      for (const std::string& topic : ending) values.forget_topic_value({sibling, topic});
      emit_released(sessions, sibling, ending);
    }
  }
  // Sent last and in the background: the local release is complete by then, and a broker's refusal
  // is only logged.
  if (clients && connected && !ending.empty())
    send_in_background(sessions, *clients, ending, Request::unsubscribe);
  co_return Status{};
}

void resubscribe_device_topics(MqttSessions& sessions, const std::string& device_id) {
  // Only queues: the topics are merged into the device's queued set, where duplicates collapse,
  // and nothing is sent from here.
  const auto topics = register_device_topics(sessions.connections(), device_id);
  if (topics.empty()) return;
  sessions.connections().queued_subscriptions.upsert(device_id, [&](std::set<std::string>& queued) {
    queued.insert(topics.begin(), topics.end());
  });
  say("[MQTT] Queued {} active topics for background restore for {}", topics.size(), device_id);
}

boost::asio::awaitable<void> subscribe_system_topics(MqttSessions& sessions,
                                                     std::vector<std::string> topics) {
  drop_blank_topics(topics);
  std::vector<std::string> kept;
  for (const std::string& topic : topics) {
    // Added before any client is asked, so session_needs_topic protects the topic even when no
    // client exists or the subscribe is refused. A topic over the limit is skipped, and the rest
    // of the list goes on.
    if (!sessions.system_topics().add(topic)) {
      say("[MQTT] system topic subscription limit reached; ignoring {}", topic);
      continue;
    }
    kept.push_back(topic);
  }
  // The handles are collected first because the callback of for_each cannot await; the requests
  // then run on this copy of the list.
  ClientList clients;
  sessions.connections().clients_by_broker.for_each(
      [&](const std::string&, const ClientList& list) {
        clients.insert(clients.end(), list.begin(), list.end());
      });
  for (const auto& client : clients) {
    if (!client) continue;
    const TopicRefusals refused = co_await client->subscribe_all(kept);
    for (const TopicRefusal& refusal : refused) {
      say("[MQTT] subscribe_system_topics: failed to subscribe to {} - {}", refusal.topic,
          refusal.error);
    }
  }
}

boost::asio::awaitable<Status> refresh_device_alarms(MqttSessions& sessions) {
  // The permit allows no second refresh beside a running one: that call returns success at once
  // without doing anything. The permit is held in this frame, so every return below gives it back.
  auto permit = sessions.alarm_refresh_permit().try_acquire();
  if (!permit) co_return Status{};
  const SharedSavedGroups groups = co_await sessions.load_groups();
  // The addresses of all saved devices, compared with the broker keys below. A connection whose
  // address is no longer saved is left out.
  std::set<std::string> addresses;
  for (const auto& group : groups->groups()) {
    for (const auto& device : group->devices) addresses.insert(device.ip_address);
  }
  ClientList clients;
  sessions.connections().clients_by_broker.for_each(
      [&](const std::string& broker, const ClientList& list) {
        if (addresses.contains(broker)) clients.insert(clients.end(), list.begin(), list.end());
      });
  const std::string alarms = "note/i/active";
  for (const auto& client : clients) {
    if (!client) continue;
    // Unsubscribing first makes the subscribe a fresh one, which brings the retained alarms again.
    // The first failure ends the command, and clients after it are not refreshed.
    if (auto done = co_await client->unsubscribe(alarms); !done) {
      co_return Err(fmt::format("Alarm unsubscribe failed: {}", done.error()));
    }
    if (auto done = co_await client->subscribe(alarms); !done) {
      co_return Err(fmt::format("Alarm subscription failed: {}", done.error()));
    }
  }
  co_return Status{};
}

}  // namespace corvane::sessions
