// Read by the naming check only, never compiled into the console: clang 14 has no
// __builtin_source_location, so libstdc++ 12 leaves std::source_location out, and every use of
// it would end in errors that hide the rest of the file from the check.
#include <version>
#if defined(__clang__) && !__has_builtin(__builtin_source_location)
#include <cstdint>
namespace std {
struct source_location {
  static constexpr source_location current() noexcept { return {}; }
  constexpr std::uint_least32_t line() const noexcept { return 0; }
  constexpr std::uint_least32_t column() const noexcept { return 0; }
  constexpr const char* file_name() const noexcept { return ""; }
  constexpr const char* function_name() const noexcept { return ""; }
};
}  // namespace std
#endif
