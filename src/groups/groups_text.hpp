#pragma once
// The groups file's JSON text, written so that the next save can reuse it. A device or
// group command changes one group of many, yet the whole file is written again: so the
// text records where each group's value lies, and the next save copies every group that
// is unchanged since then from that text instead of serialising it again. A copied group
// reads exactly as it would have been written anew.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "records/devices.hpp"

namespace corvane::groups {

struct TextSpan {
  std::size_t offset = 0;
  std::size_t size = 0;
};

struct GroupsText {
  std::string text;
  // Where each group's value lies in `text`, in the order of the groups.
  std::vector<TextSpan> group_spans;
};

// For each group of `data`, the index of an equal group of `earlier`, if there is one.
std::vector<std::optional<std::size_t>> unchanged_groups(const records::GroupsData& data,
                                                         const records::GroupsData& earlier);

// The indented text of `data`. Where `reuse[i]` names a group of the groups `earlier` was
// written from, group i is equal to that group and is copied from `earlier`; `reuse` is
// empty (and `earlier` may be null) or has one entry per group. `expected` is about the
// size of the text, for its buffer.
GroupsText write_groups_text(const records::GroupsData& data,
                             const std::vector<std::optional<std::size_t>>& reuse,
                             const GroupsText* earlier, std::size_t expected);

}  // namespace corvane::groups
