#pragma once

#include <string>

namespace win32 {

// The system's text for an error code (an errno value here), without line breaks; empty when the
// system has no text for it.
std::string errorText(int code);

}  // namespace win32
