/*
 * Builds a table of layout facts, indexed by pixel format number, and answers lookups in it. Small
 * constexpr builders each fill a complete PixelFormatInfo for one family of formats, makeTable
 * stores their results under the enumerators, and formats that fit no family are written out field
 * by field. findPixelFormat returns pointers into that constant table, so they stay valid for the
 * whole run, need no lock and must not be freed.
 */
#include "driver/PixelFormat.h"

#include <array>

namespace kz {

namespace {

using namespace kzKESTO::acquire;

// One slot for each number from 0 to the highest format, 31 in all. A format with a higher number
// has to replace ibpfRGB888Planar here; otherwise its entry in makeTable lies outside the array
// and the constant evaluation does not compile.
constexpr int kFormatSlots = ibpfRGB888Planar + 1;

// One-channel formats: every channel argument reads channel 0.
constexpr PixelFormatInfo mono(const char* name, int bytesPerPixel, int bitDepth) {
    // planar is true, yet offsetChannels is 0, so the channel offset is 0 throughout. ibpfRaw
    // passes 0 bytes per pixel: its pitches become 0, but its size factor becomes 1, so a raw
    // image still gets one byte for each pixel counted.
    return {name,
            bytesPerPixel,
            1,
            bitDepth,
            true,
            false,
            false,
            {nullptr, nullptr, nullptr},
            {bytesPerPixel, bytesPerPixel, bytesPerPixel},
            {bytesPerPixel, 0, 0},
            1,
            0,
            {0, 0, 0, 0},
            1,
            0,
            bytesPerPixel == 0 ? 1 : bytesPerPixel,
            false};
}

// The two 12-bit mono formats that store two pixels in three bytes.
constexpr PixelFormatInfo mono12Packed(const char* name) {
    // The line pitch is width * 3 / 2, so 640 pixels take 960 bytes, although bytesPerPixel and
    // the pixel pitch say 2. sizeFactor is 0 because packed12 selects the other size rule: 5
    // pixels need (3 * 5 + 1) / 2 = 8 bytes, plus 1 for the odd count, 9.
    return {name,      2,         1, 12, false,        false, false, {nullptr, nullptr, nullptr},
            {2, 2, 2}, {3, 0, 0}, 2, 0,  {0, 0, 0, 0}, 1,     0,     0,
            true};
}

// Three channels interleaved in one plane; all channels start at offset 0.
constexpr PixelFormatInfo packed(const char* name, int bytesPerPixel, int bitDepth, bool yuv, bool deepRGB,
                                 const char* c0, const char* c1, const char* c2,
                                 std::array<int, 3> pixelPitch, int sizeFactor) {
    // c0 to c2 and pixelPitch must be in the same channel order, since both are indexed by
    // channel. The single line pitch, bytesPerPixel * width, holds for all three channels.
    return {name,
            bytesPerPixel,
            3,
            bitDepth,
            false,
            yuv,
            deepRGB,
            {c0, c1, c2},
            {pixelPitch[0], pixelPitch[1], pixelPitch[2]},
            {bytesPerPixel, 0, 0},
            1,
            0,
            {0, 0, 0, 0},
            1,
            0,
            sizeFactor,
            false};
}

// Each pixel carries all three samples, so every channel repeats after one whole pixel. Formats
// that store B first call packed directly with their own names.
constexpr PixelFormatInfo rgbPacked(const char* name, int bytesPerPixel, int bitDepth, bool deepRGB) {
    return packed(name, bytesPerPixel, bitDepth, false, deepRGB, "R", "G", "B",
                  {bytesPerPixel, bytesPerPixel, bytesPerPixel}, bytesPerPixel);
}

// Three channels as planes one behind the other, each with a line pitch of one byte per pixel.
constexpr PixelFormatInfo planar(const char* name, bool yuv, int planesAllocated) {
    // At 640 x 480 the planes start at 0, 307200 and 614400. planesAllocated serves both as the
    // number of channels with an offset and as the size factor: with 4, an offset of 921600 is
    // answered too and 1228800 bytes are allocated.
    const char* c0 = yuv ? "Y" : "R";
    const char* c1 = yuv ? "U" : "G";
    const char* c2 = yuv ? "V" : "B";
    // RGBx888Planar reserves a fourth plane and answers its offset as well.
    return {name,      3,         3, 8, true,         yuv, false,           {c0, c1, c2},
            {1, 1, 1}, {1, 0, 0}, 1, 0, {0, 1, 2, 3}, 1,   planesAllocated, planesAllocated,
            false};
}

constexpr std::array<PixelFormatInfo, kFormatSlots> makeTable() {
    // Value initialisation leaves name null in slots that get no entry, such as 19;
    // findPixelFormat relies on this to tell a gap from a format.
    std::array<PixelFormatInfo, kFormatSlots> t{};
    t[ibpfRaw] = mono("ibpfRaw", 0, 0);
    t[ibpfMono8] = mono("ibpfMono8", 1, 8);
    t[ibpfMono16] = mono("ibpfMono16", 2, 16);
    t[ibpfRGBx888Packed] = rgbPacked("ibpfRGBx888Packed", 4, 8, false);
    // Two neighbouring pixels share one U and one V in four bytes (Y U Y V), so Y repeats every 2
    // bytes but U and V only every 4.
    t[ibpfYUV422Packed] = packed("ibpfYUV422Packed", 2, 8, true, false, "Y", "U", "V", {2, 4, 4}, 2);
    t[ibpfRGBx888Planar] = planar("ibpfRGBx888Planar", false, 4);
    t[ibpfMono10] = mono("ibpfMono10", 2, 10);
    t[ibpfMono12] = mono("ibpfMono12", 2, 12);
    t[ibpfMono14] = mono("ibpfMono14", 2, 14);
    t[ibpfRGB888Packed] = rgbPacked("ibpfRGB888Packed", 3, 8, false);
    t[ibpfYUV444Planar] = planar("ibpfYUV444Planar", true, 3);
    t[ibpfMono32] = mono("ibpfMono32", 4, 32);
    // 4:2:2 planes: Y at full width, U and V at half width behind it.
    t[ibpfYUV422Planar] = {
        "ibpfYUV422Planar", 2, 3, 8, true, true, false, {"Y", "U", "V"}, {1, 1, 1}, {2, 1, 1}, 2, 3,
        {0, 2, 3, 0},       2, 3, 2, false};
    // The deep RGB formats spend two bytes on each channel whatever the bit depth, hence 6 bytes
    // per pixel from 10 to 16 bits.
    t[ibpfRGB101010Packed] = rgbPacked("ibpfRGB101010Packed", 6, 10, true);
    t[ibpfRGB121212Packed] = rgbPacked("ibpfRGB121212Packed", 6, 12, true);
    t[ibpfRGB141414Packed] = rgbPacked("ibpfRGB141414Packed", 6, 14, true);
    t[ibpfRGB161616Packed] = rgbPacked("ibpfRGB161616Packed", 6, 16, true);
    // Channel 0 is U here, so the pitches move with the names: 4 for U, 2 for Y, 4 for V.
    t[ibpfYUV422_UYVYPacked] =
        packed("ibpfYUV422_UYVYPacked", 2, 8, true, false, "U", "Y", "V", {4, 2, 4}, 2);
    t[ibpfMono12Packed_V2] = mono12Packed("ibpfMono12Packed_V2");
    // Ten-bit samples take two bytes each, which doubles the pitches of the 8-bit format from 2,
    // 4, 4 to 4, 8, 8.
    t[ibpfYUV422_10Packed] = packed("ibpfYUV422_10Packed", 4, 10, true, false, "Y", "U", "V", {4, 8, 8}, 4);
    t[ibpfYUV422_UYVY_10Packed] =
        packed("ibpfYUV422_UYVY_10Packed", 4, 10, true, false, "U", "Y", "V", {8, 4, 8}, 4);
    t[ibpfBGR888Packed] = packed("ibpfBGR888Packed", 3, 8, false, false, "B", "G", "R", {3, 3, 3}, 3);
    // Three 10-bit channels share one 4-byte pixel here, unlike the 6 bytes of
    // ibpfRGB101010Packed.
    t[ibpfBGR101010Packed_V2] =
        packed("ibpfBGR101010Packed_V2", 4, 10, false, true, "B", "G", "R", {4, 4, 4}, 4);
    t[ibpfYUV444_UYVPacked] = packed("ibpfYUV444_UYVPacked", 3, 8, true, false, "U", "Y", "V", {3, 3, 3}, 3);
    t[ibpfYUV444_UYV_10Packed] =
        packed("ibpfYUV444_UYV_10Packed", 6, 10, true, false, "U", "Y", "V", {6, 6, 6}, 6);
    t[ibpfYUV444Packed] = packed("ibpfYUV444Packed", 3, 8, true, false, "Y", "U", "V", {3, 3, 3}, 3);
    t[ibpfYUV444_10Packed] = packed("ibpfYUV444_10Packed", 6, 10, true, false, "Y", "U", "V", {6, 6, 6}, 6);
    t[ibpfMono12Packed_V1] = mono12Packed("ibpfMono12Packed_V1");
    // 4:1:1 in groups of six bytes (U Y Y V Y Y): its size and line pitch follow the 12-bit packed rule.
    t[ibpfYUV411_UYYVYY_Packed] = {"ibpfYUV411_UYYVYY_Packed",
                                   2,
                                   3,
                                   8,
                                   false,
                                   true,
                                   false,
                                   {"U", "Y", "V"},
                                   {6, 1, 6},
                                   {3, 0, 0},
                                   2,
                                   0,
                                   {0, 0, 0, 0},
                                   1,
                                   0,
                                   0,
                                   true};
    t[ibpfRGB888Planar] = planar("ibpfRGB888Planar", false, 3);
    return t;
}

// Being constexpr, the table is complete before any dynamic initialisation, so static objects
// elsewhere may look formats up in their constructors.
constexpr std::array<PixelFormatInfo, kFormatSlots> kFormats = makeTable();

}  // namespace

const PixelFormatInfo* findPixelFormat(int format) noexcept {
    // The range tests must come before the table access: ibpfAuto is -1 and would index outside
    // the array.
    if (format < 0 || format >= kFormatSlots || kFormats[format].name == nullptr) {
        return nullptr;
    }
    return &kFormats[format];
}

}  // namespace kz
