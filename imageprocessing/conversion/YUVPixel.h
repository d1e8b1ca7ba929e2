// The per-pixel YUV to RGB definition, for the sources of the converter only.
#pragma once

#include <cmath>

namespace kz::conversion {

// Double precision, truncation toward zero, results limited to 0 ... max. Always inlined, so that a
// vectorised kernel's fallback compiles it with the kernel's instruction set (a truncation instruction
// instead of a library call) while computing the same doubles.
template <class T>
__attribute__((always_inline)) inline T clampTrunc(double value, T max) {
    const double t = std::trunc(value);
    return t < 0 ? T(0) : (t > max ? max : static_cast<T>(t));
}

template <class T>
__attribute__((always_inline)) inline void yuvToRgb(T y, T u, T v, T* r, T* g, T* b, T offset, T max) {
    const double cu = static_cast<int>(u) - static_cast<int>(offset);
    const double cv = static_cast<int>(v) - static_cast<int>(offset);
    *r = clampTrunc<T>(cv * 1.14 + y, max);
    *g = clampTrunc<T>((y - cu * 0.394) - cv * 0.581, max);
    *b = clampTrunc<T>(cu * 2.032 + y, max);
}

}  // namespace kz::conversion
