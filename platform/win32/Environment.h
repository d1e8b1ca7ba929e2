#pragma once

#include <optional>
#include <string>

namespace win32 {

// The value of an environment variable; nullopt when it is not set (an empty value is returned as such).
std::optional<std::string> getEnvironmentVariable(const std::string& name);

// Replaces every "%NAME%" whose variable is set by its value; references to unset variables, and a lone
// "%", stay as they are, as ExpandEnvironmentStrings leaves them.
std::string expandEnvironmentStrings(const std::string& text);

}  // namespace win32
