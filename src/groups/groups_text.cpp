#include "groups/groups_text.hpp"

#include <string_view>
#include <unordered_map>

#include "records/record.hpp"
#include "records/writer.hpp"

namespace corvane::groups {

using records::GroupsData;

std::vector<std::optional<std::size_t>> unchanged_groups(const GroupsData& data,
                                                         const GroupsData& earlier) {
  std::vector<std::optional<std::size_t>> found(data.groups.size());
  // Most groups keep their place; the others are looked up by id, once an index is needed.
  std::unordered_map<std::string_view, std::size_t> earlier_by_id;
  for (std::size_t i = 0; i < data.groups.size(); ++i) {
    const auto& group = data.groups[i];
    std::optional<std::size_t> candidate;
    if (i < earlier.groups.size() && earlier.groups[i].id == group.id) {
      candidate = i;
    } else {
      if (earlier_by_id.empty()) {
        // The first group of an id wins, as a lookup by id would find it.
        for (std::size_t j = earlier.groups.size(); j-- > 0;) {
          earlier_by_id[earlier.groups[j].id] = j;
        }
      }
      if (auto it = earlier_by_id.find(group.id); it != earlier_by_id.end()) candidate = it->second;
    }
    if (candidate && earlier.groups[*candidate] == group) found[i] = candidate;
  }
  return found;
}

GroupsText write_groups_text(const GroupsData& data,
                             const std::vector<std::optional<std::size_t>>& reuse,
                             const GroupsText* earlier, std::size_t expected) {
  records::TextWriter writer(records::TextWriter::Style::indented);
  writer.reserve(expected + expected / 16 + 4096);
  GroupsText out;
  out.group_spans.reserve(data.groups.size());
  // The same text as the record's own writer gives GroupsData.
  writer.begin_object();
  writer.write_key("groups");
  writer.begin_array();
  for (std::size_t i = 0; i < data.groups.size(); ++i) {
    const std::size_t before = writer.written().size();
    const auto earlier_index = i < reuse.size() ? reuse[i] : std::nullopt;
    if (earlier != nullptr && earlier_index) {
      const TextSpan span = earlier->group_spans.at(*earlier_index);
      writer.write_verbatim(std::string_view(earlier->text).substr(span.offset, span.size));
    } else {
      records::Codec<records::Group>::write(writer, data.groups[i]);
    }
    // The value starts after the separator its writer put before it.
    const std::string_view text = writer.written();
    const std::size_t start = text.find_first_not_of(",\n ", before);
    out.group_spans.push_back({start, text.size() - start});
  }
  writer.end_array();
  writer.end_object();
  out.text = writer.take();
  return out;
}

}  // namespace corvane::groups
