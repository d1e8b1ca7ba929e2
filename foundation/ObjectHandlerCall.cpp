#include "foundation/ObjectHandlerCall.h"

#include <cstdio>
#include <string>

#include "foundation/DebugOutput.h"
#include "foundation/LogMsgWriter.h"

namespace kz::detail {

namespace {

constexpr const char* kFunction = "kz::ObjectHandlerCall";

// Where a failed member call is logged. The message is an argument, never part of the format.
void logError(LogMsgWriter* writer, int line, const char* message) {
    if (writer != nullptr) {
        writer->logError("%s(%d): %s.\n", kFunction, line, message);
        return;
    }
    int n = std::snprintf(nullptr, 0, "%s(%d): %s.\n", kFunction, line, message);
    std::string out(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
    std::snprintf(out.data(), out.size(), "%s(%d): %s.\n", kFunction, line, message);
    out.resize(out.size() - 1);
    outputDebugString(out.c_str());
}

// Never raises: it runs in the handlers that keep exceptions from crossing the store's C boundary.
int32_t report(LogMsgWriter* writer, int line, const char* message, int32_t code) noexcept {
    try {
        logError(writer, line, message);
    } catch (...) {
        outputDebugString("kz::ObjectHandlerCall: a failure could not be logged.\n");
    }
    FeatSetErrorText(code, message);
    return code;
}

}  // namespace

int32_t objectHandlerFailed(LogMsgWriter* writer, const Ekz& e, int line) {
    return report(writer, line, e.getErrorString().c_str(), e.getErrorCode());
}

int32_t objectHandlerFailed(LogMsgWriter* writer, const std::exception& e, int line) {
    return report(writer, line, e.what(), EInternalError::errorCode);
}

int32_t objectHandlerFailedUnknown(LogMsgWriter* writer, int line) {
    return report(writer, line, "Unexpected exception of unknown type", EInternalError::errorCode);
}

}  // namespace kz::detail
