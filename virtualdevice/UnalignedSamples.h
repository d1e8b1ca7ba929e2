#pragma once

#include <cstddef>
#include <cstdint>

// Line padding may be any number of bytes, so a line of 16- or 32-bit samples need not start at an
// aligned address. The renderers reach samples through these types, which the compiler reads and writes
// without assuming alignment (plain loads and stores on the machines we build for).
namespace kz {

template <typename T>
struct Unaligned {
    typedef T type __attribute__((aligned(1)));
};

// Sample 0 of the line at the given byte offset from the start.
template <typename T>
typename Unaligned<T>::type* samplesAt(void* start, ptrdiff_t byteOffset) {
    return reinterpret_cast<typename Unaligned<T>::type*>(static_cast<uint8_t*>(start) + byteOffset);
}

// Sample 0 of a line of an image whose lines lie linePitch bytes apart.
template <typename T>
typename Unaligned<T>::type* lineAt(T* samples, int line, int linePitch) {
    return samplesAt<T>(samples, static_cast<ptrdiff_t>(line) * static_cast<ptrdiff_t>(linePitch));
}

}  // namespace kz
