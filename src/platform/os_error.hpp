#pragma once
// The display text of an operating-system error, as the commands answer it:
// "No such file or directory (os error 2)".

#include <string>
#include <system_error>

namespace corvane::platform {

std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

}  // namespace corvane::platform
