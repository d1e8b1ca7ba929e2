// Image files the end-to-end tests put into the camera's image directory.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace e2e {

// A BMP file: `bits` per pixel, `height` negative for top-down rows, rows padded to four bytes, pixel
// bytes from `pixel` (file row, column, byte); 8-bit files get a palette that is not grey.
inline std::vector<uint8_t> bmpFile(int width, int height, int bits,
                                    const std::function<uint8_t(int, int, int)>& pixel) {
    const int rows = height < 0 ? -height : height;
    const int stride = (bits / 8 * width + 3) / 4 * 4;
    const int paletteBytes = bits == 8 ? 256 * 4 : 0;
    const int offset = 54 + paletteBytes;
    std::vector<uint8_t> bmp(size_t(offset + stride * rows), 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bmp[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, uint32_t(bmp.size()));
    put32(10, uint32_t(offset));
    put32(14, 40);
    put32(18, uint32_t(width));
    put32(22, uint32_t(height));
    bmp[26] = 1;
    bmp[28] = uint8_t(bits);
    for (int i = 0; i < paletteBytes / 4; ++i) {
        bmp[size_t(54 + 4 * i)] = uint8_t(i / 2);        // blue
        bmp[size_t(54 + 4 * i + 1)] = uint8_t(i);        // green
        bmp[size_t(54 + 4 * i + 2)] = uint8_t(255 - i);  // red
    }
    for (int r = 0; r < rows; ++r) {
        for (int x = 0; x < width; ++x) {
            for (int b = 0; b < bits / 8; ++b)
                bmp[size_t(offset + r * stride + x * (bits / 8) + b)] = pixel(r, x, b);
        }
    }
    return bmp;
}

}  // namespace e2e
