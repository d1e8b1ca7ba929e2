/*
 * Formats printf-style text into an owned buffer, retrying with twice the size until it fits; the
 * returned pointer is valid until a later call has to grow the buffer.
 */
#include "foundation/CharBuffer.h"

#include <cstdio>

namespace kz {

CharBuffer::CharBuffer(std::size_t size) : size_(size ? size : 1), data_(new char[size_]) { data_[0] = '\0'; }

const char* CharBuffer::vformat(const char* format, va_list args) {
    for (;;) {
        va_list copy;
        // vsnprintf uses up the list it is given, so each retry needs its own copy.
        va_copy(copy, args);
        const int written = std::vsnprintf(data_.get(), size_, format, copy);
        va_end(copy);
        if (written < 0) {
            // An encoding error would never fit, however large the buffer grows.
            data_[0] = '\0';
            break;
        }
        // The count excludes the terminator: 256 characters do not fit 256 bytes and lead to 512.
        if (static_cast<std::size_t>(written) < size_) {
            break;
        }
        size_ *= 2;
        data_.reset(new char[size_]);
    }
    data_[size_ - 1] = '\0';
    return data_.get();
}

const char* CharBuffer::format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* text = vformat(format, args);
    va_end(args);
    return text;
}

}  // namespace kz
