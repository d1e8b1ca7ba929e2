#pragma once
#include <cstdint>
#include <string>
#include <utility>

namespace kz::devhub {

// Failure inside the device manager: a result code of devhub.h and its text. Thrown inside the library only;
// every export turns it into its result code and the calling thread's last error (guardedCall).
class DevhubError {
public:
    DevhubError(int32_t code, std::string text) : code_(code), text_(std::move(text)) {}
    int32_t code() const { return code_; }
    const std::string& text() const { return text_; }

private:
    int32_t code_;
    std::string text_;
};

// printf-style text for an error message.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kz::devhub
