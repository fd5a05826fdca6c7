#pragma once
// Requests and replies carry passwords, codes and tokens: their strings are overwritten
// before the memory goes back to the allocator.
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/crypto/secure_bytes.hpp"

namespace corvane::auth {

inline void wipe_text(std::string& text) {
  crypto::secure_wipe(text.data(), text.size());
  text.clear();
}

inline void wipe_json(nlohmann::json& value) {
  if (value.is_string()) {
    wipe_text(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& item : value) wipe_json(item);
  }
}

inline void wipe_value(std::string& text) { wipe_text(text); }
inline void wipe_value(nlohmann::json& value) { wipe_json(value); }
inline void wipe_value(std::optional<std::string>& text) {
  if (text) wipe_text(*text);
}

// A value a request keeps while it may be sent again (a retry), overwritten when the
// holder goes away. Copies wipe themselves in turn; there is no move, which could leave
// a short text behind in the moved-from object.
template <class T>
class Wiped {
 public:
  explicit Wiped(T value) : value_(std::move(value)) {}
  Wiped(const Wiped& other) : value_(other.value_) {}
  Wiped& operator=(const Wiped&) = delete;
  ~Wiped() { wipe_value(value_); }
  const T& operator*() const { return value_; }
  const T* operator->() const { return &value_; }

 private:
  T value_;
};

}  // namespace corvane::auth
