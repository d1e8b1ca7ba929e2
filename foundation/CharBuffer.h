#pragma once

#include <cstdarg>
#include <cstddef>
#include <memory>

namespace kz {

// Growable text buffer for printf-style formatting; it keeps its size between uses and only grows.
// Thread-bound (its owner guards it).
class CharBuffer {
public:
    explicit CharBuffer(std::size_t size = 256);

    CharBuffer(const CharBuffer&) = delete;
    CharBuffer& operator=(const CharBuffer&) = delete;

    // Formats into the buffer, doubling it while the text does not fit; returns the buffer's text.
    const char* vformat(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    const char* format(const char* format, ...) __attribute__((format(printf, 2, 3)));

    std::size_t size() const { return size_; }
    const char* text() const { return data_.get(); }

private:
    std::size_t size_;
    std::unique_ptr<char[]> data_;
};

}  // namespace kz
