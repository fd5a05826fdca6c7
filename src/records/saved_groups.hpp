#pragma once
// The saved groups as one parsed copy that every reader shares: made once per content of
// the groups file and never changed, so a reader holds it without copying a record. Besides
// the groups in their stored order it indexes the devices by id and by address, so that a
// reader that needs a few devices (a broker session needs those at its unit's address)
// finds them without walking, or copying, all the others.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "records/devices.hpp"

namespace corvane::records {

// Groups as the groups store holds them: each one shared, never changed, by every state
// that has it unchanged.
using SharedGroups = std::vector<std::shared_ptr<const Group>>;

class SavedGroups {
 public:
  using Devices = std::vector<const Device*>;

  SavedGroups() = default;
  explicit SavedGroups(SharedGroups groups);
  explicit SavedGroups(GroupsData data);
  SavedGroups(const SavedGroups&) = delete;
  SavedGroups& operator=(const SavedGroups&) = delete;

  const SharedGroups& groups() const { return groups_; }
  // The first device with this id (groups, then devices, in stored order), or null.
  const Device* find_device(std::string_view id) const;
  // Every device with this id, in stored order.
  const Devices& devices_with_id(std::string_view id) const;
  // Every device saved with exactly this address text, in stored order.
  const Devices& devices_at(std::string_view address) const;
  // The groups as plain records, for a reader that changes them.
  GroupsData copy() const;

 private:
  SharedGroups groups_;
  // The keys view the devices' own texts, which live as long as the groups.
  std::unordered_map<std::string_view, Devices> by_id_;
  std::unordered_map<std::string_view, Devices> by_address_;
};

// Why the saved groups are not at hand: the file could not be loaded, or its text does
// not read as groups (`unreadable_text`). A file read as empty is no error: it holds none.
struct SavedGroupsError {
  bool unreadable_text = false;
  std::string text;  // the load's error, or the reader's
};
using SavedGroupsLoad = Result<std::shared_ptr<const SavedGroups>, SavedGroupsError>;

}  // namespace corvane::records
