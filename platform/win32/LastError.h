#pragma once

#include <string>

// The calling thread's last error, as GetLastError keeps it: a failing call of the stand-in records its
// code (an errno value) and its text; a successful call leaves the record alone. Per thread, so no lock.
namespace win32 {

struct LastError {
    int code = 0;
    std::string text;
};

const LastError& lastError();
void setLastError(int code, std::string text);
// errnoValue with the system's text for it.
void setLastErrorFromErrno(int errnoValue);

}  // namespace win32
