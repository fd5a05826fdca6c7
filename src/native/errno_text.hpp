#pragma once
// The system's own text of an errno value, as the package writers put it in their errors.

#include <cstring>
#include <string>

namespace corvane::native {

inline std::string errno_text(int error) { return std::strerror(error); }

}  // namespace corvane::native
