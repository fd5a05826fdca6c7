#pragma once
// How deep JSON text from outside nests, counted before it is parsed. Parsing a deep text
// into nlohmann's value tree costs nothing, but copying, comparing, dumping or walking the
// tree recurses once per level, and a text of a few hundred thousand brackets overruns
// the thread's stack. The limit is the record reader's.
#include <cstddef>
#include <string_view>

namespace corvane {

inline constexpr std::size_t k_max_json_nesting = 128;

// Whether arrays and objects nest deeper than `limit`, counted outside strings.
bool json_nests_deeper_than(std::string_view text, std::size_t limit = k_max_json_nesting);

}  // namespace corvane
