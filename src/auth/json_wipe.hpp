#pragma once
// Requests and replies carry passwords, codes and tokens: their strings are overwritten
// before the memory goes back to the allocator.
#include <string>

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

}  // namespace corvane::auth
