#pragma once
// Registers the groups commands and the readers of their argument records with the
// dispatcher. The handlers find the `GroupsService` in the managed state and run on the
// blocking pool (file I/O, key derivation).

namespace corvane::app {
class Dispatcher;
}

namespace corvane::groups {

void register_groups_commands(app::Dispatcher& dispatcher);

}  // namespace corvane::groups
