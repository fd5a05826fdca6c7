#pragma once
// The parsed-value and buffered-value sources. Both walk a tree that is already in memory:
// no positions, and an array form longer than the record is refused with their own texts.
// A parsed value presents an object's members in ascending byte order of the keys and holds
// each key once; a buffered value presents them as given, repeated keys included.

#include <string>
#include <utility>
#include <vector>

#include "records/reader.hpp"

namespace corvane::records {

template <class Node>
class TreeReader final : public Reader {
 public:
  explicit TreeReader(const Node& root) : current_(&root) {}

  ReadResult<bool> read_null() override;
  ReadResult<std::string> read_string(std::string_view expected) override;
  ReadResult<bool> read_bool(std::string_view expected) override;
  ReadResult<Number> read_number(std::string_view expected, bool single_precision) override;
  ReadResult<nlohmann::json> read_any() override;
  ReadResult<Buffered> read_buffered() override;
  ReadStatus skip() override;
  ReadResult<std::size_t> read_unit_variant(std::span<const std::string_view> names) override;

  ReadResult<Shape> begin(Accept accept, std::string_view expected) override;
  ReadResult<bool> next_element() override;
  ReadResult<std::optional<std::string>> next_key() override;
  ReadStatus end(ReadStatus content) override;

  ReadError error_here(std::string message) const override { return ReadError(std::move(message)); }

 private:
  struct Frame {
    const Node* node;
    Shape shape;
    std::size_t next = 0;
    std::vector<std::pair<const std::string*, const Node*>> members;
  };
  const Node* take() {
    const Node* n = current_;
    current_ = nullptr;
    return n;
  }

  const Node* current_;
  std::vector<Frame> frames_;
};

using ValueReader = TreeReader<nlohmann::json>;
using BufferedReader = TreeReader<Buffered>;

extern template class TreeReader<nlohmann::json>;
extern template class TreeReader<Buffered>;

}  // namespace corvane::records
