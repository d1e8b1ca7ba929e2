// RGB and BGR converters of kz::CFltFormatConvert and the packed colour-space loop.
#include "driver/BufferInstallationScope.h"
#include "imageprocessing/conversion/CFltFormatConvert.h"
#include "imageprocessing/conversion/ConversionSupport.h"
#include "imageprocessing/conversion/RGBKernels.h"
#include "platform/ipp/ipp.h"

#include <cstring>
#include <stdexcept>

namespace kz {

using namespace kzKESTO::acquire;
using conversion::check;
using conversion::dataOf;
using conversion::pitchOf;
using conversion::planeOf;

namespace {

// Full reversal of three channels; applying it twice gives the original order.
constexpr int kReverse[3] = {2, 1, 0};

}  // namespace

void CFltFormatConvert::RGB888PackedToBGR888Packed(CImageLayout2D& image) {
    static const char* const kWhere = "kz::CFltFormatConvert::RGB888PackedToBGR888Packed";
    uint8_t* data = dataOf(image);
    const int pitch = pitchOf(image);
    const int width = m_roi.width;
    // The row kernels return no status, so a null buffer is tested here and reported through check
    // under the name of the corresponding IPP routine.
    if (data == nullptr) {
        check(ippStsNullPtrErr, kWhere, "ippiSwapChannels_8u_C3IR");
    }
    // The exchange of the first and third byte of every pixel; its own inverse. A kernel of its own
    // instead of the kit's general channel swap, so that the per-row work vectorises.
    conversion::forBlocks(m_roi, [&](int32_t first, int32_t count) {
        for (int32_t y = first; y < first + count; ++y) {
            uint8_t* row = data + static_cast<std::ptrdiff_t>(pitch) * y;
            // The vector kernel returns how many leading pixels it has swapped. The scalar one
            // must start exactly there, since swapping a pixel twice would undo it.
            const int32_t done = conversion::swapRedBlueRowVector(row, width);
            conversion::swapRedBlueRow(row, done, width);
        }
    });
}

void CFltFormatConvert::RGB888PackedToRGBx888Packed(CImageLayout2D& source, CImageLayout2D& destination) {
    // The AC4 form writes three bytes of each destination pixel and leaves the fourth as it was,
    // so that byte keeps whatever the buffer held before.
    check(
        ippiCopy_8u_C3AC4R(dataOf(source), pitchOf(source), dataOf(destination), pitchOf(destination), m_roi),
        "kz::CFltFormatConvert::RGB888PackedToRGBx888Packed", "ippiCopy_8u_C3AC4R");
}

void CFltFormatConvert::RGB888PackedToRGBx888Planar(CImageLayout2D& source, CImageLayout2D& destination) {
    // The planes are listed in reverse: byte 0 of a pixel goes to plane 2 and byte 2 to plane 0.
    // This gives the same plane order as BGR888PackedToRGBx888Planar gives for a reversed source.
    // The single destination pitch applies to all three planes.
    Ipp8u* planes[3] = {planeOf(destination, 2), planeOf(destination, 1), dataOf(destination)};
    check(ippiCopy_8u_C3P3R(dataOf(source), pitchOf(source), planes, pitchOf(destination), m_roi),
          "kz::CFltFormatConvert::RGB888PackedToRGBx888Planar", "ippiCopy_8u_C3P3R");
}

void CFltFormatConvert::BGR888PackedToRGBx888Planar(CImageLayout2D& source, CImageLayout2D& destination) {
    // Planes in natural order, because the source bytes already follow the order of the
    // destination planes; byte 0 goes to plane 0.
    Ipp8u* planes[3] = {dataOf(destination), planeOf(destination, 1), planeOf(destination, 2)};
    check(ippiCopy_8u_C3P3R(dataOf(source), pitchOf(source), planes, pitchOf(destination), m_roi),
          "kz::CFltFormatConvert::BGR888PackedToRGBx888Planar", "ippiCopy_8u_C3P3R");
}

void CFltFormatConvert::RGB888PackedToYUV422Packed(CImageLayout2D& source, CImageLayout2D& destination) {
    static const char* const kWhere = "kz::CFltFormatConvert::RGB888PackedToYUV422Packed";
    // The swap works in place, so the source serves as work buffer and is left with its channels
    // reversed after the call. It has to come before the conversion, which then sees the same byte
    // order that BGR888PackedToYUV422Packed passes on directly.
    check(ippiSwapChannels_8u_C3IR(dataOf(source), pitchOf(source), m_roi, kReverse), kWhere,
          "ippiSwapChannels_8u_C3IR");
    check(ippiRGBToYUV422_8u_C3C2R(dataOf(source), pitchOf(source), dataOf(destination), pitchOf(destination),
                                   m_roi),
          kWhere, "ippiRGBToYUV422_8u_C3C2R");
}

void CFltFormatConvert::RGB888PackedToYUV422Planar(CImageLayout2D& source, CImageLayout2D& destination) {
    static const char* const kWhere = "kz::CFltFormatConvert::RGB888PackedToYUV422Planar";
    // As in the packed variant, the source is reversed in place first and stays reversed on
    // return.
    check(ippiSwapChannels_8u_C3IR(dataOf(source), pitchOf(source), m_roi, kReverse), kWhere,
          "ippiSwapChannels_8u_C3IR");
    Ipp8u* planes[3] = {dataOf(destination), planeOf(destination, 1), planeOf(destination, 2)};
    // Each plane has its own pitch because 4:2:2 chroma planes hold half as many samples per row
    // as the luma plane.
    const int steps[3] = {pitchOf(destination, 0), pitchOf(destination, 1), pitchOf(destination, 2)};
    check(ippiRGBToYUV422_8u_C3P3R(dataOf(source), pitchOf(source), planes, steps, m_roi), kWhere,
          "ippiRGBToYUV422_8u_C3P3R");
}

void CFltFormatConvert::BGR888PackedToYUV422Packed(CImageLayout2D& source, CImageLayout2D& destination) {
    // No swap is needed for this byte order, so the source is only read. The destination takes two
    // bytes per pixel, as each pair of pixels shares its chroma samples.
    check(ippiRGBToYUV422_8u_C3C2R(dataOf(source), pitchOf(source), dataOf(destination), pitchOf(destination),
                                   m_roi),
          "kz::CFltFormatConvert::BGR888PackedToYUV422Packed", "ippiRGBToYUV422_8u_C3C2R");
}

void CFltFormatConvert::BGR888PackedToYUV422Planar(CImageLayout2D& source, CImageLayout2D& destination) {
    Ipp8u* planes[3] = {dataOf(destination), planeOf(destination, 1), planeOf(destination, 2)};
    // The three destination pitches are passed separately, since the chroma rows are shorter than
    // the luma rows.
    const int steps[3] = {pitchOf(destination, 0), pitchOf(destination, 1), pitchOf(destination, 2)};
    check(ippiRGBToYUV422_8u_C3P3R(dataOf(source), pitchOf(source), planes, steps, m_roi),
          "kz::CFltFormatConvert::BGR888PackedToYUV422Planar", "ippiRGBToYUV422_8u_C3P3R");
}

void CFltFormatConvert::BGR888PackedToYUV444Packed(CImageLayout2D& source, CImageLayout2D& destination) {
    // Without chroma subsampling the destination has three bytes per pixel, like the source, which
    // is only read.
    check(ippiRGBToYUV_8u_C3R(dataOf(source), pitchOf(source), dataOf(destination), pitchOf(destination),
                              m_roi),
          "kz::CFltFormatConvert::BGR888PackedToYUV444Packed", "ippiRGBToYUV_8u_C3R");
}

// Reorders the channels by order, then reduces them to grey. The order matters because the grey
// weights differ per channel. Entry i of order names the source channel that becomes channel i, so
// {2, 1, 0} reverses a pixel and {0, 1, 2} leaves it alone. An 8-bit source is modified, while one
// of another depth is left intact and handled as 16-bit samples.
void CFltFormatConvert::RGBPackedToMonoNoAlpha(CImageLayout2D& source, CImageLayout2D& destination,
                                               CDriver& driver, const int order[3]) {
    static const char* const kWhere = "kz::CFltFormatConvert::RGBPackedToMonoNoAlpha";
    if (source.GetChannelBitDepth(0) == 8) {
        // The 8-bit path reorders inside the source itself, so it needs no temporary image, but
        // the source keeps the new order afterwards.
        check(ippiSwapChannels_8u_C3IR(dataOf(source), pitchOf(source), m_roi, order), kWhere,
              "ippiSwapChannels_8u_C3IR");
        check(ippiRGBToGray_8u_C3C1R(dataOf(source), pitchOf(source), dataOf(destination),
                                     pitchOf(destination), m_roi),
              kWhere, "ippiRGBToGray_8u_C3C1R");
        return;
    }
    CImageLayout2D& temp = Temp(0);
    // The temporary image gets the format and size of the source. The scope has to be set up
    // before dataOf(temp) and pitchOf(temp) are read, and it must stay alive until the grey
    // conversion has finished reading.
    BufferInstallationScope scope(driver, &temp, source.GetFormat(), source.GetWidth(), source.GetHeight(),
                                  m_deleteWhenReleased, 0, 0, 0);
    check(ippiSwapChannels_16u_C3R(reinterpret_cast<const Ipp16u*>(dataOf(source)), pitchOf(source),
                                   reinterpret_cast<Ipp16u*>(dataOf(temp)), pitchOf(temp), m_roi, order),
          kWhere, "ippiSwapChannels_16u_C3R");
    // Reads the reordered copy, not the source; the destination receives 16-bit grey samples.
    check(
        ippiRGBToGray_16u_C3C1R(reinterpret_cast<const Ipp16u*>(dataOf(temp)), pitchOf(temp),
                                reinterpret_cast<Ipp16u*>(dataOf(destination)), pitchOf(destination), m_roi),
        kWhere, "ippiRGBToGray_16u_C3C1R");
}

void CFltFormatConvert::RGBx888PackedToMono8(CImageLayout2D& source, CImageLayout2D& destination) {
    static const char* const kWhere = "kz::CFltFormatConvert::RGBx888PackedToMono8";
    // Exchanges bytes 0 and 2 and keeps the fourth in place: 10 20 30 40 becomes 30 20 10 40.
    static const int kOrder[4] = {2, 1, 0, 3};
    // This changes the source in place, and it is not swapped back. The grey conversion below
    // ignores the fourth byte, as its AC4 form says.
    check(ippiSwapChannels_8u_C4IR(dataOf(source), pitchOf(source), m_roi, kOrder), kWhere,
          "ippiSwapChannels_8u_C4IR");
    check(ippiRGBToGray_8u_AC4C1R(dataOf(source), pitchOf(source), dataOf(destination), pitchOf(destination),
                                  m_roi),
          kWhere, "ippiRGBToGray_8u_AC4C1R");
}

void CFltFormatConvert::RGBx888PackedToRGB888Packed(CImageLayout2D& source, CImageLayout2D& destination) {
    // Only the first three bytes of each source pixel are copied, in unchanged order; the fourth
    // is dropped.
    check(
        ippiCopy_8u_AC4C3R(dataOf(source), pitchOf(source), dataOf(destination), pitchOf(destination), m_roi),
        "kz::CFltFormatConvert::RGBx888PackedToRGB888Packed", "ippiCopy_8u_AC4C3R");
}

void CFltFormatConvert::RGBx888PackedToRGBx888Planar(CImageLayout2D& source, CImageLayout2D& destination) {
    // Planes with the image width as pitch; the fourth byte has no plane to go to.
    const int width = m_roi.width;
    // Reversed plane order, as for the three-byte source: byte 0 goes to plane 2. The null fourth
    // entry is never dereferenced, because the loop writes planes 0 to 2 only.
    Ipp8u* planes[4] = {planeOf(destination, 2), planeOf(destination, 1), dataOf(destination), nullptr};
    // The loop below has no status to report, so the buffers are checked before any row is
    // touched.
    conversion::requireData(source, destination, "kz::CFltFormatConvert::RGBx888PackedToRGBx888Planar");
    conversion::forLines(m_roi.height, [&](int y) {
        const uint8_t* s = dataOf(source) + static_cast<std::ptrdiff_t>(pitchOf(source)) * y;
        // Offset of row y within each plane, without padding: at width 640, row 2 starts at byte
        // 1280. The source row above does use its own pitch.
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(width) * y;
        for (int x = 0; x < width; ++x) {
            planes[0][at + x] = s[4 * x];
            planes[1][at + x] = s[4 * x + 1];
            planes[2][at + x] = s[4 * x + 2];
        }
    });
}

void CFltFormatConvert::RGBx888PlanarToRGB888Packed(CImageLayout2D& source, CImageLayout2D& destination) {
    // Plane 2 supplies byte 0 of each pixel and plane 0 byte 2, the inverse of the mapping in
    // RGB888PackedToRGBx888Planar. One source pitch serves all planes.
    const Ipp8u* planes[3] = {planeOf(source, 2), planeOf(source, 1), dataOf(source)};
    check(ippiCopy_8u_P3C3R(planes, pitchOf(source), dataOf(destination), pitchOf(destination), m_roi),
          "kz::CFltFormatConvert::RGBx888PlanarToRGB888Packed", "ippiCopy_8u_P3C3R");
}

void CFltFormatConvert::RGBx888PlanarToBGR888Packed(CImageLayout2D& source, CImageLayout2D& destination) {
    // Natural plane order, so plane 0 supplies byte 0; this undoes BGR888PackedToRGBx888Planar.
    const Ipp8u* planes[3] = {dataOf(source), planeOf(source, 1), planeOf(source, 2)};
    check(ippiCopy_8u_P3C3R(planes, pitchOf(source), dataOf(destination), pitchOf(destination), m_roi),
          "kz::CFltFormatConvert::RGBx888PlanarToBGR888Packed", "ippiCopy_8u_P3C3R");
}

void CFltFormatConvert::RGBx888PlanarToRGBx888Packed(CImageLayout2D& source, CImageLayout2D& destination) {
    // The four-channel copy needs a fourth plane. Plane 0 is passed a second time, so the fourth
    // byte of each pixel repeats byte 2 and carries no alpha.
    const Ipp8u* planes[4] = {planeOf(source, 2), planeOf(source, 1), dataOf(source), dataOf(source)};
    check(ippiCopy_8u_P4C4R(planes, pitchOf(source), dataOf(destination), pitchOf(destination), m_roi),
          "kz::CFltFormatConvert::RGBx888PlanarToRGBx888Packed", "ippiCopy_8u_P4C4R");
}

void CFltFormatConvert::RGBx888PlanarToYUV422Planar(CImageLayout2D& source, CImageLayout2D& destination) {
    const Ipp8u* in[3] = {dataOf(source), planeOf(source, 1), planeOf(source, 2)};
    Ipp8u* out[3] = {dataOf(destination), planeOf(destination, 1), planeOf(destination, 2)};
    // The source planes share one pitch, while the subsampled destination needs one for each
    // plane.
    const int steps[3] = {pitchOf(destination, 0), pitchOf(destination, 1), pitchOf(destination, 2)};
    check(ippiRGBToYUV422_8u_P3R(in, pitchOf(source), out, steps, m_roi),
          "kz::CFltFormatConvert::RGBx888PlanarToYUV422Planar", "ippiRGBToYUV422_8u_P3R");
}

// Copies each channel row by row, so the two images may have different pitches. The size comes
// from the source and not from m_roi, and each row copies width bytes, which means one byte per
// sample and every channel at full width.
void CFltFormatConvert::CopyPlanarChannels(CImageLayout2D& source, CImageLayout2D& destination) {
    const int width = source.GetWidth();
    for (int c = 0; c < source.GetChannelCount(); ++c) {
        conversion::forLines(source.GetHeight(), [&](int y) {
            std::memcpy(conversion::rowOf(destination, y, c), conversion::rowOf(source, y, c),
                        static_cast<size_t>(width));
        });
    }
}

// Runs pixel over the image with samples of type T. The position arrays say which sample of a
// source pixel feeds each input and which sample of a destination pixel takes each output. The
// samples-per-pixel values are the strides, so samples at positions not listed are skipped in the
// source and left untouched in the destination.
template <class T>
void CFltFormatConvert::ColorSpaceConversionPacked(CImageLayout2D& source, CImageLayout2D& destination,
                                                   const int sourcePositions[3],
                                                   const int destinationPositions[3],
                                                   int sourceSamplesPerPixel, int destinationSamplesPerPixel,
                                                   void (*pixel)(T, T, T, T*, T*, T*, T, T)) {
    constexpr unsigned kSampleBits = sizeof(T) * 8;
    const int depth = source.GetChannelBitDepth(0);
    // A depth of 0 wraps to the largest T, for example 255 for uint8_t, and is rejected here
    // before it could become a negative shift count.
    if (static_cast<T>(depth - 1) > kSampleBits) {
        throw std::invalid_argument("shift value too large for this data type");
    }
    // Midpoint and largest value of the sample range: depth 8 gives 128 and 255, depth 12 gives
    // 2048 and 4095. For depth 16 the sum is done in 32 bits, so max comes out as 65535.
    const T offset = static_cast<T>(1u << (depth - 1));
    const T max = static_cast<T>((1u << depth) - 1);
    conversion::requireData(source, destination, "kz::CFltFormatConvert::ColorSpaceConversionPacked");
    const int p0 = sourcePositions[0], p1 = sourcePositions[1], p2 = sourcePositions[2];
    const int d0 = destinationPositions[0], d1 = destinationPositions[1], d2 = destinationPositions[2];
    const int width = source.GetWidth();
    conversion::forLines(source.GetHeight(), [&](int y) {
        const T* s = conversion::rowOf<T>(source, y);
        T* t = conversion::rowOf<T>(destination, y);
        for (int x = 0; x < width; ++x) {
            pixel(s[p0], s[p1], s[p2], t + d0, t + d1, t + d2, offset, max);
            // s and t are typed pointers, so these strides count samples and not bytes.
            s += sourceSamplesPerPixel;
            t += destinationSamplesPerPixel;
        }
    });
}

// The template is defined in this source file, so these instantiations let callers elsewhere link
// against the 8-bit and 16-bit forms.
template void CFltFormatConvert::ColorSpaceConversionPacked<uint8_t>(
    CImageLayout2D&, CImageLayout2D&, const int[3], const int[3], int, int,
    void (*)(uint8_t, uint8_t, uint8_t, uint8_t*, uint8_t*, uint8_t*, uint8_t, uint8_t));
template void CFltFormatConvert::ColorSpaceConversionPacked<uint16_t>(
    CImageLayout2D&, CImageLayout2D&, const int[3], const int[3], int, int,
    void (*)(uint16_t, uint16_t, uint16_t, uint16_t*, uint16_t*, uint16_t*, uint16_t, uint16_t));

void CFltFormatConvert::ColorSpaceConversionPackedToUYV(CImageLayout2D& source, CImageLayout2D& destination) {
    // The first output of the pixel function goes to sample 1, the second to sample 0 and the
    // third to sample 2, which puts luma between the two chroma samples.
    static const int kUYVOut[3] = {1, 0, 2};
    // With kReverse as source positions, a pixel stored as 10 20 30 reaches the pixel function as
    // 30, 20, 10; the source itself is not changed. Both images are accessed as 16-bit samples,
    // three per pixel.
    ColorSpaceConversionPacked<uint16_t>(source, destination, kReverse, kUYVOut, 3, 3, rgbToYuvPixel);
}

void CFltFormatConvert::ColorSpaceConversionPackedToYUV(CImageLayout2D& source, CImageLayout2D& destination) {
    // Outputs are stored in the order the pixel function produces them; this is the only
    // difference from the UYV variant.
    static const int kYUVOut[3] = {0, 1, 2};
    ColorSpaceConversionPacked<uint16_t>(source, destination, kReverse, kYUVOut, 3, 3, rgbToYuvPixel);
}

}  // namespace kz
