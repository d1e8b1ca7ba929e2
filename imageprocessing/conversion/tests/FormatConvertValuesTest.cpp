// Worked values of the converters, edge cases of the execute frame and the kernels against references.
#include "ConversionTestSupport.h"
#include "foundation/Exceptions.h"
#include "imageprocessing/conversion/ParallelConversionLoops.h"
#include "imageprocessing/conversion/RGBKernels.h"
#include "platform/ipp/ipp.h"
#include "platform/ipp/ippTestSeam.h"

#include <omp.h>

#include <regex>
#include <set>
#include <stdexcept>

namespace kz::test {
namespace {

// Checks conversion results against bytes worked out by hand, against reference code written in
// the tests, or against IPP. Most tests build an image through the fixture, write its samples as
// raw bytes, run convert to a target format, then compare the status and the bytes of the result,
// which may be the input image itself. Others call methods of the converter directly, or make an
// IPP call fail, to reach guards and error paths. The kernel tests run a vectorised prefix, let
// scalar code or IPP finish the row, and compare. The OpenMP thread count and the vector kernel
// switch are global, so tests that change them set them back.
uint16_t sample16(const CImageLayout2D& image, int x, int y, int index = 0) {
    uint16_t v;
    std::memcpy(&v, bytes(image) + image.GetLinePitch(0) * y + 2 * x + 2 * index, 2);
    return v;
}

// Takes the same position as sample16 with index 0: x counts 16-bit samples, not pixels, and y
// steps by the line pitch. memcpy avoids any demand on the alignment of the address.
void setSample16(CImageLayout2D& image, int x, int y, uint16_t value) {
    std::memcpy(bytes(image) + image.GetLinePitch(0) * y + 2 * x, &value, 2);
}

// Reads a whole 32-bit pixel, so x counts pixels here, at 4 bytes each.
uint32_t word(const CImageLayout2D& image, int x, int y) {
    uint32_t v;
    std::memcpy(&v, bytes(image) + image.GetLinePitch(0) * y + 4 * x, 4);
    return v;
}

using Converter = ConverterFixture;

TEST_F(Converter, AcceptsTheFormatsOfTheConversionSet) {
    // Both sides are compared as sets, so neither the order of the list nor a repeated entry in it
    // matters.
    const std::set<int> expected(acceptedFormats().begin(), acceptedFormats().end());
    EXPECT_EQ(expected, converter_->GetSupportedFormats());
    EXPECT_EQ(ibpfRGBx888Packed, converter_->GetOutputFormat());
}

// ---- Packed 12-bit byte layouts ----

// Reference packing written from the byte layout: pixel n of the image starts at byte 3n / 2.
std::vector<uint8_t> referencePack(const std::vector<uint16_t>& pixels, bool v2) {
    // 12 bits per pixel are rounded up to whole bytes: 3 pixels need (9 + 1) / 2 = 5 bytes, to
    // which one spare is added. The zero fill matters because neighbouring pixels merge their
    // nibbles into a shared byte.
    std::vector<uint8_t> out((3 * pixels.size() + 1) / 2 + 1, 0);
    for (size_t n = 0; n < pixels.size(); ++n) {
        const uint16_t p = pixels[n] & 0xFFF;
        uint8_t* b = out.data() + 3 * n / 2;
        // Two pixels share three bytes, and the middle one holds a nibble of each, so each branch
        // keeps the other pixel's half. The versions differ only in the even pixel: V1 stores its
        // low eight bits first, V2 its high eight bits. For 0xABC and 0x123, V1 gives BC 3A 12 and
        // V2 gives AB 3C 12.
        if (n % 2 == 0) {
            b[0] = static_cast<uint8_t>(v2 ? p >> 4 : p & 0xFF);
            b[1] = static_cast<uint8_t>((b[1] & 0xF0) | (v2 ? p & 0x0F : p >> 8));
        } else {
            b[0] = static_cast<uint8_t>((b[0] & 0x0F) | ((p & 0x0F) << 4));
            b[1] = static_cast<uint8_t>(p >> 4);
        }
    }
    return out;
}

TEST_F(Converter, PacksTwelveBitLayoutsByteForByte) {
    struct Case {
        int format;
        int width, height;
        std::vector<uint16_t> pixels;
        std::vector<uint8_t> expected;  // leading bytes of the packed image
    };
    // The two-pixel rows tell the nibble orders apart. In the three-pixel rows all nibbles of a
    // pixel are equal, so V1 and V2 expect the same bytes; these rows check the joint between
    // lines, where byte 4 is 0x43: 3 from pixel 2 and 4 from pixel 3.
    const Case cases[] = {
        {ibpfMono12Packed_V1, 2, 1, {0xABC, 0x123}, {0xBC, 0x3A, 0x12}},
        {ibpfMono12Packed_V2, 2, 1, {0xABC, 0x123}, {0xAB, 0x3C, 0x12}},
        // Width 3: pixel 3 starts line 1 inside byte 4, sharing it with pixel 2 of line 0.
        {ibpfMono12Packed_V1,
         3,
         2,
         {0x111, 0x222, 0x333, 0x444, 0x555, 0x666},
         {0x11, 0x21, 0x22, 0x33, 0x43, 0x44, 0x55, 0x65, 0x66}},
        {ibpfMono12Packed_V2,
         3,
         2,
         {0x111, 0x222, 0x333, 0x444, 0x555, 0x666},
         {0x11, 0x21, 0x22, 0x33, 0x43, 0x44, 0x55, 0x65, 0x66}},
    };
    for (const Case& c : cases) {
        auto mono = makeImage(ibpfMono12, c.width, c.height);
        for (int i = 0; i < c.width * c.height; ++i)
            setSample16(*mono, i % c.width, i / c.width, c.pixels[i]);
        int status = -1;
        CImageLayout2D* packed = convert(*mono, c.format, status);
        ASSERT_EQ(CFltBase::statusApplied, status);
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(c.expected[i], bytes(*packed)[i]) << stripped(c.format) << " byte " << i;
        }
        // And back: the same 12-bit values.
        auto again = makeImage(c.format, c.width, c.height);
        // The packed bytes are copied into a separate input image, so the way back does not read
        // from the image that the previous conversion returned.
        std::memcpy(bytes(*again), bytes(*packed), again->GetSize());
        CImageLayout2D* unpacked = convert(*again, ibpfMono12, status);
        ASSERT_EQ(CFltBase::statusApplied, status);
        for (int i = 0; i < c.width * c.height; ++i) {
            EXPECT_EQ(c.pixels[i], sample16(*unpacked, i % c.width, i / c.width));
        }
    }
}

TEST_F(Converter, PacksOddWidthsOnManyThreadsWithoutLosingNibbles) {
    for (const int threads : {1, 3, 8}) {
        for (const int format : {ibpfMono12Packed_V1, ibpfMono12Packed_V2}) {
            omp_set_num_threads(threads);
            const int width = 301, height = 123;  // every second line begins in the middle of a byte
            auto mono = makeImage(ibpfMono12, width, height);
            std::vector<uint16_t> pixels(static_cast<size_t>(width) * height);
            // The fixed seed gives the same pixels for each thread count and each layout.
            std::mt19937 random(5);
            for (size_t i = 0; i < pixels.size(); ++i) {
                pixels[i] = static_cast<uint16_t>(random() & 0xFFF);
                setSample16(*mono, static_cast<int>(i % width), static_cast<int>(i / width), pixels[i]);
            }
            int status = -1;
            CImageLayout2D* packed = convert(*mono, format, status);
            ASSERT_EQ(CFltBase::statusApplied, status);
            const std::vector<uint8_t> expected = referencePack(pixels, format == ibpfMono12Packed_V2);
            const std::vector<uint8_t> got = contents(*packed);
            // 301 * 123 = 37023 pixels take 55534.5 bytes. The division rounds down, so only full
            // bytes are compared and the half-used last byte is left out.
            ASSERT_GE(got.size(), (3 * pixels.size()) / 2);
            for (size_t i = 0; i < (3 * pixels.size()) / 2; ++i) {
                ASSERT_EQ(expected[i], got[i]) << "byte " << i << " threads " << threads;
            }
        }
    }
    // The thread count is global to the process, so it is put back for the tests that follow.
    omp_set_num_threads(omp_get_num_procs());
}

TEST_F(Converter, UnpacksTwelveBitPixelsFromTheirBytes) {
    struct Case {
        int format;
        int width;
        std::vector<uint8_t> packed;
        std::vector<uint16_t> pixels;
    };
    // In the first row the even pixel takes byte 0 as its low bits and the low nibble of byte 1 as
    // its high bits, giving 0x412. V2 reads the same bytes as 0x12 followed by 4, giving 0x124.
    // The odd pixel is 0x56 followed by the nibble 3 in both versions.
    const Case cases[] = {
        {ibpfMono12Packed_V1, 2, {0x12, 0x34, 0x56}, {0x412, 0x563}},
        {ibpfMono12Packed_V2, 2, {0x12, 0x34, 0x56}, {0x124, 0x563}},
        // Width 3, two lines: line 1 starts with the odd pixel 3, byte 5 * 16 plus the high nibble of byte 4.
        {ibpfMono12Packed_V1,
         3,
         {0x01, 0x20, 0x03, 0x04, 0x50, 0x06, 0x07, 0x80, 0x09},
         {0x001, 0x032, 0x004, 0x065, 0x007, 0x098}},
    };
    for (const Case& c : cases) {
        // The height follows from the pixel count: six pixels at width 3 make two lines.
        const int height = static_cast<int>(c.pixels.size()) / c.width;
        auto packed = makeImage(c.format, c.width, height);
        std::memcpy(bytes(*packed), c.packed.data(), c.packed.size());
        int status = -1;
        CImageLayout2D* mono = convert(*packed, ibpfMono16, status);
        ASSERT_EQ(CFltBase::statusApplied, status);
        for (size_t i = 0; i < c.pixels.size(); ++i) {
            // Mono16 is the 12-bit value shifted left by 4.
            EXPECT_EQ(c.pixels[i] << 4,
                      sample16(*mono, static_cast<int>(i) % c.width, static_cast<int>(i) / c.width));
        }
    }
}

// ---- Packed 10-bit words ----

TEST_F(Converter, PacksAndUnpacksTenBitWords) {
    struct Case {
        int from;
        std::vector<uint16_t> samples;  // per pixel, in the source's memory order
        uint32_t word;
    };
    // The expected words hold B in bits 20 to 29, G in bits 10 to 19 and R in bits 0 to 9.
    // Eight-bit samples are shifted left by 2, so 255 becomes 1020, not 1023, and 1 becomes 4 in
    // each field, which is 0x401004. ibpfBGR888Packed lies R, G, B in memory, so its last byte
    // 0x56 becomes 0x158 in the B field.
    const Case cases[] = {
        {ibpfRGB101010Packed, {512, 0, 1023}, (512u << 20) | 1023u},  // B, G, R in memory
        {ibpfMono8, {255}, (1020u << 20) | (1020u << 10) | 1020u},
        {ibpfMono8, {1}, 0x401004u},
        {ibpfBGR888Packed, {0x12, 0x34, 0x56}, (0x158u << 20) | (0xD0u << 10) | 0x48u},
        {ibpfMono10, {700}, (700u << 20) | (700u << 10) | 700u},
    };
    for (const Case& c : cases) {
        auto image = makeImage(c.from, 1, 1);
        const int depth = CImageLayout2D::GetChannelBitDepth(c.from, 0);
        for (size_t i = 0; i < c.samples.size(); ++i) {
            // Eight-bit formats take one byte per sample, while the 10-bit sources here take two,
            // so the list is written with the step that fits the depth of channel 0.
            if (depth == 8) {
                bytes(*image)[i] = static_cast<uint8_t>(c.samples[i]);
            } else {
                std::memcpy(bytes(*image) + 2 * i, &c.samples[i], 2);
            }
        }
        int status = -1;
        CImageLayout2D* packed = convert(*image, ibpfBGR101010Packed_V2, status);
        ASSERT_EQ(CFltBase::statusApplied, status);
        EXPECT_EQ(c.word, word(*packed, 0, 0)) << stripped(c.from);
        // Three fields of 10 bits leave bits 30 and 31 over, and the converter has to write them
        // as zero.
        EXPECT_EQ(0u, word(*packed, 0, 0) >> 30);
    }
    // Unpacking R = 1023, G = 0, B = 512 to 8 bits keeps the eight high bits of each field.
    auto packed = makeImage(ibpfBGR101010Packed_V2, 1, 1);
    const uint32_t w = (512u << 20) | 1023u;
    std::memcpy(bytes(*packed), &w, 4);
    int status = -1;
    CImageLayout2D* rgb = convert(*packed, ibpfRGB888Packed, status);
    ASSERT_EQ(CFltBase::statusApplied, status);
    // The result lies B, G, R in memory: 512 >> 2 = 0x80 comes first and 1023 >> 2 = 0xFF last.
    EXPECT_EQ(0x80, bytes(*rgb)[0]);
    EXPECT_EQ(0x00, bytes(*rgb)[1]);
    EXPECT_EQ(0xFF, bytes(*rgb)[2]);
}

// ---- YUV numbers ----

TEST(PixelFunctions, WorkedValues) {
    uint8_t r8, g8, b8;
    // The last two arguments are the neutral chroma and the largest sample value. U is one below
    // neutral, so B is 97.968, which truncates to 97 where rounding would give 98; V is neutral,
    // so R equals Y.
    kz::yuvToRgbPixel8(100, 127, 128, &r8, &g8, &b8, 128, 255);
    EXPECT_EQ(97, b8);  // T(100 - 2.032)
    EXPECT_EQ(100, r8);
    uint16_t y, u, v;
    // With R = 0 and G = B = 1023, the usual weights give Y = (0.587 + 0.114) * 1023 = 717.1,
    // truncated to 717. V would fall below zero and is limited to 0.
    kz::rgbToYuvPixel(0, 1023, 1023, &y, &u, &v, 512, 1023);
    EXPECT_EQ(717, y);
    EXPECT_EQ(662, u);
    EXPECT_EQ(0, v);
    uint16_t r, g, b;
    // Neutral chroma adds nothing to any channel, so the grey level comes back unchanged in all
    // three.
    kz::yuvToRgbPixel16(512, 512, 512, &r, &g, &b, 512, 1023);
    EXPECT_EQ(512, r);
    EXPECT_EQ(512, g);
    EXPECT_EQ(512, b);
    EXPECT_EQ(1u << 9, kz::powerOfTwo16(9));
    // 2 to the power of 16 does not fit into 16 bits and is returned as 0, while 17 is the first
    // exponent tested here that is refused.
    EXPECT_EQ(0, kz::powerOfTwo16(16));
    EXPECT_THROW(kz::powerOfTwo16(17), std::invalid_argument);
}

// The 10-bit 4:2:2 pair loop truncates the chroma terms before it adds the luma; the per-pixel function
// truncates the sum.
TEST_F(Converter, PairLoopTruncatesChromaTermsSeparately) {
    struct Case {
        uint16_t y, u, v;
        uint16_t b, g, r;
    };
    // In the second row U is 88 above neutral. B = 500 + T(178.8) = 678, and G = 500 - T(34.67) =
    // 466, whereas truncating the whole sum 465.33 would give 465.
    const Case cases[] = {
        {512, 512, 512, 512, 512, 512},
        {500, 600, 512, 678, 466, 500},
        {100, 511, 512, 98, 100, 100},  // 100 + T(-2.032) = 98, where yuvToRgbPixel16 gives T(97.968) = 97
        {1000, 1023, 1023, 1023, 502, 1023},  // G = 1000 - T(498.225)
        {0, 0, 0, 0, 499, 0},                 // G = 0 - T(-499.2), the others limited to 0
    };
    for (const Case& c : cases) {
        auto yuv = makeImage(ibpfYUV422_10Packed, 2, 1);
        // Both pixels get the same Y and share one U and one V, so the loop below expects the same
        // colour twice.
        const uint16_t pair[4] = {c.y, c.u, c.y, c.v};
        std::memcpy(bytes(*yuv), pair, sizeof pair);
        int status = -1;
        CImageLayout2D* rgb = convert(*yuv, ibpfRGB101010Packed, status);
        ASSERT_EQ(CFltBase::statusApplied, status);
        for (int x = 0; x < 2; ++x) {
            // The result has three 16-bit samples per pixel, B first, and sample16 counts samples,
            // hence 3 * x.
            EXPECT_EQ(c.b, sample16(*rgb, 3 * x, 0)) << c.y << "," << c.u << "," << c.v;
            EXPECT_EQ(c.g, sample16(*rgb, 3 * x + 1, 0));
            EXPECT_EQ(c.r, sample16(*rgb, 3 * x + 2, 0));
        }
    }
    uint16_t r, g, b;
    kz::yuvToRgbPixel16(100, 511, 512, &r, &g, &b, 512, 1023);
    EXPECT_EQ(97, b);
}

TEST_F(Converter, Yuv411WidthBelowFourIsRejected) {
    auto yuv = makeImage(ibpfYUV411_UYYVYY_Packed, 3, 2);
    int status = -1;
    // One chroma pair serves four pixels in this format, so width 3 holds no full group. A refused
    // conversion hands back the input image, not null, so callers have to look at the status.
    EXPECT_EQ(yuv.get(), convert(*yuv, ibpfYUV422Packed, status));
    EXPECT_EQ(CFltBase::statusFailed, status);
    EXPECT_NE(
        std::string::npos,
        takeLog().find("-2112, additional information: This function needs an input width greater than 3"));
}

TEST_F(Converter, Yuv411GroupsKeepTheirChroma) {
    auto yuv = makeImage(ibpfYUV411_UYYVYY_Packed, 8, 1);
    // Six bytes hold four pixels as U Y Y V Y Y. The first group has U = 10 and V = 20 for the Y
    // values 1 to 4, and the output repeats that chroma in both of its two-pixel pairs.
    const uint8_t groups[12] = {10, 1, 2, 20, 3, 4, 30, 5, 6, 40, 7, 8};
    std::memcpy(bytes(*yuv), groups, sizeof groups);
    int status = -1;
    CImageLayout2D* packed = convert(*yuv, ibpfYUV422Packed, status);
    ASSERT_EQ(CFltBase::statusApplied, status);
    const uint8_t expected[16] = {1, 10, 2, 20, 3, 10, 4, 20, 5, 30, 6, 40, 7, 30, 8, 40};
    EXPECT_EQ(0, std::memcmp(expected, bytes(*packed), sizeof expected));
}

TEST_F(Converter, Yuv444ToYuv422AveragesChromaDownward) {
    auto yuv = makeImage(ibpfYUV444Packed, 3, 1);
    // The first two pixels are averaged with the fraction dropped: U = (10 + 11) / 2 = 10 and V =
    // (100 + 103) / 2 = 101. The third pixel has no partner, so its V of 80 has no place in the
    // output and only six bytes are compared.
    const uint8_t pixels[9] = {50, 10, 100, 60, 11, 103, 70, 90, 80};
    std::memcpy(bytes(*yuv), pixels, sizeof pixels);
    int status = -1;
    CImageLayout2D* packed = convert(*yuv, ibpfYUV422Packed, status);
    ASSERT_EQ(CFltBase::statusApplied, status);
    // The lone last pixel writes its Y and its own U only.
    const uint8_t expected[6] = {50, 10, 60, 101, 70, 90};
    EXPECT_EQ(0, std::memcmp(expected, bytes(*packed), sizeof expected));
}

// The half-width chroma planes of an odd row hold no chroma for its lone last pixel; it must not spill
// into the next row, and reading back it takes the chroma of the pair before it.
TEST_F(Converter, OddWidthPlanarChromaStaysInItsRow) {
    auto packed = makeImage(ibpfYUV422Packed, 5, 2);
    // Each row is two full Y U Y V pairs followed by a lone Y and U. The lone U values, 12 and 32,
    // are the ones that must not turn up in the planes.
    const uint8_t rows[2][10] = {{1, 10, 2, 20, 3, 11, 4, 21, 5, 12}, {6, 30, 7, 40, 8, 31, 9, 41, 10, 32}};
    for (int y = 0; y < 2; ++y)
        std::memcpy(bytes(*packed) + packed->GetLinePitch(0) * y, rows[y], 10);
    int status = -1;
    CImageLayout2D* planar = convert(*packed, ibpfYUV422Planar, status);
    ASSERT_EQ(CFltBase::statusApplied, status);
    const auto plane = [&](int c, int y, int x) {
        return bytes(*planar)[planar->GetChannelOffset(c) + planar->GetLinePitch(c) * y + x];
    };
    // The chroma pitch is 5 / 2 = 2 bytes. A third U written in row 0 would land on the first U of
    // row 1, which is expected to be 30.
    EXPECT_EQ(2, planar->GetLinePitch(1));
    EXPECT_EQ(30, plane(1, 1, 0));
    EXPECT_EQ(31, plane(1, 1, 1));
    EXPECT_EQ(41, plane(2, 1, 1));
    auto back = makeImage(ibpfYUV422Planar, 5, 2);
    std::memcpy(bytes(*back), bytes(*planar), back->GetSize());
    CImageLayout2D* yuv444 = convert(*back, ibpfYUV444Packed, status);
    ASSERT_EQ(CFltBase::statusApplied, status);
    // This is the pixel at x = 4 of row 1, at three bytes per pixel. It keeps its own Y of 10 but
    // takes U = 31 and V = 41 from the pair before it.
    const uint8_t* last = bytes(*yuv444) + yuv444->GetLinePitch(0) + 3 * 4;
    EXPECT_EQ(10, last[0]);
    EXPECT_EQ(31, last[1]);
    EXPECT_EQ(41, last[2]);
}

// ---- Execute frame ----

TEST_F(Converter, InPlaceAndRelabellingCases) {
    {
        // Mono12 and Mono16 both use two bytes per sample, so the shift left by 4 happens in the
        // input's own buffer: 0xABC becomes 0xABC0. The sample tested is the last of the image.
        auto mono = makeImage(ibpfMono12, 5, 3);
        setSample16(*mono, 4, 2, 0xABC);
        int status = -1;
        CImageLayout2D* result = convert(*mono, ibpfMono16, status);
        EXPECT_EQ(mono.get(), result);
        EXPECT_EQ(ibpfMono16, result->GetFormat());
        EXPECT_EQ(0xABC0, sample16(*result, 4, 2));
    }
    {
        // The Y plane comes first and already has the layout of a Mono8 image, so only the format
        // changes. The byte at 7 * 2 + 6 is the last Y sample and has to stay as it was.
        auto planar = makeImage(ibpfYUV422Planar, 7, 3);
        bytes(*planar)[7 * 2 + 6] = 77;
        int status = -1;
        CImageLayout2D* result = convert(*planar, ibpfMono8, status);
        EXPECT_EQ(planar.get(), result);
        EXPECT_EQ(ibpfMono8, result->GetFormat());
        EXPECT_EQ(7, result->GetLinePitch(0));
        EXPECT_EQ(77, bytes(*result)[7 * 2 + 6]);
    }
    {
        // The two formats differ only in the order of R and B, so the bytes are swapped within the
        // input and no second image is used.
        auto rgb = makeImage(ibpfRGB888Packed, 1, 1);
        const uint8_t bgr[3] = {10, 20, 30};
        std::memcpy(bytes(*rgb), bgr, 3);
        int status = -1;
        CImageLayout2D* result = convert(*rgb, ibpfBGR888Packed, status);
        EXPECT_EQ(rgb.get(), result);
        EXPECT_EQ(30, bytes(*result)[0]);
        EXPECT_EQ(10, bytes(*result)[2]);
    }
    {
        // With equal formats the input comes back as it is, also when a Bayer parity is set on it.
        auto same = makeImage(ibpfMono8, 2, 2);
        same->SetAttribute(CImageLayout2D::attrBayerParity, 2);
        int status = -1;
        EXPECT_EQ(same.get(), convert(*same, ibpfMono8, status));
        EXPECT_EQ(ibpfMono8, same->GetFormat());
    }
}

TEST_F(Converter, GreyToColourAndRgbxPlanes) {
    auto mono = makeImage(ibpfMono8, 1, 1);
    bytes(*mono)[0] = 200;
    int status = -1;
    CImageLayout2D* rgbx = convert(*mono, ibpfRGBx888Packed, status);
    ASSERT_EQ(CFltBase::statusApplied, status);
    // The grey value is written to all four bytes, the unused fourth one included.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(200, bytes(*rgbx)[i]);

    auto packed = makeImage(ibpfRGBx888Packed, 1, 1);
    // The packed pixel lies B, G, R, x in memory, while the planes are ordered R, G, B, so the
    // first byte, 10, is expected in plane 2.
    const uint8_t pixel[4] = {10, 20, 30, 99};
    std::memcpy(bytes(*packed), pixel, 4);
    CImageLayout2D* planar = convert(*packed, ibpfRGBx888Planar, status);
    ASSERT_EQ(CFltBase::statusApplied, status);
    EXPECT_EQ(30, bytes(*planar)[planar->GetChannelOffset(0)]);
    EXPECT_EQ(20, bytes(*planar)[planar->GetChannelOffset(1)]);
    EXPECT_EQ(10, bytes(*planar)[planar->GetChannelOffset(2)]);
}

TEST_F(Converter, MonoToTenBitYuvCarriesTheNeutralChroma) {
    auto mono = makeImage(ibpfMono16, 3, 1);
    // 0xFFC0 has its ten high bits set, and the shift right by 6 makes it 0x3FF. Sample 1 of the
    // result is the U after the first Y, expected at the 10-bit neutral value 512.
    setSample16(*mono, 0, 0, 0xFFC0);
    int status = -1;
    CImageLayout2D* yuv = convert(*mono, ibpfYUV422_10Packed, status);
    ASSERT_EQ(CFltBase::statusApplied, status);
    EXPECT_EQ(ibpfMono10, mono->GetFormat());  // shifted in place on the way
    EXPECT_EQ(0x3FF, sample16(*yuv, 0, 0));
    EXPECT_EQ(512, sample16(*yuv, 1, 0));
}

TEST_F(Converter, ChromaScratchGrowsOnlyAndFillsOnce) {
    auto small = makeImage(ibpfYUV422Packed, 4, 2);
    // Two lines of four pixels at two bytes each ask for 16 bytes. The last of them is checked for
    // the neutral 128, so the fill has to reach the end; the later request for 8 bytes must not
    // shrink the buffer.
    converter_->PrepareUVMonoBuffer(small->GetLinePitch(0) * 2, true, *small);
    EXPECT_EQ(16, converter_->GetChromaScratchSize());
    EXPECT_EQ(128, converter_->GetChromaScratch()[15]);
    converter_->PrepareUVMonoBuffer(8, true, *small);
    EXPECT_EQ(16, converter_->GetChromaScratchSize());
}

// An image can arrive in another format than the one recorded while the request was prepared; the
// destination is decided from what arrives, so an in-place record does not leave a copy without memory.
TEST_F(Converter, DestinationFollowsTheArrivingFormat) {
    auto mono = makeImage(ibpfMono8, 9, 5);
    fillValid(*mono, 3);
    converter_->SetOutputFormat(ibpfBGR888Packed);
    converter_->SetInputFormat(ibpfRGB888Packed);  // recorded: in place
    // SetActive returns false when the recorded pair can be converted in place and true when a
    // separate destination is needed. The mono image that then arrives contradicts this record on
    // purpose.
    EXPECT_FALSE(converter_->SetActive(true));
    int status = -1;
    CImageLayout2D* result = converter_->Execute(*driver_, *request_, mono.get(), status);
    ASSERT_EQ(CFltBase::statusApplied, status) << takeLog();
    ASSERT_NE(mono.get(), result);
    ASSERT_NE(nullptr, result->GetBuffer());
    EXPECT_EQ(ibpfBGR888Packed, result->GetFormat());
    // Compares the last pixel of both images, at x = 8 and y = 4. A grey value is copied to all
    // colour bytes, so any of the three would do; the third is the last byte of the row.
    EXPECT_EQ(bytes(*mono)[9 * 4 + 8], bytes(*result)[result->GetLinePitch(0) * 4 + 3 * 8 + 2]);

    auto rgb = makeImage(ibpfRGB888Packed, 9, 5);
    // The opposite mismatch: a copy is recorded, but the arriving RGB image can be swapped in
    // place and has to come back as the same object.
    converter_->SetInputFormat(ibpfMono8);  // recorded: a copy
    EXPECT_TRUE(converter_->SetActive(true));
    result = converter_->Execute(*driver_, *request_, rgb.get(), status);
    EXPECT_EQ(CFltBase::statusApplied, status);
    EXPECT_EQ(rgb.get(), result);
}

TEST_F(Converter, NeverWritesThroughALinkWithoutMemory) {
    auto mono = makeImage(ibpfMono10, 4, 4);
    converter_->SetOutputFormat(ibpfMono8);  // the link now names the filter's own layout, without memory
    converter_->SetROI(4, 4);
    // The handler is called directly, without Execute, which would provide a destination. The
    // exception is caught here instead of with EXPECT_THROW so that its message can be checked
    // too.
    try {
        converter_->Handle2ByteMonoConversions(*driver_, *mono);
        FAIL() << "no error";
    } catch (const EImageProcessing& e) {
        EXPECT_NE(std::string::npos, e.getErrorString().find("The output image has no buffer"));
    }
}

// A failing conversion releases the destination it installed, never the input it hands on.
TEST_F(Converter, FailureKeepsTheInputsBuffer) {
    auto yuv = makeImage(ibpfYUV444Packed, 6, 4);
    // The lock taken here is counted again at the end: if the error path released or unlocked the
    // input's buffer, the count would no longer be 1.
    yuv->GetBuffer()->Lock();
    int status = -1;
    ASSERT_EQ(yuv.get(), convert(*yuv, ibpfYUV444_UYVPacked, status));  // in place: the link names the input
    ASSERT_EQ(CFltBase::statusApplied, status);
    // The next image of the request comes without a new preparation, so the link still names it.
    yuv->SetFormat(ibpfYUV444Packed);
    ipp_seam::failCall("ippiSwapChannels_8u_C3IR", 1, ippStsSizeErr);
    EXPECT_EQ(yuv.get(), converter_->Execute(*driver_, *request_, yuv.get(), status));
    // The injected failure is cleared before the checks, because a failing ASSERT leaves the test
    // at once and would otherwise pass the failure on to later tests.
    ipp_seam::reset();
    EXPECT_EQ(CFltBase::statusFailed, status);
    ASSERT_NE(nullptr, yuv->GetBuffer());
    EXPECT_EQ(1, yuv->GetBuffer()->GetLockCount());
    EXPECT_NE(std::string::npos, takeLog().find("(ippiSwapChannels_8u_C3IR)"));
}

TEST_F(Converter, UnsupportedPairNamesBothFormats) {
    auto mono = makeImage(ibpfMono8, 4, 4);
    int status = -1;
    EXPECT_EQ(mono.get(), convert(*mono, ibpfYUV444Planar, status));
    EXPECT_EQ(CFltBase::statusFailed, status);
    const std::string log = takeLog();
    // A regular expression is used because the message contains a source line number, which
    // changes with any edit of the converter.
    EXPECT_TRUE(std::regex_search(
        log, std::regex(
                 "kz::CFltFormatConvert::DoExecute: ERROR!!! internal error: -4002\\('kz::CFltFormatConvert::"
                 "DoExecute' raised an internal exception \\(additional information: Cannot convert "
                 "'ibpfMono8' to 'ibpfYUV444Planar' in line [0-9]+\\)\\)")))
        << log;
}

TEST_F(Converter, InvalidShiftsKeepTheImage) {
    auto mono = makeImage(ibpfMono16, 2, 2);
    auto out = makeImage(ibpfMono8, 2, 2);
    setSample16(*mono, 0, 0, 0x1234);
    // A shift of 9 is refused, as is -9 below. The sample and the format are read afterwards to
    // show that the refusal comes before anything is changed.
    EXPECT_THROW(converter_->Mono16ToMono8(*mono, *out, 2, 2, 9), EImageProcessing);
    EXPECT_EQ(0x1234, sample16(*mono, 0, 0));
    EXPECT_THROW(converter_->Mono16ToMono16(*mono, 2, 2, -9, ibpfMono10), EImageProcessing);
    EXPECT_EQ(ibpfMono16, mono->GetFormat());
    // A shift of 0 is valid and only relabels: the format becomes Mono14 while the sample keeps
    // its value.
    converter_->Mono16ToMono16(*mono, 2, 2, 0, ibpfMono14);
    EXPECT_EQ(ibpfMono14, mono->GetFormat());
    EXPECT_EQ(0x1234, sample16(*mono, 0, 0));
}

TEST_F(Converter, ColourSpaceLoopGuards) {
    auto raw = makeImage(ibpfRaw, 2, 2);
    auto out = makeImage(ibpfRGB888Packed, 2, 2);
    const int positions[3] = {0, 1, 2};
    // The two guards raise different types: an unsuitable format gives std::invalid_argument, and
    // an image with a size but no buffer gives EImageProcessing.
    EXPECT_THROW(converter_->ColorSpaceConversionPacked<uint8_t>(*raw, *out, positions, positions, 3, 3,
                                                                 kz::yuvToRgbPixel8),
                 std::invalid_argument);
    CImageLayout2D empty(ibpfYUV444Packed);
    empty.SetWidth(2);
    empty.SetHeight(2);
    EXPECT_THROW(converter_->ColorSpaceConversionPacked<uint8_t>(empty, *out, positions, positions, 3, 3,
                                                                 kz::yuvToRgbPixel8),
                 EImageProcessing);
}

// ---- Kernels: the vectorised prefix against the scalar form ----

class Kernels : public testing::TestWithParam<int> {
protected:
    // The switch is global, so vector kernels are on again for the next test whatever this one
    // did.
    void TearDown() override { conversion::setVectorKernels(true); }
};

TEST_P(Kernels, VectorPrefixMatchesScalar) {
    const int width = GetParam();
    std::mt19937 random(static_cast<uint32_t>(width));
    // Rows start up to pixel 2 * width: the buffer holds 1.5 bytes per pixel up to pixel 3 * width.
    std::vector<uint8_t> packed(3 * (3 * width) / 2 + 8);
    for (uint8_t& b : packed)
        b = static_cast<uint8_t>(random());
    // Start pixel 0 is aligned to a byte, pixel 1 begins in the middle of one, and 2 * width is
    // the start of the third row of a packed image.
    for (const int first : {0, 1, 2 * width}) {
        std::vector<uint16_t> vector(width), scalar(width);
        conversion::setVectorKernels(true);
        // The vector form returns how many pixels it has written, and the scalar form continues
        // from there, so the comparison holds for any prefix length, 0 included.
        int32_t done = conversion::unpackMono12PackedV1RowVector(packed.data(), first, vector.data(), width);
        conversion::unpackMono12PackedV1Row(packed.data(), first, vector.data(), done, width);
        conversion::unpackMono12PackedV1Row(packed.data(), first, scalar.data(), 0, width);
        EXPECT_EQ(scalar, vector);
        done = conversion::unpackMono12PackedV2RowVector(packed.data(), first, vector.data(), width);
        conversion::unpackMono12PackedV2Row(packed.data(), first, vector.data(), done, width);
        conversion::unpackMono12PackedV2Row(packed.data(), first, scalar.data(), 0, width);
        EXPECT_EQ(scalar, vector);
        // The scalar form against the byte layout (V1), so that both are checked.
        for (int x = 0; x < width; ++x) {
            const int n = first + x;
            const uint8_t* b = packed.data() + 3 * n / 2;
            const int reference = n % 2 == 0 ? ((b[1] & 0x0F) << 8) | b[0] : (b[1] << 4) | (b[0] >> 4);
            // A fresh V1 row is unpacked because the scalar buffer holds the V2 result by now.
            std::vector<uint16_t> v1(width);
            conversion::unpackMono12PackedV1Row(packed.data(), first, v1.data(), 0, width);
            ASSERT_EQ(reference, v1[x]) << "x " << x;
        }
    }
    std::vector<uint8_t> rgb(3 * width);
    for (uint8_t& b : rgb)
        b = static_cast<uint8_t>(random());
    // The swap works in place, so each form gets its own copy, and rgb stays untouched as the
    // reference.
    std::vector<uint8_t> vector = rgb, scalar = rgb;
    const int32_t done = conversion::swapRedBlueRowVector(vector.data(), width);
    conversion::swapRedBlueRow(vector.data(), done, width);
    conversion::swapRedBlueRow(scalar.data(), 0, width);
    EXPECT_EQ(scalar, vector);
    for (int x = 0; x < width; ++x) {
        ASSERT_EQ(rgb[3 * x], scalar[3 * x + 2]);
        ASSERT_EQ(rgb[3 * x + 1], scalar[3 * x + 1]);
    }
}

// The vectorised 4:2:2 conversion against the kit's alone, over every Y, U and V: row u * 256 + v holds
// the pixels Y = 0 ... 255 with that chroma, so every pair of the integer form's exceptions is met.
TEST(Yuv422ToRgbKernel, EveryValueMatchesTheKit) {
    constexpr int kWidth = 256, kRows = 256 * 256;
    std::vector<uint8_t> yuyv(static_cast<size_t>(kWidth) * 2 * kRows);
    for (int row = 0; row < kRows; ++row) {
        // The row number carries the chroma: row 0x1234 has U = 0x12 and V = 0x34 in all its
        // pairs, while k runs through the Y values two at a time.
        uint8_t* s = yuyv.data() + static_cast<size_t>(row) * kWidth * 2;
        for (int k = 0; k < kWidth / 2; ++k) {
            s[4 * k] = static_cast<uint8_t>(2 * k);
            s[4 * k + 1] = static_cast<uint8_t>(row >> 8);
            s[4 * k + 2] = static_cast<uint8_t>(2 * k + 1);
            s[4 * k + 3] = static_cast<uint8_t>(row);
        }
    }
    std::vector<uint8_t> kit(static_cast<size_t>(kWidth) * 3 * kRows), vector(kit.size());
    ASSERT_EQ(0, ippiYUV422ToRGB_8u_C2C3R(yuyv.data(), 2 * kWidth, kit.data(), 3 * kWidth, {kWidth, kRows}));
    for (int row = 0; row < kRows; ++row) {
        const size_t in = static_cast<size_t>(row) * kWidth * 2, out = static_cast<size_t>(row) * kWidth * 3;
        const int32_t done =
            conversion::yuv422ToRgbRowVector(yuyv.data() + in, vector.data() + out, kWidth, false);
        // 256 pixels have to be converted without a rest when vector kernels are on. Without this
        // check, a kernel that did nothing would pass, as the kit would fill in the whole row.
        ASSERT_TRUE(done == kWidth || !conversion::vectorKernels());
        if (done < kWidth) {
            // The kit finishes the row, at 2 bytes per input pixel and 3 per output pixel. The
            // count done has to be even for this, because a Y U Y V pair cannot be entered at its
            // second pixel.
            ASSERT_EQ(
                0, ippiYUV422ToRGB_8u_C2C3R(yuyv.data() + in + 2 * done, 2 * kWidth,
                                            vector.data() + out + 3 * done, 3 * kWidth, {kWidth - done, 1}));
        }
    }
    for (size_t i = 0; i < kit.size(); ++i) {
        // The message works back from the byte index: 768 bytes make a row, the row number splits
        // into U and V, and the position within the row divided by 3 is Y.
        ASSERT_EQ(kit[i], vector[i]) << "byte " << i << " (U " << i / (3 * kWidth) / 256 << ", V "
                                     << i / (3 * kWidth) % 256 << ", Y " << i % (3 * kWidth) / 3 << ")";
    }
}

// The whole converter with and without the vectorised prefixes, at odd and even widths.
TEST_F(Converter, VectorAndScalarRoutesAgree) {
    struct Case {
        int from, to, width;
    };
    const Case cases[] = {
        {ibpfYUV422Packed, ibpfRGB888Packed, 131},      {ibpfYUV422Packed, ibpfBGR888Packed, 130},
        {ibpfYUV422_UYVYPacked, ibpfRGB888Packed, 37},  {ibpfYUV422Packed, ibpfRGB888Packed, 19},
        {ibpfYUV422Packed, ibpfYUV422_UYVYPacked, 131}, {ibpfYUV422_UYVYPacked, ibpfYUV422Packed, 33},
        {ibpfRGB888Packed, ibpfBGR888Packed, 131},      {ibpfMono12Packed_V1, ibpfMono16, 131},
        {ibpfMono12Packed_V2, ibpfMono12, 130}};
    for (const Case& c : cases) {
        std::vector<uint8_t> results[2];
        for (const bool vector : {false, true}) {
            conversion::setVectorKernels(vector);
            auto image = makeImage(c.from, c.width, 61);
            fillValid(*image, 21);
            int status = -1;
            CImageLayout2D* result = convert(*image, c.to, status);
            ASSERT_EQ(CFltBase::statusApplied, status);
            // The flag doubles as the index: slot 0 holds the scalar bytes and slot 1 the vector
            // bytes. Both start from the same seed, so any difference comes from the kernels.
            results[vector] = contents(*result);
        }
        conversion::setVectorKernels(true);
        EXPECT_TRUE(results[0] == results[1])
            << stripped(c.from) << " to " << stripped(c.to) << " width " << c.width;
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, Kernels, testing::Values(1, 7, 19, 20, 21, 36, 130, 131, 1001));

}  // namespace
}  // namespace kz::test
