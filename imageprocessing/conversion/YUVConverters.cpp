// YUV converters of kz::CFltFormatConvert and the per-pixel colour-space functions.
#include "driver/BufferInstallationScope.h"
#include "foundation/ErrorCodes.h"
#include "imageprocessing/conversion/CFltFormatConvert.h"
#include "imageprocessing/conversion/ConversionSupport.h"
#include "imageprocessing/conversion/ParallelConversionLoops.h"
#include "imageprocessing/conversion/RGBKernels.h"
#include "imageprocessing/conversion/YUVPixel.h"
#include "platform/ipp/ipp.h"

#include <cmath>
#include <stdexcept>

namespace kz {

using namespace kzKESTO::acquire;
using conversion::check;
using conversion::dataOf;
using conversion::pitchOf;
using conversion::planeOf;
using conversion::rowOf;

namespace {

// Channel order for the kit's swaps: output channel i is input channel kReverse[i], so the first
// and third channels trade places and the second stays.
constexpr int kReverse[3] = {2, 1, 0};

// Rejects images too narrow for the borrowing of chroma from a neighbouring pair or group. The
// text is chosen for the limits 3 and 1; a call with another limit would get the wording for 1 and
// needs a message of its own.
void requireWidth(const CImageLayout2D& source, int greaterThan, const char* where) {
    if (source.GetWidth() <= greaterThan) {
        raiseInternalFilterExceptionWithCode(
            where, errc::parameterMissing,
            greaterThan == 3 ? "This function needs an input width greater than 3 in order to work"
                             : "This function needs an input width greater than 1 in order to work");
    }
}

// Line loop over a 4:1:1 source: put(destination row, x, luma, U, V of the group) for every pixel. The
// source order flag true reads the groups as Y0, Y1, U, Y2, Y3, V.
template <class Put>
void forYUV411Pixels(CImageLayout2D& source, CImageLayout2D& destination, bool sourceOrder, const char* where,
                     Put&& put) {
    conversion::requireData(source, destination, where);
    requireWidth(source, 3, where);
    const int width = source.GetWidth();
    // The limit for the tests on a cut group is the pitch of the source, not a byte count worked
    // out from the width.
    const int rowBytes = pitchOf(source);
    // Offsets inside a six-byte group that serves four pixels. With sourceOrder true the luma
    // bytes are 0, 1, 3, 4 with U at 2 and V at 5; with false the group reads U, Y0, Y1, V, Y2,
    // Y3.
    const int uAt = sourceOrder ? 2 : 0, vAt = sourceOrder ? 5 : 3;
    const int yAt[4] = {sourceOrder ? 0 : 1, sourceOrder ? 1 : 2, sourceOrder ? 3 : 4, sourceOrder ? 4 : 5};
    // The body touches nothing but line y of the two images, so lines don't depend on one another.
    // Keep put free of state shared between lines.
    conversion::forLines(source.GetHeight(), [&](int y) {
        const uint8_t* s = rowOf(source, y);
        uint8_t* d = rowOf(destination, y);
        for (int x = 0; x < width; ++x) {
            // With a pitch of 9, a width of 6 and sourceOrder true, pixels 4 and 5 have group 6:
            // luma at bytes 6 and 7, U at 8. V would be byte 11, past the row, so g[5 - 6] reads
            // byte 5, the V of group 0. Offsets grow with x, so once the test below fails it fails
            // for the rest of the line, and break leaves those destination pixels as they were.
            const int group = 6 * (x / 4);
            // A pixel of the cut last group converts when its luma and U are in the row; a missing V is
            // the previous group's (there is one: the width is above 3).
            if (group + yAt[x % 4] >= rowBytes || group + uAt >= rowBytes)
                break;
            const uint8_t* g = s + group;
            put(d, x, g[yAt[x % 4]], g[uAt], group + vAt < rowBytes ? g[vAt] : g[vAt - 6]);
        }
    });
}

}  // namespace

void yuvToRgbPixel8(uint8_t y, uint8_t u, uint8_t v, uint8_t* r, uint8_t* g, uint8_t* b, uint8_t offset,
                    uint8_t max) {
    conversion::yuvToRgb<uint8_t>(y, u, v, r, g, b, offset, max);
}

void yuvToRgbPixel16(uint16_t y, uint16_t u, uint16_t v, uint16_t* r, uint16_t* g, uint16_t* b,
                     uint16_t offset, uint16_t max) {
    conversion::yuvToRgb<uint16_t>(y, u, v, r, g, b, offset, max);
}

// U and V come from the colour differences to the untruncated luma, and each difference is
// truncated toward zero before the offset is added. For r = 255, g = b = 0, offset 128 and max
// 255, yd is 76.245: U is 128 - 37 = 91, V is 128 + 156 = 284 and has to be clamped to 255, and Y
// is 76. Y needs no lower limit because the inputs are unsigned.
void rgbToYuvPixel(uint16_t r, uint16_t g, uint16_t b, uint16_t* y, uint16_t* u, uint16_t* v, uint16_t offset,
                   uint16_t max) {
    // The brackets fix the order of the double additions. The sum is truncated later, so another
    // order could push a result that is nearly whole to the neighbouring integer.
    const double yd = (g * 0.587 + r * 0.299) + b * 0.114;
    *u = conversion::clampTrunc<uint16_t>(offset + std::trunc((b - yd) * 0.492), max);
    *v = conversion::clampTrunc<uint16_t>(offset + std::trunc((r - yd) * 0.877), max);
    *y = static_cast<uint16_t>(std::min<double>(max, std::trunc(yd)));
}

// Gives the mid-range value for a sample depth when called with depth - 1: n = 9 gives 512 for 10
// bits, n = 15 gives 32768 for 16 bits.
uint16_t powerOfTwo16(uint16_t n) {
    if (n > 16) {
        throw std::invalid_argument("shift value too large for this data type");
    }
    return static_cast<uint16_t>(1u << n);
}

// ---- YUV 4:1:1 sources ----

void CFltFormatConvert::YUV411PackedToYUV422Packed(CImageLayout2D& source, CImageLayout2D& destination,
                                                   bool sourceOrder, bool yuyv) {
    // All four pixels of a group arrive with the same U and V, so the two pairs made from a group
    // carry equal chroma.
    forYUV411Pixels(source, destination, sourceOrder, "kz::CFltFormatConvert::YUV411PackedToYUV422Packed",
                    [yuyv](uint8_t* d, int x, uint8_t luma, uint8_t u, uint8_t v) {
                        // Two pixels share four bytes, and each call fills two of them: the even
                        // pixel writes its luma and U, the odd one its luma and V. For x = 5 with
                        // yuyv set, pair is d + 8, luma goes to byte 10 and V to byte 11; with
                        // yuyv clear they change places.
                        uint8_t* pair = d + 4 * (x / 2);
                        const bool second = (x & 1) != 0;
                        pair[yuyv ? (second ? 2 : 0) : (second ? 3 : 1)] = luma;
                        pair[yuyv ? (second ? 3 : 1) : (second ? 2 : 0)] = second ? v : u;
                    });
}

void CFltFormatConvert::YUV411PackedToYUV444Packed(CImageLayout2D& source, CImageLayout2D& destination,
                                                   bool sourceOrder, const int positions[3]) {
    // positions holds the byte index of Y, U and V within an output pixel, so {1, 0, 2} writes U,
    // Y, V. The three entries must be a permutation of 0, 1, 2, or bytes overwrite each other. The
    // lambda keeps the pointer and not a copy, so the array has to stay alive until the loop ends.
    forYUV411Pixels(source, destination, sourceOrder, "kz::CFltFormatConvert::YUV411PackedToYUV444Packed",
                    [positions](uint8_t* d, int x, uint8_t luma, uint8_t u, uint8_t v) {
                        d[3 * x + positions[0]] = luma;
                        d[3 * x + positions[1]] = u;
                        d[3 * x + positions[2]] = v;
                    });
}

void CFltFormatConvert::YUV411_UYYVYY_PackedToMono(CImageLayout2D& source, CImageLayout2D& destination) {
    conversion::requireData(source, destination, "kz::CFltFormatConvert::YUV411_UYYVYY_PackedToMono");
    const int width = source.GetWidth();
    const int rowBytes = pitchOf(source);
    conversion::forLines(source.GetHeight(), [&](int y) {
        const uint8_t* s = rowOf(source, y);
        uint8_t* d = rowOf(destination, y);
        // The second condition stops at the first pixel whose luma lies beyond the pitch; the rest
        // of that destination line keeps its old content.
        for (int x = 0; x < width && conversion::yuv411LumaOffset(x) < rowBytes; ++x) {
            d[x] = s[conversion::yuv411LumaOffset(x)];
        }
    });
}

void CFltFormatConvert::YUV411_UYYVYY_PackedToYUV422Planar(CImageLayout2D& source,
                                                           CImageLayout2D& destination) {
    conversion::requireData(source, destination, "kz::CFltFormatConvert::YUV411_UYYVYY_PackedToYUV422Planar");
    const int width = source.GetWidth();
    // Rounds down: an image of width 7 has chroma planes of 3 columns.
    const int chromaWidth = width / 2;
    const int rowBytes = pitchOf(source);
    conversion::forLines(source.GetHeight(), [&](int y) {
        const uint8_t* s = rowOf(source, y);
        uint8_t* dy = rowOf(destination, y, 0);
        uint8_t* du = rowOf(destination, y, 1);
        uint8_t* dv = rowOf(destination, y, 2);
        for (int x = 0; x < width && conversion::yuv411LumaOffset(x) < rowBytes; ++x) {
            const int g = x / 4;
            const uint8_t* group = s + 6 * g;
            dy[x] = s[conversion::yuv411LumaOffset(x)];
            // Chroma columns of the half-width planes; the last column of an odd width has none, and the
            // V of a cut last group is the previous group's (or neutral without one).
            uint8_t* plane = x % 4 == 0 ? du : (x % 4 == 2 ? dv : nullptr);
            // Pixel 0 of a group handles U and pixel 2 handles V; the other two carry luma alone.
            // One chroma sample covers four pixels in the source but two in the destination, hence
            // the two columns 2 * g and 2 * g + 1.
            if (plane != nullptr) {
                const bool inRow = 6 * g + 3 < rowBytes;
                const uint8_t value = x % 4 == 0 ? group[0]
                                      : inRow    ? group[3]
                                      : g > 0    ? group[-3]
                                                 : conversion::kNeutralChroma8;
                // The two columns are tested separately because the plane may end between them. At
                // width 7 group 1 owns columns 2 and 3, and just column 2 exists.
                if (2 * g < chromaWidth)
                    plane[2 * g] = value;
                if (2 * g + 1 < chromaWidth)
                    plane[2 * g + 1] = value;
            }
        }
    });
}

// ---- Packed YUV 4:2:2 sources ----

void CFltFormatConvert::YUV422PackedToYUV422Planar(CImageLayout2D& source, CImageLayout2D& destination) {
    conversion::requireData(source, destination, "kz::CFltFormatConvert::YUV422PackedToYUV422Planar");
    const int format = source.GetFormat();
    // Any other format returns without an error and leaves the destination untouched.
    if (format != ibpfYUV422Packed && format != ibpfYUV422_UYVYPacked) {
        return;
    }
    // Luma sits at byte lumaAt of each two-byte pixel and chroma at the other one, 1 - lumaAt. In
    // U-first order pixel 3 has its luma in s[7] and its chroma in s[6], which is the V of column
    // 1.
    const int lumaAt = format == ibpfYUV422Packed ? 0 : 1;
    const int width = source.GetWidth();
    conversion::forLines(source.GetHeight(), [&](int y) {
        const uint8_t* s = rowOf(source, y);
        uint8_t* dy = rowOf(destination, y, 0);
        uint8_t* du = rowOf(destination, y, 1);
        uint8_t* dv = rowOf(destination, y, 2);
        for (int x = 0; x < width; ++x) {
            dy[x] = s[2 * x + lumaAt];
            // The planes hold width / 2 columns: the chroma of a lone last pixel has no place there.
            if (x / 2 < width / 2) {
                ((x & 1) == 0 ? du : dv)[x / 2] = s[2 * x + 1 - lumaAt];
            }
        }
    });
}

// Repeats the chroma of a pair for both of its pixels, without interpolation. T is the sample
// type, and the offsets count samples, not bytes.
template <class T>
void CFltFormatConvert::YUV422PackedToYUV444Packed(CImageLayout2D& source, CImageLayout2D& destination,
                                                   bool yuyv, const int positions[3]) {
    static const char* const kWhere = "kz::CFltFormatConvert::YUV422PackedToYUV444Packed";
    conversion::requireData(source, destination, kWhere);
    // At width 1 the lone pixel would have no earlier pair to take V from, and pair[v - 4] would
    // read before the row.
    requireWidth(source, 1, kWhere);
    const int width = source.GetWidth();
    const int y0 = yuyv ? 0 : 1, u = yuyv ? 1 : 0, y1 = yuyv ? 2 : 3, v = yuyv ? 3 : 2;
    conversion::forLines(source.GetHeight(), [&](int y) {
        const T* s = rowOf<T>(source, y);
        T* d = rowOf<T>(destination, y);
        for (int x = 0; x < width; ++x) {
            // For width 5 and x = 4 the pair starts at s[8] and holds just a luma and a U. The V
            // then comes from s[7] in Y-first order, the V of pixels 2 and 3.
            const T* pair = s + 4 * (x / 2);
            d[3 * x + positions[0]] = pair[(x & 1) == 0 ? y0 : y1];
            d[3 * x + positions[1]] = pair[u];
            // The lone last pixel of an odd row has no V of its own: it takes the previous pair's.
            d[3 * x + positions[2]] = 2 * (x / 2) + 1 < width ? pair[v] : pair[v - 4];
        }
    });
}

// The template body is in this source file, so code elsewhere can link just to the sample types
// instantiated here. Another type needs its own line.
template void CFltFormatConvert::YUV422PackedToYUV444Packed<uint8_t>(CImageLayout2D&, CImageLayout2D&, bool,
                                                                     const int[3]);
template void CFltFormatConvert::YUV422PackedToYUV444Packed<uint16_t>(CImageLayout2D&, CImageLayout2D&, bool,
                                                                      const int[3]);

// Keeps the luma of Y-first pairs. At 8 bits the kit splits the image into three planes and the
// chroma is thrown away; at 10 to 16 bits the samples are copied directly. Depths outside the two
// branches leave the destination unchanged. The 8-bit branch uses a scratch buffer owned by the
// object, so two such calls on one object must not overlap.
void CFltFormatConvert::YUV422PackedToMono(CImageLayout2D& source, CImageLayout2D& destination) {
    static const char* const kWhere = "kz::CFltFormatConvert::YUV422PackedToMono";
    conversion::requireData(source, destination, kWhere);
    const int depth = source.GetChannelBitDepth(0);
    if (depth == 8) {
        const int size = pitchOf(destination) * destination.GetHeight();
        // The buffer grows and is kept for later calls, so a run of images of equal size allocates
        // once.
        if (size > m_chromaScratchSize) {
            m_chromaScratch = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
            m_chromaScratchSize = size;
        }
        // The call below overwrites the scratch, so whatever was recorded as filled there no
        // longer holds.
        m_chromaScratchFilled = false;
        // Both chroma planes point to the same scratch memory, which is fine because neither is
        // read here. They use the destination's pitch, and half-width chroma lines fit within it,
        // so pitch times height is room enough.
        Ipp8u* planes[3] = {dataOf(destination), m_chromaScratch.get(), m_chromaScratch.get()};
        const int steps[3] = {pitchOf(destination), pitchOf(destination), pitchOf(destination)};
        check(ippiYCbCr422_8u_C2P3R(dataOf(source), pitchOf(source), planes, steps, m_roi), kWhere,
              "ippiYCbCr422_8u_C2P3R");
    } else if (depth == 10 || depth == 12 || depth == 14 || depth == 16) {
        const int width = source.GetWidth();
        conversion::forLines(source.GetHeight(), [&](int y) {
            const uint16_t* s = rowOf<uint16_t>(source, y);
            uint16_t* d = rowOf<uint16_t>(destination, y);
            for (int x = 0; x < width; ++x) {
                // Even samples are the luma in Y-first order; U-first data would deliver chroma
                // here.
                d[x] = s[2 * x];
            }
        });
    }
}

namespace {

// The kit's 4:2:2 conversion (R, G, B order) over row blocks, optionally swapped into B, G, R. The
// vectorised kernel does a prefix of every row and writes the final order itself; the kit finishes.
void yuv422ToRgbBlocks(const CImageLayout2D& source, const CImageLayout2D& destination, IppiSize roi,
                       bool swap, const char* where) {
    const uint8_t* src = dataOf(source);
    uint8_t* dst = dataOf(destination);
    const int srcPitch = pitchOf(source), dstPitch = pitchOf(destination);
    conversion::forBlocks(roi, [&](int32_t first, int32_t count) {
        // The multiplication is widened before it happens, since pitch times line can exceed the
        // range of int in a large image.
        const uint8_t* in = src + static_cast<std::ptrdiff_t>(srcPitch) * first;
        uint8_t* out = dst + static_cast<std::ptrdiff_t>(dstPitch) * first;
        // The kernel's count depends on the width, not on the pixels, so the value left by the
        // last row holds for the whole block. Width 1920 gives 1920 with the vector kernels on;
        // width 1921 gives 1904 and leaves 17 pixels; with the kernels off it is 0 and the kit
        // converts everything.
        int32_t done = 0;
        for (int32_t y = 0; y < count; ++y) {
            done = conversion::yuv422ToRgbRowVector(in + static_cast<std::ptrdiff_t>(srcPitch) * y,
                                                    out + static_cast<std::ptrdiff_t>(dstPitch) * y,
                                                    roi.width, swap);
        }
        // Without this return the kit would be called with a region of width 0.
        if (done == roi.width) {
            return;
        }
        // done is a multiple of 16, so the source pointer lands on the start of a pair. A pixel
        // takes two bytes in the source and three in the destination.
        check(ippiYUV422ToRGB_8u_C2C3R(in + 2 * done, srcPitch, out + 3 * done, dstPitch,
                                       {roi.width - done, count}),
              where, "ippiYUV422ToRGB_8u_C2C3R");
        // Just the kit's columns are still in R, G, B order. The swap has to start at done,
        // because swapping the prefix too would undo the order the kernel has already written.
        if (swap) {
            for (int32_t y = 0; y < count; ++y) {
                uint8_t* row = out + static_cast<std::ptrdiff_t>(dstPitch) * y + 3 * done;
                const int32_t rest = roi.width - done;
                // The inner call returns how many pixels it swapped, and the scalar kernel starts
                // there. For a rest of 17 that is 16 with the vector kernels on, leaving one
                // pixel.
                conversion::swapRedBlueRow(row, conversion::swapRedBlueRowVector(row, rest), rest);
            }
        }
    });
}

}  // namespace

// The bytes in memory come out as B, G, R, which is why swap is true here.
void CFltFormatConvert::YUV422PackedToRGB888Packed(CImageLayout2D& source, CImageLayout2D& destination) {
    yuv422ToRgbBlocks(source, destination, m_roi, true, "kz::CFltFormatConvert::YUV422PackedToRGB888Packed");
}

// The bytes in memory come out as R, G, B, the kit's own order, so no swap is asked for.
void CFltFormatConvert::YUV422PackedToBGR888Packed(CImageLayout2D& source, CImageLayout2D& destination) {
    yuv422ToRgbBlocks(source, destination, m_roi, false, "kz::CFltFormatConvert::YUV422PackedToBGR888Packed");
}

// Converts samples held in 16-bit words and writes B, G, R. Chroma is taken relative to half the
// range, scaled in doubles, truncated to integers and then added to the luma, so results can
// differ by one from a conversion that truncates the final sum.
void CFltFormatConvert::YUV422PackedToRGBPacked(CImageLayout2D& source, CImageLayout2D& destination,
                                                bool yuyv) {
    static const char* const kWhere = "kz::CFltFormatConvert::YUV422PackedToRGBPacked";
    conversion::requireData(source, destination, kWhere);
    const int width = source.GetWidth();
    // Width 1 has no complete pair to lend a V to the lone pixel, so nothing is written.
    if (width / 2 == 0) {
        return;
    }
    const int depth = source.GetChannelBitDepth(0);
    // Depth 10 gives an offset of 512 and a max of 1023. A depth of 0 wraps to 65535 in the cast
    // and makes powerOfTwo16 throw.
    const int offset = powerOfTwo16(static_cast<uint16_t>(depth - 1));
    const int max = (1 << depth) - 1;
    const int y0At = yuyv ? 0 : 1, uAt = yuyv ? 1 : 0, y1At = yuyv ? 2 : 3, vAt = yuyv ? 3 : 2;
    const auto clamp = [max](int value) {
        return static_cast<uint16_t>(value < 0 ? 0 : (value > max ? max : value));
    };
    conversion::forLines(source.GetHeight(), [&](int y) {
        const uint16_t* s = rowOf<uint16_t>(source, y);
        uint16_t* d = rowOf<uint16_t>(destination, y);
        const auto put = [&](int x, int luma, int bAdd, int rAdd, int gSub) {
            d[3 * x] = clamp(luma + bAdd);
            d[3 * x + 1] = clamp(luma - gSub);
            d[3 * x + 2] = clamp(luma + rAdd);
        };
        // The chroma terms are truncated before the luma is added.
        const auto terms = [&](int u, int v, int& bAdd, int& rAdd, int& gSub) {
            // With depth 10, U = 612 and V = 422, cu is 100 and cv is -90, so bAdd = trunc(203.2)
            // = 203, rAdd = trunc(-102.6) = -102 and gSub = trunc(-12.89) = -12. A luma of 500
            // becomes B 703, G 512, R 398; truncating the sum instead would make R 397.
            const double cu = u - offset, cv = v - offset;
            bAdd = static_cast<int>(std::trunc(cu * 2.032));
            rAdd = static_cast<int>(std::trunc(cv * 1.14));
            gSub = static_cast<int>(std::trunc(cv * 0.581 + cu * 0.394));
        };
        int bAdd = 0, rAdd = 0, gSub = 0;
        for (int k = 0; k < width / 2; ++k) {
            const uint16_t* pair = s + 4 * k;
            terms(pair[uAt], pair[vAt], bAdd, rAdd, gSub);
            put(2 * k, pair[y0At], bAdd, rAdd, gSub);
            put(2 * k + 1, pair[y1At], bAdd, rAdd, gSub);
        }
        if (width % 2 == 1) {
            const int x = width - 1;
            const uint16_t* last = s + 2 * x;
            const int luma = yuyv ? last[0] : last[1];
            const int u = yuyv ? last[1] : last[0];
            // The V of the pair before: for width 5, x is 4 and the index is 4 + vAt. An odd width
            // that gets here is at least 3, so that pair exists.
            const int v = s[4 * (x / 2 - 1) + vAt];
            terms(u, v, bAdd, rAdd, gSub);
            put(x, luma, bAdd, rAdd, gSub);
        }
    });
}

void CFltFormatConvert::YUV422PackedToYUV411_UYYVYY_Packed(CImageLayout2D& source,
                                                           CImageLayout2D& destination, bool yuyv) {
    static const char* const kWhere = "kz::CFltFormatConvert::YUV422PackedToYUV411_UYYVYY_Packed";
    conversion::requireData(source, destination, kWhere);
    requireWidth(source, 1, kWhere);
    // One to three pixels left over after the last full group are dropped; widths 2 and 3 pass the
    // check above but write nothing.
    const int groups = source.GetWidth() / 4;
    // Both tables produce U, Y0, Y1, V, Y2, Y3 from the eight bytes of two pairs. The chroma is
    // that of the first pair; the second pair's is discarded, not averaged in.
    static const int kFromYUYV[6] = {1, 0, 2, 3, 4, 6};
    static const int kFromUYVY[6] = {0, 1, 3, 2, 5, 7};
    const int* pick = yuyv ? kFromYUYV : kFromUYVY;
    conversion::forLines(source.GetHeight(), [&](int y) {
        const uint8_t* s = rowOf(source, y);
        uint8_t* d = rowOf(destination, y);
        for (int g = 0; g < groups; ++g) {
            for (int i = 0; i < 6; ++i) {
                d[6 * g + i] = s[8 * g + pick[i]];
            }
        }
    });
}

// Swaps luma and chroma of each pixel in place, so a second call restores the data. An unsupported
// depth returns before the format is touched, which keeps the format in step with the samples.
void CFltFormatConvert::YUV422PackedFormatFlip(CImageLayout2D& image, bool updateFormat) {
    const int depth = image.GetChannelBitDepth(0);
    if (depth == 8) {
        // The kit's swap of the pairs, after a vectorised prefix of every row.
        static const int kOrder[4] = {1, 0, 3, 2};
        const int pairs = m_roi.width / 2;
        uint8_t* data = dataOf(image);
        const int pitch = pitchOf(image);
        // The count is the same for all rows because it follows from pairs alone. With the vector
        // kernels on, 963 pairs give 960 and leave 3 for the kit.
        int done = 0;
        if (data != nullptr) {
            for (int y = 0; y < m_roi.height; ++y) {
                done = conversion::flipYUV422RowVector(data + static_cast<std::ptrdiff_t>(pitch) * y, pairs);
            }
        }
        // A null image still goes to the kit, so that its status reaches check instead of the call
        // passing silently. The kit treats a pair as one four-channel pixel, hence the width in
        // pairs and four bytes per step.
        if (done < pairs || data == nullptr) {
            check(ippiSwapChannels_8u_C4IR(data == nullptr ? nullptr : data + 4 * done, pitch,
                                           {pairs - done, m_roi.height}, kOrder),
                  "kz::CFltFormatConvert::YUV422PackedFormatFlip", "ippiSwapChannels_8u_C4IR");
        }
    } else if (depth == 10 || depth == 12 || depth == 14 || depth == 16) {
        // This branch takes its size from the image itself, while the 8-bit branch uses m_roi.
        flipYUV422PackedParallel(dataOf(image), pitchOf(image), image.GetWidth(), image.GetHeight());
    } else {
        return;
    }
    // The format changes after the samples have been swapped. Formats not listed keep their value
    // even though their data was flipped, so the caller has to keep track of the order itself.
    if (updateFormat) {
        switch (image.GetFormat()) {
            case ibpfYUV422Packed:
                image.SetFormat(ibpfYUV422_UYVYPacked);
                break;
            case ibpfYUV422_UYVYPacked:
                image.SetFormat(ibpfYUV422Packed);
                break;
            case ibpfYUV422_10Packed:
                image.SetFormat(ibpfYUV422_UYVY_10Packed);
                break;
            case ibpfYUV422_UYVY_10Packed:
                image.SetFormat(ibpfYUV422_10Packed);
                break;
            default:
                break;
        }
    }
}

// ---- YUV422Planar sources ----

template <class T>
void CFltFormatConvert::YUV422PlanarToYUV422Packed(CImageLayout2D& source, CImageLayout2D& destination,
                                                   bool yuyv) {
    // The source samples are bytes for either T. With uint16_t they are widened but not scaled:
    // 200 stays 200.
    conversion::requireData(source, destination, "kz::CFltFormatConvert::YUV422PlanarToYUV422Packed");
    const int width = source.GetWidth();
    conversion::forLines(source.GetHeight(), [&](int y) {
        const uint8_t* sy = rowOf(source, y, 0);
        const uint8_t* su = rowOf(source, y, 1);
        const uint8_t* sv = rowOf(source, y, 2);
        T* d = rowOf<T>(destination, y);
        for (int x = 0; x < width; ++x) {
            const T luma = sy[x];
            // A negative column means that the pixel has no chroma sample in the planes, so the
            // neutral value stands in. Otherwise even pixels emit U and odd pixels V of that
            // column.
            const int column = conversion::chromaColumn(x, width);
            const T chroma = column < 0 ? T(conversion::kNeutralChroma8) : ((x & 1) == 0 ? su : sv)[column];
            d[2 * x] = yuyv ? luma : chroma;
            d[2 * x + 1] = yuyv ? chroma : luma;
        }
    });
}

template void CFltFormatConvert::YUV422PlanarToYUV422Packed<uint8_t>(CImageLayout2D&, CImageLayout2D&, bool);
template void CFltFormatConvert::YUV422PlanarToYUV422Packed<uint16_t>(CImageLayout2D&, CImageLayout2D&, bool);

// planes names the source planes that hold Y, U and V, so {0, 2, 1} reads U from the third plane;
// positions gives the place of each in the output pixel. Every output pixel gets both U and V of
// its column.
void CFltFormatConvert::YUV422PlanarToYUV444Packed(CImageLayout2D& source, CImageLayout2D& destination,
                                                   const int planes[3], const int positions[3]) {
    conversion::requireData(source, destination, "kz::CFltFormatConvert::YUV422PlanarToYUV444Packed");
    const int width = source.GetWidth();
    conversion::forLines(source.GetHeight(), [&](int y) {
        const uint8_t* sy = rowOf(source, y, planes[0]);
        const uint8_t* su = rowOf(source, y, planes[1]);
        const uint8_t* sv = rowOf(source, y, planes[2]);
        uint8_t* d = rowOf(destination, y);
        for (int x = 0; x < width; ++x) {
            const int column = conversion::chromaColumn(x, width);
            d[3 * x + positions[0]] = sy[x];
            d[3 * x + positions[1]] = column < 0 ? conversion::kNeutralChroma8 : su[column];
            d[3 * x + positions[2]] = column < 0 ? conversion::kNeutralChroma8 : sv[column];
        }
    });
}

namespace {

// Plane pointers and pitches in the array form the kit's three-plane calls expect. It owns
// nothing, so it must not outlive the source's buffer.
struct PlanarSource {
    const Ipp8u* planes[3];
    int steps[3];
};

PlanarSource planarSource(const CImageLayout2D& source) {
    return {{dataOf(source), planeOf(source, 1), planeOf(source, 2)},
            {pitchOf(source, 0), pitchOf(source, 1), pitchOf(source, 2)}};
}

}  // namespace

// The kit's R, G, B byte order is kept as it is.
void CFltFormatConvert::YUV422PlanarToBGR888Packed(CImageLayout2D& source, CImageLayout2D& destination) {
    const PlanarSource in = planarSource(source);
    check(ippiYUV422ToRGB_8u_P3C3R(in.planes, in.steps, dataOf(destination), pitchOf(destination), m_roi),
          "kz::CFltFormatConvert::YUV422PlanarToBGR888Packed", "ippiYUV422ToRGB_8u_P3C3R");
}

void CFltFormatConvert::YUV422PlanarToRGB888Packed(CImageLayout2D& source, CImageLayout2D& destination) {
    static const char* const kWhere = "kz::CFltFormatConvert::YUV422PlanarToRGB888Packed";
    const PlanarSource in = planarSource(source);
    check(ippiYUV422ToRGB_8u_P3C3R(in.planes, in.steps, dataOf(destination), pitchOf(destination), m_roi),
          kWhere, "ippiYUV422ToRGB_8u_P3C3R");
    // The second pass reverses the channels in place to B, G, R, so it must follow the conversion
    // and cover the same region.
    check(ippiSwapChannels_8u_C3IR(dataOf(destination), pitchOf(destination), m_roi, kReverse), kWhere,
          "ippiSwapChannels_8u_C3IR");
}

void CFltFormatConvert::YUV422PlanarToRGBx888Packed(CImageLayout2D& source, CImageLayout2D& destination,
                                                    CDriver& driver) {
    static const char* const kWhere = "kz::CFltFormatConvert::YUV422PlanarToRGBx888Packed";
    // The kit's four-channel swap used here has separate source and destination, so the conversion
    // first goes to a temporary image.
    CImageLayout2D& temp = Temp(0);
    // Set up before the first dataOf(temp), and in force until the function returns, so both kit
    // calls run while the temporary image has its buffer.
    BufferInstallationScope scope(driver, &temp, ibpfRGBx888Packed, m_roi.width, m_roi.height,
                                  m_deleteWhenReleased, 0, 0, 0);
    const PlanarSource in = planarSource(source);
    check(ippiYUV422ToRGB_8u_P3AC4R(in.planes, in.steps, dataOf(temp), pitchOf(temp), m_roi), kWhere,
          "ippiYUV422ToRGB_8u_P3AC4R");
    // kReverse has three entries because the AC4 form leaves the fourth channel out of the
    // operation.
    check(ippiSwapChannels_8u_AC4R(dataOf(temp), pitchOf(temp), dataOf(destination), pitchOf(destination),
                                   m_roi, kReverse),
          kWhere, "ippiSwapChannels_8u_AC4R");
}

void CFltFormatConvert::YUV422PlanarToRGBx888Planar(CImageLayout2D& source, CImageLayout2D& destination) {
    const PlanarSource in = planarSource(source);
    // The kit takes a single pitch for all three output planes, so planes 1 and 2 must have the
    // same pitch as plane 0.
    Ipp8u* out[3] = {dataOf(destination), planeOf(destination, 1), planeOf(destination, 2)};
    check(ippiYUV422ToRGB_8u_P3R(in.planes, in.steps, out, pitchOf(destination), m_roi),
          "kz::CFltFormatConvert::YUV422PlanarToRGBx888Planar", "ippiYUV422ToRGB_8u_P3R");
}

void CFltFormatConvert::YUV422PlanarToYUV411_UYYVYY_Packed(CImageLayout2D& source,
                                                           CImageLayout2D& destination) {
    conversion::requireData(source, destination, "kz::CFltFormatConvert::YUV422PlanarToYUV411_UYYVYY_Packed");
    const int pairs = source.GetWidth() / 2;
    conversion::forLines(source.GetHeight(), [&](int y) {
        const uint8_t* sy = rowOf(source, y, 0);
        const uint8_t* su = rowOf(source, y, 1);
        const uint8_t* sv = rowOf(source, y, 2);
        uint8_t* d = rowOf(destination, y);
        // Each pair yields three bytes, half a group. Pair 0 writes su[0], sy[0], sy[1] and pair 1
        // writes sv[0], sy[2], sy[3], so both chroma values of a group come from its first column.
        // At width 6 the third pair still writes a U and two lumas as half a group; the lone last
        // pixel of an odd width is dropped.
        for (int k = 0; k < pairs; ++k) {
            d[3 * k] = (k & 1) == 0 ? su[k] : sv[k - 1];
            d[3 * k + 1] = sy[2 * k];
            d[3 * k + 2] = sy[2 * k + 1];
        }
    });
}

// ---- Packed YUV 4:4:4 sources ----

template <class T>
void CFltFormatConvert::YUV444PackedToMono(CImageLayout2D& source, CImageLayout2D& destination,
                                           int yPosition) {
    conversion::requireData(source, destination, "kz::CFltFormatConvert::YUV444PackedToMono");
    const int width = source.GetWidth();
    conversion::forLines(source.GetHeight(), [&](int y) {
        const T* s = rowOf<T>(source, y);
        T* d = rowOf<T>(destination, y);
        for (int x = 0; x < width; ++x) {
            // yPosition is the index of the luma sample within the three of a pixel and must be 0,
            // 1 or 2.
            d[x] = s[3 * x + yPosition];
        }
    });
}

template void CFltFormatConvert::YUV444PackedToMono<uint8_t>(CImageLayout2D&, CImageLayout2D&, int);
template void CFltFormatConvert::YUV444PackedToMono<uint16_t>(CImageLayout2D&, CImageLayout2D&, int);

// positions locates Y, U and V in a source pixel; pairPositions locates Y0, U, Y1 and V in an
// output pair, so {1, 0, 3, 2} produces U-first order.
template <class T>
void CFltFormatConvert::YUV444PackedToYUV422Packed(CImageLayout2D& source, CImageLayout2D& destination,
                                                   const int positions[3], const int pairPositions[4]) {
    conversion::requireData(source, destination, "kz::CFltFormatConvert::YUV444PackedToYUV422Packed");
    const int width = source.GetWidth();
    const int py = positions[0], pu = positions[1], pv = positions[2];
    conversion::forLines(source.GetHeight(), [&](int y) {
        const T* s = rowOf<T>(source, y);
        T* d = rowOf<T>(destination, y);
        for (int k = 0; k < width / 2; ++k) {
            const T* a = s + 6 * k;
            const T* b = a + 3;
            T* pair = d + 4 * k;
            pair[pairPositions[0]] = a[py];
            // The sum is formed in int, so two 16-bit samples cannot overflow it. The division
            // rounds down: 100 and 103 give 101.
            pair[pairPositions[1]] = static_cast<T>((a[pu] + b[pu]) / 2);
            pair[pairPositions[2]] = b[py];
            pair[pairPositions[3]] = static_cast<T>((a[pv] + b[pv]) / 2);
        }
        // The lone last pixel fills the luma and U of a half pair, with its own U because there is
        // no partner to average with. Its V is not stored.
        if (width % 2 == 1) {
            const T* a = s + 3 * (width - 1);
            T* pair = d + 4 * (width / 2);
            pair[pairPositions[0]] = a[py];
            pair[pairPositions[1]] = a[pu];
        }
    });
}

template void CFltFormatConvert::YUV444PackedToYUV422Packed<uint8_t>(CImageLayout2D&, CImageLayout2D&,
                                                                     const int[3], const int[4]);
template void CFltFormatConvert::YUV444PackedToYUV422Packed<uint16_t>(CImageLayout2D&, CImageLayout2D&,
                                                                      const int[3], const int[4]);

void CFltFormatConvert::YUV444PackedToYUV411_UYYVYY_Packed(CImageLayout2D& source,
                                                           CImageLayout2D& destination, bool yuvOrder) {
    conversion::requireData(source, destination, "kz::CFltFormatConvert::YUV444PackedToYUV411_UYYVYY_Packed");
    const int groups = source.GetWidth() / 4;
    // yuvOrder selects Y, U, V or U, Y, V for the source pixels; V is the third byte either way.
    const int py = yuvOrder ? 0 : 1, pu = yuvOrder ? 1 : 0, pv = 2;
    conversion::forLines(source.GetHeight(), [&](int y) {
        const uint8_t* s = rowOf(source, y);
        uint8_t* d = rowOf(destination, y);
        for (int g = 0; g < groups; ++g) {
            // Four pixels of three bytes become one six-byte group, with luma taken at steps of
            // three. U and V are those of the first pixel, not an average as in
            // YUV444PackedToYUV422Packed. Pixels past the last full group of four are not
            // converted.
            const uint8_t* p = s + 12 * g;
            uint8_t* o = d + 6 * g;
            o[0] = p[pu];
            o[1] = p[py];
            o[2] = p[3 + py];
            o[3] = p[pv];
            o[4] = p[6 + py];
            o[5] = p[9 + py];
        }
    });
}

}  // namespace kz
