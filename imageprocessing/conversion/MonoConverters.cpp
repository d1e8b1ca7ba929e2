// Mono converters of kz::CFltFormatConvert: bit depths, 12-bit packing, grey to colour and mono to YUV.
#include "driver/BufferInstallationScope.h"
#include "driver/Mono12Packed.h"
#include "imageprocessing/conversion/CFltFormatConvert.h"
#include "imageprocessing/conversion/ConversionSupport.h"
#include "imageprocessing/conversion/ParallelConversionLoops.h"
#include "platform/ipp/ipp.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace kz {

using namespace kzKESTO::acquire;
using conversion::check;
using conversion::dataOf;
using conversion::pitchOf;
using conversion::planeOf;
using conversion::rowOf;

namespace {

// Upper limit for the shift arguments checked below. It is the distance between 8-bit and 16-bit
// samples: 255 << 8 is 65280, which still fits 16 bits.
constexpr int kMaxShift = 8;
// Channel indices from last to first, passed to RGBPackedToMonoNoAlpha by the packed and planar
// RGB routes to packed 12-bit mono.
constexpr int kReverse[3] = {2, 1, 0};

Ipp16u* samples16(const CImageLayout2D& image) {
    return reinterpret_cast<Ipp16u*>(dataOf(image));
}

// Has the signature that Mono12ToMono12Packed takes as its writer. n is the running index of the
// sample in the whole image, counted across line ends, not a byte offset.
void writeV1(uint8_t* data, int32_t n, uint32_t value) {
    writeMono12PackedV1Sample(data, n, value);
}
void writeV2(uint8_t* data, int32_t n, uint32_t value) {
    writeMono12PackedV2Sample(data, n, value);
}

}  // namespace

// Widens into the destination first and then shifts there in place, so the source stays unchanged.
// A shift of 4 scales 8-bit grey to 12 bits: 255 becomes 4080, not 4095, because the low bits are
// filled with zeros.
void CFltFormatConvert::Mono8ToMono16(CImageLayout2D& source, CImageLayout2D& destination, int width,
                                      int height, uint32_t shift) {
    static const char* const kWhere = "kz::CFltFormatConvert::Mono8ToMono16";
    const IppiSize roi{width, height};
    check(ippiConvert_8u16u_C1R(dataOf(source), pitchOf(source), samples16(destination), pitchOf(destination),
                                roi),
          kWhere, "ippiConvert_8u16u_C1R");
    if (shift > kMaxShift) {
        raiseInternalFilterExceptionWithCode(kWhere, -1,
                                             "Invalid shift value: " + std::to_string(shift) +
                                                 ", valid range: 0 ... " + std::to_string(kMaxShift));
    }
    check(ippiLShiftC_16u_C1IR(shift, samples16(destination), pitchOf(destination), roi), kWhere,
          "ippiLShiftC_16u_C1IR");
}

// Works in place on one image. A positive shift moves the samples up, a negative one down, and
// bits pushed out of the 16 are lost: 0x1234 with shift 8 becomes 0x3400, with shift -8 it becomes
// 0x0012.
void CFltFormatConvert::Mono16ToMono16(CImageLayout2D& image, int width, int height, int shift,
                                       int newFormat) {
    static const char* const kWhere = "kz::CFltFormatConvert::Mono16ToMono16";
    const IppiSize roi{width, height};
    if (shift < -kMaxShift || shift > kMaxShift) {
        raiseInternalFilterExceptionWithCode(kWhere, -1,
                                             ": Invalid shift value: " + std::to_string(shift) +
                                                 ", valid range: " + std::to_string(-kMaxShift) + " ... " +
                                                 std::to_string(kMaxShift));
    }
    if (shift != 0) {
        uint8_t* data = dataOf(image);
        const int pitch = pitchOf(image);
        conversion::forBlocks(roi, [&](int32_t first, int32_t count) {
            // The pitch is in bytes, so the block's start is computed on the byte pointer before
            // the cast. Widening to ptrdiff_t keeps the product from overflowing int in large
            // images.
            Ipp16u* block = reinterpret_cast<Ipp16u*>(data + static_cast<std::ptrdiff_t>(pitch) * first);
            if (shift > 0) {
                check(ippiLShiftC_16u_C1IR(static_cast<Ipp32u>(shift), block, pitch, {width, count}), kWhere,
                      "ippiLShiftC_16u_C1IR");
            } else {
                check(ippiRShiftC_16u_C1IR(static_cast<Ipp32u>(-shift), block, pitch, {width, count}), kWhere,
                      "ippiRShiftC_16u_C1IR");
            }
        });
    }
    // Also runs for shift 0, which makes such a call a pure change of the format label with the
    // samples untouched.
    image.SetFormat(newFormat);
}

// The right shift is done in place in the source, so after the call the source holds the shifted
// samples. A caller that still needs the original values must keep a copy, and a second call on
// the same image would shift again.
void CFltFormatConvert::Mono16ToMono8(CImageLayout2D& source, CImageLayout2D& destination, int width,
                                      int height, uint32_t shift) {
    static const char* const kWhere = "kz::CFltFormatConvert::Mono16ToMono8";
    if (shift > kMaxShift) {
        raiseInternalFilterExceptionWithCode(kWhere, -1,
                                             "Invalid shift value: " + std::to_string(shift) +
                                                 ", valid range: 0 ... " + std::to_string(kMaxShift));
    }
    const IppiSize roi{width, height};
    uint8_t* src = dataOf(source);
    uint8_t* dst = dataOf(destination);
    const int srcPitch = pitchOf(source);
    const int dstPitch = pitchOf(destination);
    conversion::forBlocks(roi, [&](int32_t first, int32_t count) {
        check(ippiRShiftC_16u_C1IR(
                  shift, reinterpret_cast<Ipp16u*>(src + static_cast<std::ptrdiff_t>(srcPitch) * first),
                  srcPitch, {width, count}),
              kWhere, "ippiRShiftC_16u_C1IR");
    });
    // Runs as a separate pass over the already shifted source. The IPP conversion saturates, so a
    // sample still above 255 becomes 255 rather than losing its high bits: with shift 4, 4095
    // gives 255; with shift 2 it gives 1023 and is limited to 255.
    conversion::forBlocks(roi, [&](int32_t first, int32_t count) {
        check(ippiConvert_16u8u_C1R(
                  reinterpret_cast<const Ipp16u*>(src + static_cast<std::ptrdiff_t>(srcPitch) * first),
                  srcPitch, dst + static_cast<std::ptrdiff_t>(dstPitch) * first, dstPitch, {width, count}),
              kWhere, "ippiConvert_16u8u_C1R");
    });
}

void CFltFormatConvert::Mono32ToMono16(CImageLayout2D& source, CImageLayout2D& destination, int width,
                                       int height, int shift) {
    conversion::requireData(source, destination, "kz::CFltFormatConvert::Mono32ToMono16");
    // Zero and negative shifts both mean no shift here; there is no left shift in this conversion.
    const unsigned by = shift > 0 ? static_cast<unsigned>(shift) : 0u;
    conversion::forLines(height, [&](int y) {
        const uint32_t* s = rowOf<uint32_t>(source, y);
        uint16_t* d = rowOf<uint16_t>(destination, y);
        for (int x = 0; x < width; ++x) {
            // Shifting a 32-bit value by 32 or more is undefined in C++, so such shifts are
            // answered with 0 directly. The cast keeps the low 16 bits and does not saturate:
            // 0x12345 with shift 0 becomes 0x2345.
            d[x] = static_cast<uint16_t>(by >= 32 ? 0u : s[x] >> by);
        }
    });
}

void CFltFormatConvert::Mono32ToMono32(CImageLayout2D& source, CImageLayout2D& destination, int width,
                                       int height) {
    conversion::requireData(source, destination, "kz::CFltFormatConvert::Mono32ToMono32");
    conversion::forLines(height, [&](int y) {
        // Copies line by line because the two pitches may differ; only the width's samples are
        // written, and any padding at the end of a destination line is left as it was.
        std::memcpy(rowOf(destination, y), rowOf(source, y), sizeof(uint32_t) * static_cast<size_t>(width));
    });
}

// Packs through the given writer, which decides the byte layout. The output is addressed by sample
// index alone, with no pitch, so the packed lines follow each other without padding. The
// destination's format is left to the callers, since this method does not know which layout the
// writer produces.
void CFltFormatConvert::Mono12ToMono12Packed(CImageLayout2D& source, CImageLayout2D& destination, int width,
                                             int height, void (*writer)(uint8_t*, int32_t, uint32_t)) {
    conversion::requireData(source, destination, "kz::CFltFormatConvert::Mono12ToMono12Packed");
    uint8_t* out = dataOf(destination);
    const int32_t sourceWidth = source.GetWidth();
    // A line of odd width shares a byte with the next line. Each line writes the pixel pairs whose even
    // pixel it holds, so a pair straddling two lines is written by one thread only.
    conversion::forLines(height, [&](int y) {
        const uint16_t* s = rowOf<uint16_t>(source, y);
        const int32_t first = y * sourceWidth;
        int32_t x = (first & 1) != 0 ? 1 : 0;
        for (; x < width; ++x) {
            writer(out, first + x, s[x]);
        }
        if (((first + width) & 1) != 0 && y + 1 < height) {
            writer(out, first + width, rowOf<uint16_t>(source, y + 1)[0]);
        }
    });
}

void CFltFormatConvert::PackMono12Packed_V1(CImageLayout2D& source, CImageLayout2D& destination, int width,
                                            int height) {
    Mono12ToMono12Packed(source, destination, width, height, writeV1);
    destination.SetFormat(ibpfMono12Packed_V1);
}

void CFltFormatConvert::PackMono12Packed_V2(CImageLayout2D& source, CImageLayout2D& destination, int width,
                                            int height) {
    Mono12ToMono12Packed(source, destination, width, height, writeV2);
    destination.SetFormat(ibpfMono12Packed_V2);
}

// The packed side is described by its width in pixels and not by a pitch, matching the packer,
// which numbers samples across line ends. Only the unpacked side has a pitch.
void CFltFormatConvert::UnpackMono12Packed_V1(CImageLayout2D& source, CImageLayout2D& destination, int width,
                                              int height) {
    unpackMono12PackedV1Parallel(dataOf(source), source.GetWidth(), dataOf(destination), pitchOf(destination),
                                 width, height);
    destination.SetFormat(ibpfMono12);
}

void CFltFormatConvert::UnpackMono12Packed_V2(CImageLayout2D& source, CImageLayout2D& destination, int width,
                                              int height) {
    unpackMono12PackedV2Parallel(dataOf(source), source.GetWidth(), dataOf(destination), pitchOf(destination),
                                 width, height);
    destination.SetFormat(ibpfMono12);
}

// Expands to two declarations: a scope object that lives to the end of the enclosing block, and a
// reference to temporary image n. It needs a variable named driver in scope, sizes the image by
// m_roi, and cannot be the unbraced body of an if. Images in use at the same time need different
// n.
#define KZ_TEMP(var, n, F)                                                                                   \
    BufferInstallationScope var##Scope(driver, &Temp(n), F, m_roi.width, m_roi.height, m_deleteWhenReleased, \
                                       0, 0, 0);                                                             \
    CImageLayout2D& var = Temp(n)

// Widens to 12 bits in a temporary image, since the packers read 16-bit samples. pack is a member
// function pointer called on this object; it selects the packed layout written to Output().
void CFltFormatConvert::Mono8ToMono12Packed(CDriver& driver, CImageLayout2D& source, PackFn pack) {
    KZ_TEMP(first, 0, ibpfMono12);
    Mono8ToMono16(source, first, m_roi.width, m_roi.height, 4);
    (this->*pack)(first, Output(), m_roi.width, m_roi.height);
}

// Goes from colour to 8-bit grey, then to 12 bits, then to the packed layout. The grey image is
// still being read while the 12-bit one is filled, hence the two temporary slots.
void CFltFormatConvert::RGB888PackedToMono12Packed(CDriver& driver, CImageLayout2D& source, PackFn pack) {
    KZ_TEMP(first, 0, ibpfMono8);
    RGBPackedToMonoNoAlpha(source, first, driver, kReverse);
    KZ_TEMP(second, 1, ibpfMono12);
    Mono8ToMono16(first, second, first.GetWidth(), first.GetHeight(), 4);
    (this->*pack)(second, Output(), m_roi.width, m_roi.height);
}

void CFltFormatConvert::RGBx888PackedToMono12Packed(CDriver& driver, CImageLayout2D& source, PackFn pack) {
    KZ_TEMP(first, 0, ibpfMono8);
    RGBx888PackedToMono8(source, first);
    KZ_TEMP(second, 1, ibpfMono12);
    Mono8ToMono16(first, second, first.GetWidth(), first.GetHeight(), 4);
    (this->*pack)(second, Output(), m_roi.width, m_roi.height);
}

void CFltFormatConvert::RGBPlanarToMono12Packed(CDriver& driver, CImageLayout2D& source, PackFn pack) {
    // Taken before the inner block so that the grey image outlives it; the colour image in slot 0
    // is needed only to compute this one.
    KZ_TEMP(second, 1, ibpfMono8);
    {
        KZ_TEMP(first, 0, ibpfRGB888Packed);
        RGBx888PlanarToRGB888Packed(source, first);
        RGBPackedToMonoNoAlpha(first, second, driver, kReverse);
    }
    // Slot 0 is taken again, now as 12-bit mono. This relies on the inner block having ended the
    // scope of the colour image that used the same slot.
    KZ_TEMP(first, 0, ibpfMono12);
    Mono8ToMono16(second, first, m_roi.width, m_roi.height, 4);
    (this->*pack)(first, Output(), m_roi.width, m_roi.height);
}

void CFltFormatConvert::YUV422PlanarToMono12Packed(CDriver& driver, CImageLayout2D& source, PackFn pack) {
    // Relabels the caller's image so that it is treated as plain 8-bit mono, leaving the chroma
    // out of the conversion. The new format stays on the source after the call.
    source.SetFormat(ibpfMono8);
    KZ_TEMP(first, 0, ibpfMono12);
    Mono8ToMono16(source, first, source.GetWidth(), source.GetHeight(), 4);
    (this->*pack)(first, Output(), m_roi.width, m_roi.height);
}

// Passes the grey image as all three planes of a planar-to-packed copy, so each pixel gets three
// equal samples: grey 90 becomes 90, 90, 90.
void CFltFormatConvert::Mono8ToRGB888Packed(CImageLayout2D& source, CImageLayout2D& destination) {
    const Ipp8u* planes[3] = {dataOf(source), dataOf(source), dataOf(source)};
    check(ippiCopy_8u_P3C3R(planes, pitchOf(source), dataOf(destination), pitchOf(destination), m_roi),
          "kz::CFltFormatConvert::Mono8ToRGB888Packed", "ippiCopy_8u_P3C3R");
}

// The fourth byte of each pixel receives the grey value too, not a constant.
void CFltFormatConvert::Mono8ToRGBx888Packed(CImageLayout2D& source, CImageLayout2D& destination) {
    const Ipp8u* planes[4] = {dataOf(source), dataOf(source), dataOf(source), dataOf(source)};
    check(ippiCopy_8u_P4C4R(planes, pitchOf(source), dataOf(destination), pitchOf(destination), m_roi),
          "kz::CFltFormatConvert::Mono8ToRGBx888Packed", "ippiCopy_8u_P4C4R");
}

void CFltFormatConvert::Mono8ToRGBx888Planar(CImageLayout2D& source, CImageLayout2D& destination) {
    for (int c = 0; c < destination.GetChannelCount(); ++c) {
        check(ippiCopy_8u_C1R(dataOf(source), pitchOf(source), planeOf(destination, c), pitchOf(destination),
                              m_roi),
              "kz::CFltFormatConvert::Mono8ToRGBx888Planar", "ippiCopy_8u_C1R");
    }
}

// Samples are copied without scaling, so 12-bit grey gives colour samples that still range over 12
// bits.
void CFltFormatConvert::Mono16ToRGB16Packed(CImageLayout2D& source, CImageLayout2D& destination) {
    const Ipp16u* planes[3] = {samples16(source), samples16(source), samples16(source)};
    check(ippiCopy_16u_P3C3R(planes, pitchOf(source), samples16(destination), pitchOf(destination), m_roi),
          "kz::CFltFormatConvert::Mono16ToRGB16Packed", "ippiCopy_16u_P3C3R");
}

void CFltFormatConvert::Mono8ToYUV411_UYYVYY_Packed(CImageLayout2D& source, CImageLayout2D& destination) {
    conversion::requireData(source, destination, "kz::CFltFormatConvert::Mono8ToYUV411_UYYVYY_Packed");
    // Sets every byte to the neutral chroma value first; the loop then overwrites only the luma
    // positions. The fill must come before the loop, or it would erase the luma.
    std::memset(dataOf(destination), 128, destination.GetSize());
    const int width = source.GetWidth();
    const int rowBytes = pitchOf(destination);
    conversion::forLines(source.GetHeight(), [&](int y) {
        const uint8_t* s = rowOf(source, y);
        uint8_t* d = rowOf(destination, y);
        // The second condition ends the line once a luma position falls outside the destination's
        // pitch, which protects the next row when the source is wider than the destination.
        for (int x = 0; x < width && conversion::yuv411LumaOffset(x) < rowBytes; ++x) {
            d[conversion::yuv411LumaOffset(x)] = s[x];
        }
    });
}

void CFltFormatConvert::Mono8ToYUV422Packed(CImageLayout2D& source, CImageLayout2D& destination) {
    // Must run before m_chromaScratch is read below. The size matches the chroma steps, which use
    // the destination's pitch for each of its lines. One buffer serves as both chroma planes,
    // because grey has the same neutral value in both. It is a member, so conversions on the same
    // object share it.
    PrepareUVMonoBuffer(pitchOf(destination) * destination.GetHeight(), true, destination);
    const Ipp8u* planes[3] = {dataOf(source), m_chromaScratch.get(), m_chromaScratch.get()};
    const int steps[3] = {pitchOf(source), pitchOf(destination), pitchOf(destination)};
    check(ippiYCbCr422_8u_P3C2R(planes, steps, dataOf(destination), pitchOf(destination), m_roi),
          "kz::CFltFormatConvert::Mono8ToYUV422Packed", "ippiYCbCr422_8u_P3C2R");
}

void CFltFormatConvert::Mono8ToYUV422Planar(CImageLayout2D& source, CImageLayout2D& destination) {
    static const char* const kWhere = "kz::CFltFormatConvert::Mono8ToYUV422Planar";
    check(ippiCopy_8u_C1R(dataOf(source), pitchOf(source), planeOf(destination, 0), pitchOf(destination, 0),
                          m_roi),
          kWhere, "ippiCopy_8u_C1R");
    // The chroma planes have half the width and the full height, each with its own pitch: a 640 x
    // 480 image gets two areas of 320 x 480 filled with 128.
    for (int c = 1; c <= 2; ++c) {
        check(ippiSet_8u_C1R(128, planeOf(destination, c), pitchOf(destination, c),
                             {m_roi.width / 2, m_roi.height}),
              kWhere, "ippiSet_8u_C1R");
    }
}

// positions holds the byte offsets of luma and the two chroma samples within a 3-byte pixel. Each
// of the three calls writes every third byte from its offset and leaves the others alone, so their
// order does not matter. With positions {1, 0, 2}, grey 200 gives the bytes 128, 200, 128.
void CFltFormatConvert::Mono8ToYUV444Packed(CImageLayout2D& source, CImageLayout2D& destination,
                                            const int positions[3], int width, int height) {
    static const char* const kWhere = "kz::CFltFormatConvert::Mono8ToYUV444Packed";
    uint8_t* d = dataOf(destination);
    const IppiSize roi{width, height};
    check(ippiCopy_8u_C1C3R(dataOf(source), pitchOf(source), d + positions[0], pitchOf(destination), roi),
          kWhere, "ippiCopy_8u_C1C3R");
    check(ippiSet_8u_C3CR(128, d + positions[1], pitchOf(destination), roi), kWhere, "ippiSet_8u_C3CR");
    check(ippiSet_8u_C3CR(128, d + positions[2], pitchOf(destination), roi), kWhere, "ippiSet_8u_C3CR");
}

void CFltFormatConvert::Mono16ToYUV444Packed(CImageLayout2D& source, CImageLayout2D& destination,
                                             const int positions[3], int width, int height) {
    static const char* const kWhere = "kz::CFltFormatConvert::Mono16ToYUV444Packed";
    // Mid-scale chroma for the source's depth: 128 << 2 = 512 for 10 bits, 128 << 4 = 2048 for 12
    // bits. The depth must be at least 8, as the shift count would otherwise be negative.
    const Ipp16u neutral = static_cast<Ipp16u>(128u << (source.GetChannelBitDepth(0) - 8));
    Ipp16u* d = samples16(destination);
    const IppiSize roi{width, height};
    // d points to 16-bit samples, so positions counts samples here, not bytes, while the pitches
    // remain in bytes.
    check(ippiCopy_16u_C1C3R(samples16(source), pitchOf(source), d + positions[0], pitchOf(destination), roi),
          kWhere, "ippiCopy_16u_C1C3R");
    check(ippiSet_16u_C3CR(neutral, d + positions[1], pitchOf(destination), roi), kWhere, "ippiSet_16u_C3CR");
    check(ippiSet_16u_C3CR(neutral, d + positions[2], pitchOf(destination), roi), kWhere, "ippiSet_16u_C3CR");
}

void CFltFormatConvert::Mono16ToYUV444Packed8Bit(CDriver& driver, CImageLayout2D& source,
                                                 const int positions[3]) {
    KZ_TEMP(first, 0, ibpfMono8);
    // The shift brings the source's full range down to 8 bits: at a depth of 12 it is 4, and 4095
    // becomes 255. Mono16ToMono8 shifts in place, so the source's samples are changed by this
    // conversion. A depth below 8 turns into a huge unsigned shift, which Mono16ToMono8 rejects
    // with an exception.
    Mono16ToMono8(source, first, m_roi.width, m_roi.height,
                  static_cast<uint32_t>(source.GetChannelBitDepth(0) - 8));
    Mono8ToYUV444Packed(first, Output(), positions, first.GetWidth(), first.GetHeight());
}

void CFltFormatConvert::MonoToYUV422Packed(CImageLayout2D& source, CImageLayout2D& destination,
                                           bool lumaFirst) {
    const int depth = source.GetChannelBitDepth(0);
    // A depth of 0 gives -1, which the cast turns into 65535, so this single comparison rejects it
    // as well.
    if (static_cast<uint16_t>(depth - 1) > 16) {
        throw std::invalid_argument("shift value too large for this data type");
    }
    // Half of the depth's range, the chroma value of grey: 512 for 10 bits, 2048 for 12 bits.
    const uint16_t neutral = static_cast<uint16_t>(1u << (depth - 1));
    conversion::requireData(source, destination, "kz::CFltFormatConvert::MonoToYUV422Packed");
    const int width = source.GetWidth();
    conversion::forLines(source.GetHeight(), [&](int y) {
        const uint16_t* s = rowOf<uint16_t>(source, y);
        uint16_t* d = rowOf<uint16_t>(destination, y);
        for (int x = 0; x < width; ++x) {
            // Each pixel takes two 16-bit samples, luma and chroma, in the order lumaFirst
            // selects. The two chroma components need no separate handling, since both are
            // neutral: at 10 bits, grey 700 becomes 700, 512 or 512, 700.
            d[2 * x] = lumaFirst ? s[x] : neutral;
            d[2 * x + 1] = lumaFirst ? neutral : s[x];
        }
    });
}

}  // namespace kz
