#pragma once

#include <string>

namespace kz::detail {

// printf-style text for the exception messages of this library.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kz::detail
