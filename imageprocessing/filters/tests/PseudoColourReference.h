#pragma once

// The pseudo-colour view of one 2 x 2 polariser cell, from the cell rules: the H, L and S bytes (low 8 bits
// of the truncated values) that the filter converts to R, G and B.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace kz::test {

inline std::array<uint8_t, 3> hlsOfCell(double tl, double tr, double bl, double br, double inputMax) {
    if (tl + br == 0) {
        return tr - bl != 0 ? std::array<uint8_t, 3>{255, 255, 255} : std::array<uint8_t, 3>{0, 0, 0};
    }
    const double pi = 2.0 * std::acos(0.0);
    const double s0 = (tl + br) / inputMax, s1 = (br - tl) / inputMax, s2 = (tr - bl) / inputMax;
    const double d = std::min(1.0, std::hypot(s1, s2) / s0);
    const double h = (std::atan2(s2, s1) + pi) / (2 * pi);
    const double m2 = s0 >= d ? (s0 + 1) * d : d + s0 - d * s0;
    const double m1 = 2 * s0 - m2;
    const auto low = [](double v) { return uint8_t(int(v) & 0xFF); };
    return {low(255 * m2), low(255 * (m1 + (m2 - m1) * h)), low(255 * m1)};
}

}  // namespace kz::test
