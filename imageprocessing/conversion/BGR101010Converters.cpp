// Converters of kz::CFltFormatConvert into and out of BGR101010Packed_V2 (R in bits 0-9, G in 10-19, B in
// 20-29 of one 32-bit word per pixel).
#include "imageprocessing/conversion/CFltFormatConvert.h"
#include "imageprocessing/conversion/ConversionSupport.h"

#include <cstring>

namespace kz {

using conversion::rowOf;

namespace {

constexpr uint32_t kField = 0x3FF;
constexpr int kGreenShift = 10;
constexpr int kBlueShift = 20;

// Copies through memcpy because a byte pointer promises no alignment for a uint32_t, and a cast
// would also break the aliasing rules. The word is stored in the machine's own byte order, and
// loadWord reads it back the same way.
inline void storeWord(uint8_t* at, uint32_t word) {
    std::memcpy(at, &word, sizeof word);
}
inline uint32_t loadWord(const uint8_t* at) {
    uint32_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

}  // namespace

// Builds each word from three 16-bit samples that channels picks as R, G and B within the source
// pixel. R = 1, G = 2, B = 3 give 3 << 20 | 2 << 10 | 1 = 0x300801. The stride counts 16-bit
// samples, not bytes.
void CFltFormatConvert::PackToBGR101010Packed_V2(CImageLayout2D& source, CImageLayout2D& destination,
                                                 int width, int height, const int channels[3], int stride) {
    conversion::requireData(source, destination, "kz::CFltFormatConvert::PackToBGR101010Packed_V2");
    conversion::forLines(height, [&](int y) {
        const uint16_t* s = rowOf<uint16_t>(source, y);
        uint8_t* d = rowOf(destination, y);
        for (int x = 0; x < width; ++x, s += stride) {
            // Only the top field is masked: the routes hand in 10-bit samples.
            storeWord(d + 4 * x, ((s[channels[2]] & kField) << kBlueShift) |
                                     (static_cast<uint32_t>(s[channels[1]]) << kGreenShift) | s[channels[0]]);
        }
    });
}

void CFltFormatConvert::PackToBGR101010Packed_V2_FromMono8(CImageLayout2D& source,
                                                           CImageLayout2D& destination, int width,
                                                           int height) {
    // One multiplication writes the grey value into all three fields. The largest product per
    // field is 255 * 4 = 1020, below 1024, so no field carries into the next: v = 255 gives
    // 0x3FCFF3FC.
    static constexpr uint32_t kGreyInAllFields = 0x401004;  // v << 22 | v << 12 | v << 2
    conversion::requireData(source, destination, "kz::CFltFormatConvert::PackToBGR101010Packed_V2_FromMono8");
    conversion::forLines(height, [&](int y) {
        const uint8_t* s = rowOf(source, y);
        uint8_t* d = rowOf(destination, y);
        for (int x = 0; x < width; ++x) {
            storeWord(d + 4 * x, s[x] * kGreyInAllFields);
        }
    });
}

// Each 8-bit sample becomes the upper eight bits of its field and the lower two stay zero, so 255
// becomes 1020 and not 1023. The stride counts bytes here, so pixels of three or four bytes can be
// read.
void CFltFormatConvert::PackToBGR101010Packed_V2_FromRGB888(CImageLayout2D& source,
                                                            CImageLayout2D& destination, int width,
                                                            int height, const int channels[3], int stride) {
    conversion::requireData(source, destination,
                            "kz::CFltFormatConvert::PackToBGR101010Packed_V2_FromRGB888");
    conversion::forLines(height, [&](int y) {
        const uint8_t* s = rowOf(source, y);
        uint8_t* d = rowOf(destination, y);
        for (int x = 0; x < width; ++x, s += stride) {
            storeWord(d + 4 * x, (static_cast<uint32_t>(s[channels[2]]) << (kBlueShift + 2)) |
                                     (static_cast<uint32_t>(s[channels[1]]) << (kGreenShift + 2)) |
                                     (static_cast<uint32_t>(s[channels[0]]) << 2));
        }
    });
}

// Writes three adjacent 16-bit samples per pixel, each 0 to 1023, and channels says at which of
// the three positions R, G and B land. The masks also drop bits 30 and 31 of the word.
void CFltFormatConvert::UnpackBGR101010Packed_V2(CImageLayout2D& source, CImageLayout2D& destination,
                                                 int width, int height, const int channels[3]) {
    conversion::requireData(source, destination, "kz::CFltFormatConvert::UnpackBGR101010Packed_V2");
    conversion::forLines(height, [&](int y) {
        const uint8_t* s = rowOf(source, y);
        uint16_t* d = rowOf<uint16_t>(destination, y);
        for (int x = 0; x < width; ++x, d += 3) {
            const uint32_t w = loadWord(s + 4 * x);
            d[channels[0]] = static_cast<uint16_t>(w & kField);
            d[channels[1]] = static_cast<uint16_t>((w >> kGreenShift) & kField);
            d[channels[2]] = static_cast<uint16_t>((w >> kBlueShift) & kField);
        }
    });
}

void CFltFormatConvert::UnpackBGR101010Packed_V2_ToRGB888(CImageLayout2D& source, CImageLayout2D& destination,
                                                          int width, int height, const int channels[3]) {
    conversion::requireData(source, destination, "kz::CFltFormatConvert::UnpackBGR101010Packed_V2_ToRGB888");
    conversion::forLines(height, [&](int y) {
        const uint8_t* s = rowOf(source, y);
        uint8_t* d = rowOf(destination, y);
        for (int x = 0; x < width; ++x, d += 3) {
            const uint32_t w = loadWord(s + 4 * x);
            // The shift drops the two low bits of a field and the cast to uint8_t cuts off the
            // neighbouring field. A field of 1020 gives 255, so values packed by
            // PackToBGR101010Packed_V2_FromRGB888 come back exactly.
            d[channels[0]] = static_cast<uint8_t>(w >> 2);
            d[channels[1]] = static_cast<uint8_t>(w >> (kGreenShift + 2));
            d[channels[2]] = static_cast<uint8_t>(w >> (kBlueShift + 2));
        }
    });
}

}  // namespace kz
