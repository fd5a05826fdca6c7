#pragma once
// The groups file's JSON text, written so that the next save can reuse it. A device or
// group command changes one group of many, yet the whole file is written again: so the
// text records where each group's value lies, and the next save copies every group that
// is unchanged since then from that text instead of serialising it again. A copied group
// reads exactly as it would have been written anew.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/devices.hpp"
#include "records/saved_groups.hpp"

namespace corvane::groups {

// Groups as the store holds them: each one shared, never changed, by every held state and
// edit that has it unchanged.
using records::SharedGroups;

struct TextSpan {
  std::size_t offset = 0;
  std::size_t size = 0;
};

struct GroupsText {
  std::string text;
  // Where each group's value lies in `text`, in the order of the groups.
  std::vector<TextSpan> group_spans;
};

// For each group of `groups`, the index of an equal group of `earlier`, if there is one.
std::vector<std::optional<std::size_t>> unchanged_groups(const SharedGroups& groups,
                                                         const SharedGroups& earlier);

// The indented text of `groups`. Where `reuse[i]` names a group of the groups `earlier`
// was written from, group i is equal to that group and is copied from `earlier`; `reuse`
// is empty (and `earlier` may be null) or has one entry per group. The text is written
// over `buffer` (whose bytes are all overwritten or cut off), so that a buffer of the
// right size costs no new memory; `expected` is about the size of the text.
GroupsText write_groups_text(const SharedGroups& groups,
                             const std::vector<std::optional<std::size_t>>& reuse,
                             const GroupsText* earlier, std::size_t expected,
                             std::string buffer = {});

}  // namespace corvane::groups
