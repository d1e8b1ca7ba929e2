#pragma once

#include <string>

namespace kz {

// The raise functions of the filters; each throws kz::EImageProcessing (-4002).

[[noreturn]] void raiseImageProcessingException(const std::string& message);
// "'<where>' raised an internal exception (additional information: <information or "none">)".
[[noreturn]] void raiseInternalFilterException(const std::string& where, const std::string& information);
// The same with the error code of a failing primitive:
// "'<where>' raised an internal exception (errorCode: <code>, additional information: <information>)".
[[noreturn]] void raiseInternalFilterExceptionWithCode(const std::string& where, int errorCode,
                                                       const std::string& information);

}  // namespace kz
