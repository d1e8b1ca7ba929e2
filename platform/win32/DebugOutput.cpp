/*
 * Sends debug text to the innermost living capture, else to standard error if enabled, else
 * nowhere. Captures form a stack linked through outer_, and one lock guards both that chain and
 * the collected texts. They must be destroyed in reverse order of construction, because each
 * destructor makes its own outer capture the innermost again.
 */
#include "platform/win32/DebugOutput.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace win32 {

namespace {

std::mutex& sinkLock() {
    static std::mutex lock;
    return lock;
}

DebugOutputCapture* innermost = nullptr;  // guarded by sinkLock()

bool toStandardError() {
    // Evaluated once, so later changes of the variable have no effect.
    static const bool enabled = [] {
        const char* value = std::getenv("KZ_DEBUG_OUTPUT");
        return value && std::strcmp(value, "stderr") == 0;
    }();
    return enabled;
}

}  // namespace

void outputDebugString(const char* text) {
    if (!text) {
        return;
    }
    std::lock_guard<std::mutex> guard(sinkLock());
    if (innermost) {
        innermost->text_ += text;
    } else if (toStandardError()) {
        std::fputs(text, stderr);
    }
}

DebugOutputCapture::DebugOutputCapture() {
    std::lock_guard<std::mutex> guard(sinkLock());
    outer_ = innermost;
    innermost = this;
}

DebugOutputCapture::~DebugOutputCapture() {
    std::lock_guard<std::mutex> guard(sinkLock());
    innermost = outer_;
}

std::string DebugOutputCapture::text() const {
    std::lock_guard<std::mutex> guard(sinkLock());
    return text_;
}

void DebugOutputCapture::clear() {
    std::lock_guard<std::mutex> guard(sinkLock());
    text_.clear();
}

}  // namespace win32
