#include "groups/groups_text.hpp"

#include <string_view>
#include <unordered_map>

#include "records/record.hpp"
#include "records/writer.hpp"

namespace corvane::groups {

std::vector<std::optional<std::size_t>> unchanged_groups(const SharedGroups& groups,
                                                         const SharedGroups& earlier) {
  std::vector<std::optional<std::size_t>> found(groups.size());
  // Most groups keep their place; the others are looked up by id, once an index is needed.
  std::unordered_map<std::string_view, std::size_t> earlier_by_id;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const auto& group = *groups[i];
    std::optional<std::size_t> candidate;
    if (i < earlier.size() && earlier[i]->id == group.id) {
      candidate = i;
    } else {
      if (earlier_by_id.empty()) {
        // The first group of an id wins, as a lookup by id would find it.
        for (std::size_t j = earlier.size(); j-- > 0;) earlier_by_id[earlier[j]->id] = j;
      }
      if (auto it = earlier_by_id.find(group.id); it != earlier_by_id.end()) candidate = it->second;
    }
    // The same group held twice is equal without a look at its devices.
    if (candidate && (earlier[*candidate] == groups[i] || *earlier[*candidate] == group)) {
      found[i] = candidate;
    }
  }
  return found;
}

GroupsText write_groups_text(const SharedGroups& groups,
                             const std::vector<std::optional<std::size_t>>& reuse,
                             const GroupsText* earlier, std::size_t expected, std::string buffer) {
  // A buffer that already has room keeps it: growing it again would move the whole text.
  const bool roomy = buffer.capacity() >= expected + 4096;
  records::TextWriter writer(records::TextWriter::Style::indented, std::move(buffer));
  writer.reserve(roomy ? expected + 4096 : expected + expected / 16 + 4096);
  GroupsText out;
  out.group_spans.reserve(groups.size());
  // The same text as the record's own writer gives GroupsData.
  writer.begin_object();
  writer.write_key("groups");
  writer.begin_array();
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const std::size_t before = writer.written().size();
    const auto earlier_index = i < reuse.size() ? reuse[i] : std::nullopt;
    if (earlier != nullptr && earlier_index) {
      const TextSpan span = earlier->group_spans.at(*earlier_index);
      writer.write_verbatim(std::string_view(earlier->text).substr(span.offset, span.size));
    } else {
      records::Codec<records::Group>::write(writer, *groups[i]);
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
