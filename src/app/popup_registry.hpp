#pragma once
// The registry of open pop-out windows: per window label (its owner name) the unit it
// shows and the topics it subscribed, so that they can be released when it goes.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/sharded_map.hpp"
#include "host/command_registry.hpp"
#include "host/events.hpp"

namespace corvane::app {

class AppHandle;

using host::is_popout_label;
using host::k_popout_prefix;

struct PopupRegistration {
  std::string device_id;
  std::vector<std::string> topics;
};

class PopupRegistry {
 public:
  using Map = ShardedMap<std::string, PopupRegistration>;

  explicit PopupRegistry(std::shared_ptr<Map> map = std::make_shared<Map>())
      : map_(std::move(map)) {}
  static std::shared_ptr<PopupRegistry> create() { return std::make_shared<PopupRegistry>(); }

  const std::shared_ptr<Map>& map() const { return map_; }

 private:
  std::shared_ptr<Map> map_;
};

// Gives back the topics `entry` held for `owner`: removes the owner from each topic's
// owner set and unsubscribes, on every client of the unit's broker, the topics nobody
// holds any more. Silent: every missing piece ends it quietly. Blocking (reads the
// groups file).
void release_subscriptions(AppHandle& app, const std::string& owner,
                           const PopupRegistration& entry);

// The task started for every destroyed window: takes the label's entry out of the
// registry and releases its subscriptions, on the blocking pool.
void start_release_popout_subscriptions(AppHandle& app, std::shared_ptr<PopupRegistry::Map> map,
                                        std::string label);

// register_popup_owner, list_popouts, force_close_widget_popout, close_all_popouts,
// close_all_widget_popouts_force.
void register_popup_commands(AppHandle& app, host::CommandRegistry& registry);

}  // namespace corvane::app
