/*
 * Keeps one error record per thread; setLastErrorFromErrno goes through setLastError, and the
 * reference from lastError shows later changes by the same thread.
 */
#include "platform/win32/LastError.h"

#include <utility>

#include "platform/win32/ErrorText.h"

namespace win32 {

namespace {

thread_local LastError threadLastError;

}  // namespace

const LastError& lastError() {
    return threadLastError;
}

void setLastError(int code, std::string text) {
    threadLastError.code = code;
    threadLastError.text = std::move(text);
}

void setLastErrorFromErrno(int errnoValue) {
    setLastError(errnoValue, errorText(errnoValue));
}

}  // namespace win32
