/*
 * Renders the virtual camera's synthetic test images into an image layout. GenerateImage looks up
 * pixel format and line padding for the test mode, has the installer provide a buffer, turns the
 * gain into a factor and hands over to one of five render methods, which pick the drawing routine
 * and the sample type. The buffer must be installed first, because the renderers take pitch, depth
 * and format from the layout. Two kinds of state last from image to image: the pattern phase,
 * shared by the moving ramps, and the position and direction of the moving picture.
 */
#include "virtualdevice/TestPatternGenerator.h"

#include "foundation/Exceptions.h"
#include "foundation/StringHelpers.h"
#include "virtualdevice/DefectTestImages.h"
#include "virtualdevice/TestPicture.h"
#include "virtualdevice/TestRamps.h"
#include "virtualdevice/YuvTestRamps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace kz {

using namespace kzKESTO::acquire;

namespace {

// 32 is not among these depths, so a 32-bit setting takes the 8-bit column of the format table;
// the entries that follow the depth still reach Mono32 through MonoFormat.
bool isWideChannel(int channelBitDepth) {
    return channelBitDepth == 10 || channelBitDepth == 12 || channelBitDepth == 14 || channelBitDepth == 16;
}

// Three 10-bit channels at 1023 each; the top two bits of the 32-bit word stay 0.
constexpr uint32_t kBGR101010White = 0x3FFFFFFF;
// Half, half and a quarter of the 8-bit range, the proportions that renderDefectImage computes for
// wider samples.
constexpr uint8_t kWhiteBalance8[3] = {128, 128, 64};  // red, green, blue
constexpr uint8_t kDefectBackground = 128;

template <typename T>
T* samplesOf(const CImageLayout2D& layout) {
    return reinterpret_cast<T*>(layoutData(layout));
}

}  // namespace

uint8_t* layoutData(const CImageLayout2D& layout) {
    // Null when the layout holds no buffer, so code that writes through the pointer has to test
    // it.
    const CBuffer* buffer = layout.GetBuffer();
    return buffer == nullptr ? nullptr : buffer->GetAlignedPointer();
}

int TestPatternGenerator::MonoFormat(int channelBitDepth) {
    // A depth that is not listed, 8 included, gives Mono8.
    switch (channelBitDepth) {
        case 10:
            return ibpfMono10;
        case 12:
            return ibpfMono12;
        case 14:
            return ibpfMono14;
        case 16:
            return ibpfMono16;
        case 32:
            return ibpfMono32;
        default:
            return ibpfMono8;
    }
}

bool TestPatternGenerator::InstalledBuffer(int testMode, int channelBitDepth, int& format, bool& padding) {
    // Marks table entries whose format follows the channel depth. It is replaced through
    // MonoFormat below and does not reach the caller.
    constexpr int kMonoByDepth = -2;
    // Per test mode: the format for 8-bit channels, the one for 10 to 16 bits, and whether lines are padded.
    struct Installed {
        int mode;
        int format;
        int wideFormat;
        bool padding;
    };
    // A mode needs a row here to be rendered at all, since GenerateImage gives up on one that is
    // not found. The leaky-pixel and the RGB888 hot-and-cold modes depend on padding being false:
    // renderDefectImage fills their background as one run of bytes without regard to the line
    // pitch.
    static constexpr Installed kInstalled[] = {
        {tmMovingRGBx888PackedImage, ibpfRGBx888Packed, ibpfRGBx888Packed, true},
        {tmMovingRGB888PackedImage, ibpfRGB888Packed, ibpfRGB888Packed, true},
        {tmMovingRGBx888PlanarImage, ibpfRGBx888Planar, ibpfRGBx888Planar, true},
        {tmMovingMonoRamp, kMonoByDepth, kMonoByDepth, true},
        {tmMovingYUV422PackedRamp, ibpfYUV422Packed, ibpfYUV422_10Packed, true},
        {tmMovingYUV422PlanarRamp, ibpfYUV422Planar, ibpfYUV422Planar, false},
        {tmMovingRGB101010PackedImage, ibpfRGB101010Packed, ibpfRGB101010Packed, true},
        {tmMovingRGB121212PackedImage, ibpfRGB121212Packed, ibpfRGB121212Packed, true},
        {tmMovingRGB141414PackedImage, ibpfRGB141414Packed, ibpfRGB141414Packed, true},
        {tmMovingRGB161616PackedImage, ibpfRGB161616Packed, ibpfRGB161616Packed, true},
        {tmMovingBayerDataRamp, kMonoByDepth, kMonoByDepth, true},
        {tmBayerWhiteBalanceTestImage, kMonoByDepth, kMonoByDepth, true},
        {tmLeakyPixelTestImageMono8Bayer, ibpfMono8, ibpfMono8, false},
        {tmMovingYUV422_UYVYPackedRamp, ibpfYUV422_UYVYPacked, ibpfYUV422_UYVY_10Packed, true},
        {tmHorizontalMonoRamp, kMonoByDepth, kMonoByDepth, true},
        {tmVerticalMonoRamp, kMonoByDepth, kMonoByDepth, true},
        {tmMovingVerticalMonoRamp, kMonoByDepth, kMonoByDepth, true},
        {tmHorizontalMono12Packed_V2Ramp, ibpfMono12Packed_V2, ibpfMono12Packed_V2, false},
        {tmMovingBGR888PackedImage, ibpfBGR888Packed, ibpfBGR888Packed, true},
        {tmMovingYUV444PackedRamp, ibpfYUV444Packed, ibpfYUV444_10Packed, true},
        {tmMovingYUV444_UYVPackedRamp, ibpfYUV444_UYVPacked, ibpfYUV444_UYV_10Packed, true},
        {tmMovingBGRPacked_V2Ramp, ibpfBGR101010Packed_V2, ibpfBGR101010Packed_V2, false},
        {tmEmptyMonoBuffer, kMonoByDepth, kMonoByDepth, true},
        {tmHorizontalMono12Packed_V1Ramp, ibpfMono12Packed_V1, ibpfMono12Packed_V1, false},
        {tmHorizontalBayer12Packed_V1Ramp, ibpfMono12Packed_V1, ibpfMono12Packed_V1, false},
        {tmHorizontalBayer12Packed_V2Ramp, ibpfMono12Packed_V2, ibpfMono12Packed_V2, false},
        {tmMovingYUV411_UYYVYYPackedRamp, ibpfYUV411_UYYVYY_Packed, ibpfYUV411_UYYVYY_Packed, true},
        {tmMovingRGB888PlanarImage, ibpfRGB888Planar, ibpfRGB888Planar, true},
        {tmHotAndColdPixelTestImageBayer, kMonoByDepth, kMonoByDepth, true},
        {tmHotAndColdPixelTestImageRGB888Packed, ibpfRGB888Packed, ibpfRGB888Packed, false},
    };
    for (const Installed& entry : kInstalled) {
        if (entry.mode == testMode) {
            // With 12-bit channels tmMovingYUV422PackedRamp gives ibpfYUV422_10Packed, while
            // tmMovingMonoRamp gives kMonoByDepth first and then Mono12.
            format = isWideChannel(channelBitDepth) ? entry.wideFormat : entry.format;
            if (format == kMonoByDepth) {
                format = MonoFormat(channelBitDepth);
            }
            padding = entry.padding;
            return true;
        }
    }
    // format and padding keep the caller's values here.
    return false;
}

int TestPatternGenerator::GetBayerParity(const CImageLayout2D& layout) {
    // Preset, so that the answer is 0 should the layout not fill in the attribute.
    int parity = 0;
    layout.GetAttribute(CImageLayout2D::attrBayerParity, &parity);
    return parity;
}

void TestPatternGenerator::GenerateImage(const TestImageSettings& settings, CImageLayout2D*& layout,
                                         TestImageBufferInstaller& installer) {
    int format = 0;
    bool padding = false;
    // An unknown mode leaves before the installer is asked, so the layout stays as it was.
    if (!InstalledBuffer(settings.testMode, settings.channelBitDepth, format, padding)) {
        return;
    }
    installer.InstallBuffer(layout, format, settings.width, settings.height, padding);
    // Decibels to an amplitude factor: 0 dB gives 1, 20 dB gives 10 and -20 dB gives 0.1.
    const double gain = std::pow(10.0, settings.gain_dB / 20.0);
    switch (settings.testMode) {
        case tmMovingMonoRamp:
        case tmMovingBayerDataRamp:
        case tmHorizontalMonoRamp:
        case tmVerticalMonoRamp:
        case tmMovingVerticalMonoRamp:
            renderMono(settings, *layout, gain);
            break;
        case tmHorizontalMono12Packed_V2Ramp:
        case tmHorizontalMono12Packed_V1Ramp:
        case tmHorizontalBayer12Packed_V1Ramp:
        case tmHorizontalBayer12Packed_V2Ramp:
            renderPacked12(settings, *layout, gain);
            break;
        case tmMovingYUV422PackedRamp:
        case tmMovingYUV422PlanarRamp:
        case tmMovingYUV422_UYVYPackedRamp:
        case tmMovingYUV444PackedRamp:
        case tmMovingYUV444_UYVPackedRamp:
        case tmMovingYUV411_UYYVYYPackedRamp:
            renderYUV(settings, *layout, gain);
            break;
        case tmBayerWhiteBalanceTestImage:
        case tmLeakyPixelTestImageMono8Bayer:
        case tmHotAndColdPixelTestImageBayer:
        case tmHotAndColdPixelTestImageRGB888Packed:
            renderDefectImage(settings, *layout);
            break;
        case tmMovingRGBx888PackedImage:
        case tmMovingRGB888PackedImage:
        case tmMovingRGBx888PlanarImage:
        case tmMovingRGB101010PackedImage:
        case tmMovingRGB121212PackedImage:
        case tmMovingRGB141414PackedImage:
        case tmMovingRGB161616PackedImage:
        case tmMovingBGR888PackedImage:
        case tmMovingBGRPacked_V2Ramp:
        case tmMovingRGB888PlanarImage:
            renderMovingPicture(*layout, gain);
            break;
        default:
            // EmptyMonoBuffer leaves the installed buffer as it is.
            break;
    }
}

// Chooses the ramp routine by test mode and the sample type by bytes per pixel. Moving ramps work
// on m_patternPhase, which outlives the call; still ramps get the local fromZero, so each of their
// images starts from 0 and the shared phase is not disturbed.
void TestPatternGenerator::renderMono(const TestImageSettings& settings, CImageLayout2D& layout, double gain) {
    const int W = settings.width;
    const int H = settings.height;
    const int n = layout.GetChannelBitDepth(0);
    const int bytesPerPixel = layout.GetBytesPerPixel();
    const int pitch = layout.GetLinePitch(0);
    const int bar = settings.testImageBarWidth;
    int32_t fromZero = 0;
    switch (settings.testMode) {
        case tmMovingMonoRamp:
            if (bytesPerPixel == 2) {
                renderHorizontalMonoRamp(samplesOf<uint16_t>(layout), W, H, pitch, n, gain, bar, m_patternPhase, true);
            } else if (bytesPerPixel == 4) {
                renderHorizontalMonoRamp(samplesOf<uint32_t>(layout), W, H, pitch, n, gain, bar, m_patternPhase, true);
            } else {
                renderHorizontalMonoRamp(samplesOf<uint8_t>(layout), W, H, pitch, n, gain, bar, m_patternPhase, true);
                if (settings.raw) {
                    layout.Allocate(ibpfRaw, W, H);
                }
            }
            break;
        case tmHorizontalMonoRamp:
            if (bytesPerPixel == 2) {
                renderHorizontalMonoRamp(samplesOf<uint16_t>(layout), W, H, pitch, n, gain, bar, fromZero, false);
            } else {
                renderHorizontalMonoRamp(samplesOf<uint8_t>(layout), W, H, pitch, n, gain, bar, fromZero, false);
            }
            break;
        case tmVerticalMonoRamp:
        case tmMovingVerticalMonoRamp: {
            const bool moving = settings.testMode == tmMovingVerticalMonoRamp;
            // A reference, so that the same calls below serve the shared phase and the throwaway
            // one.
            int32_t& phase = moving ? m_patternPhase : fromZero;
            if (bytesPerPixel == 2) {
                renderVerticalMonoRamp(samplesOf<uint16_t>(layout), W, H, pitch, n, gain, bar, phase, moving);
            } else {
                renderVerticalMonoRamp(samplesOf<uint8_t>(layout), W, H, pitch, n, gain, bar, phase, moving);
            }
            break;
        }
        case tmMovingBayerDataRamp:
            // A width below 1 skips the drawing only; the phase is advanced all the same. The
            // Bayer routine takes no moving flag as the mono ramps do, so the advance is made
            // here.
            if (W >= 1) {
                const int parity = GetBayerParity(layout);
                if (bytesPerPixel == 2) {
                    renderBayerBandRamp(samplesOf<uint16_t>(layout), W, H, pitch, n, gain, bar, m_patternPhase, parity);
                } else {
                    renderBayerBandRamp(samplesOf<uint8_t>(layout), W, H, pitch, n, gain, bar, m_patternPhase, parity);
                }
            }
            advancePhase(W);
            break;
        default:
            break;
    }
}

namespace {

// min(255, max(0, trunc(channel * gain))) for every palette entry.
std::array<uint8_t, 3 * kTestPicturePaletteSize> scaledPalette(double gain) {
    // Scaled once per image, which leaves a table lookup for each pixel.
    std::array<uint8_t, 3 * kTestPicturePaletteSize> scaled{};
    const uint8_t* palette = testPicturePalette();
    for (size_t i = 0; i < scaled.size(); ++i) {
        const double v = std::trunc(palette[i] * gain);
        // Limited while still a double, because converting an out-of-range double to uint8_t is
        // undefined. With a gain of 2 an entry of 200 becomes 255; with 0.5 an entry of 101
        // becomes 50.
        scaled[i] = static_cast<uint8_t>(v > 255.0 ? 255.0 : (v < 0.0 ? 0.0 : v));
    }
    return scaled;
}

// One step of the picture along one axis of the image: 3 pixels towards the current end, turning there.
uint32_t movePictureAxis(uint32_t position, bool& forward, uint32_t extent, uint32_t pictureExtent) {
    // With less than one step of room both directions overshoot, and the check at the end keeps
    // the picture at 0 while the direction flips from image to image.
    constexpr uint32_t kStep = 3;
    // No room to move: the picture stays at the origin, and renderMovingPicture cuts off what does
    // not fit.
    if (extent <= pictureExtent) {
        position = 0;
    } else if (forward) {
        if (position + pictureExtent + kStep <= extent) {
            position += kStep;
        } else {
            // The turn puts the picture one step before the far end, not onto it. With 10 pixels
            // of room the positions run 0, 3, 6, 9, 7, 4, 1, 0, 3; the second 0 comes from 1 - 3
            // wrapping around and being caught by the check at the end.
            position = extent - pictureExtent - kStep;
            forward = false;
        }
    } else if (position == 0) {
        position = kStep;
        forward = true;
    } else {
        position -= kStep;
    }
    // Unsigned on purpose: a step below 0 or an image that shrank starts again at the origin.
    return position > extent - pictureExtent ? 0 : position;
}

template <typename T>
void store(uint8_t* at, T value) {
    // Copies the bytes, because the address need not be aligned for T.
    std::memcpy(at, &value, sizeof(T));
}

// Line 0 filled with one sample value, then copied into every other line.
template <typename T>
void fillBackground(uint8_t* data, int samplesPerLine, int H, int linePitch, T value) {
    // samplesPerLine counts values of T, not pixels: 3 * W for the RGB formats with 16-bit
    // samples, W for the format that packs a pixel into one 32-bit word.
    for (int i = 0; i < samplesPerLine; ++i) {
        store(data + static_cast<size_t>(i) * sizeof(T), value);
    }
    // Covers the samples only, so padding bytes behind each line keep their contents.
    const size_t lineBytes = static_cast<size_t>(samplesPerLine) * sizeof(T);
    for (int y = 1; y < H; ++y) {
        std::memcpy(data + static_cast<ptrdiff_t>(y) * linePitch, data, lineBytes);
    }
}

// Calls put(pixel address offset, R', G', B') for every visible picture pixel.
template <typename Put>
void forPicturePixels(int columns, int rows, int pixelPitch, int linePitch, uint32_t x, uint32_t y, double gain,
                      Put put) {
    const std::array<uint8_t, 3 * kTestPicturePaletteSize> palette = scaledPalette(gain);
    const uint8_t* picture = testPicture();
    for (int r = 0; r < rows; ++r) {
        // The picture stores one palette index per byte in rows of kTestPictureWidth. Stepping by
        // that width, not by columns, keeps the rows aligned when a narrow image shows only part
        // of them.
        const uint8_t* indices = picture + static_cast<ptrdiff_t>(r) * kTestPictureWidth;
        // Byte offset of the line in the image. With x = 3, y = 6, a line pitch of 1920 and a
        // pixel pitch of 3, the pixel at r = 1, c = 2 lies at 7 * 1920 + 5 * 3 = 13455.
        const ptrdiff_t line = (static_cast<ptrdiff_t>(y) + r) * linePitch;
        for (int c = 0; c < columns; ++c) {
            const uint8_t* rgb = &palette[3 * static_cast<size_t>(indices[c])];
            put(line + (static_cast<ptrdiff_t>(x) + c) * pixelPitch, rgb[0], rgb[1], rgb[2]);
        }
    }
}

}  // namespace

// Draws into packed pixels with 8-bit channels; the three offsets are the channels' byte positions
// within a pixel. A byte that none of them names keeps the background, such as the fourth of
// RGBx888. Nothing is checked against the image here: the caller must pass columns and rows that
// fit behind x and y.
void TestPatternGenerator::drawTestPicture(uint8_t* image, int columns, int rows, int pixelPitch, int linePitch,
                                           int blueOffset, int greenOffset, int redOffset, uint32_t x, uint32_t y,
                                           double gain) {
    forPicturePixels(columns, rows, pixelPitch, linePitch, x, y, gain,
                     [=](ptrdiff_t at, uint8_t R, uint8_t G, uint8_t B) {
                         uint8_t* pixel = image + at;
                         pixel[blueOffset] = B;
                         pixel[greenOffset] = G;
                         pixel[redOffset] = R;
                     });
}

// Each axis moves and turns on its own, so the picture bounces off the four edges independently.
void TestPatternGenerator::movePicture(uint32_t W, uint32_t H) {
    m_pictureX = movePictureAxis(m_pictureX, m_pictureRight, W, kTestPictureWidth);
    m_pictureY = movePictureAxis(m_pictureY, m_pictureDown, H, kTestPictureHeight);
}

void TestPatternGenerator::renderMovingPicture(CImageLayout2D& layout, double gain) {
    const int W = layout.GetWidth();
    const int H = layout.GetHeight();
    if (W < 1 || H < 1) {
        return;
    }
    // Moved before the buffer is looked at, so the position advances even when there is none. An
    // image without area has returned already and does not move it.
    movePicture(static_cast<uint32_t>(W), static_cast<uint32_t>(H));
    uint8_t* const data = layoutData(layout);
    if (data == nullptr) {
        return;
    }
    const int format = layout.GetFormat();
    const int pitch = layout.GetLinePitch(0);
    // White must not exceed the channel depth. Bytes of 0xFF suit 8-bit and 16-bit channels, but
    // would put 65535 into a 10-bit sample, whose largest value is 1023; such formats are filled
    // sample by sample.
    switch (format) {
        case ibpfRGB101010Packed:
        case ibpfRGB121212Packed:
        case ibpfRGB141414Packed:
            fillBackground(data, 3 * W, H, pitch, static_cast<uint16_t>(layout.GetMaxPixelValue()));
            break;
        case ibpfBGR101010Packed_V2:
            fillBackground(data, W, H, pitch, kBGR101010White);
            break;
        default:
            std::memset(data, 0xFF, layout.GetSize());
            break;
    }
    // An image smaller than the picture shows its top left part. movePictureAxis keeps that axis
    // at 0 and otherwise at most at the image's extent minus the picture's, so position plus
    // columns or rows stays inside the image.
    const int columns = std::min(W, kTestPictureWidth);
    const int rows = std::min(H, kTestPictureHeight);
    const int pixelPitch = layout.GetPixelPitch(format, 0);
    const uint32_t x = m_pictureX;
    const uint32_t y = m_pictureY;
    switch (format) {
        case ibpfRGBx888Packed:
        case ibpfRGB888Packed:
            // The RGB888 and RGBx888 formats hold blue in the first byte and red in the third;
            // BGR888 below is the reverse.
            drawTestPicture(data, columns, rows, pixelPitch, pitch, 0, 1, 2, x, y, gain);
            return;
        case ibpfBGR888Packed:
            drawTestPicture(data, columns, rows, pixelPitch, pitch, 2, 1, 0, x, y, gain);
            return;
        case ibpfRGBx888Planar:
        case ibpfRGB888Planar: {
            uint8_t* planes[3];
            int pitches[3];
            for (int c = 0; c < 3; ++c) {
                // Planes may start anywhere in the buffer, so each start is asked from the layout;
                // channel 0 takes red, 1 green and 2 blue.
                planes[c] = data + layout.GetChannelOffset(c);
                pitches[c] = layout.GetLinePitch(c);
            }
            // The planes share pixel and line pitch in both formats: one pass writes all three.
            forPicturePixels(columns, rows, 1, pitches[0], x, y, gain,
                             [&planes](ptrdiff_t at, uint8_t R, uint8_t G, uint8_t B) {
                                 planes[0][at] = R;
                                 planes[1][at] = G;
                                 planes[2][at] = B;
                             });
            return;
        }
        case ibpfRGB101010Packed:
        case ibpfRGB121212Packed:
        case ibpfRGB141414Packed:
        case ibpfRGB161616Packed: {
            // Lifts the 8-bit palette values to the channel depth. For 12 bits the shift is 4, so
            // 255 becomes 4080, a little below the largest 12-bit value of 4095. With 16 bits it
            // is 8, and 65280 still fits the uint16_t.
            const int shift = layout.GetChannelBitDepth(0) - 8;
            forPicturePixels(columns, rows, pixelPitch, pitch, x, y, gain,
                             [data, shift](ptrdiff_t at, uint8_t R, uint8_t G, uint8_t B) {
                                 // Blue comes first, as in the 8-bit RGB formats, here in steps of
                                 // two bytes.
                                 store(data + at, static_cast<uint16_t>(B << shift));
                                 store(data + at + 2, static_cast<uint16_t>(G << shift));
                                 store(data + at + 4, static_cast<uint16_t>(R << shift));
                             });
            return;
        }
        case ibpfBGR101010Packed_V2:
            forPicturePixels(columns, rows, pixelPitch, pitch, x, y, gain,
                             [data](ptrdiff_t at, uint8_t R, uint8_t G, uint8_t B) {
                                 // Each 8-bit value times 4 fills a 10-bit field: red from bit 0,
                                 // green from bit 10, blue from bit 20. A red of 255 therefore
                                 // stands as 1020 in the lowest field.
                                 store(data + at, (static_cast<uint32_t>(B) << 22) |
                                                      (static_cast<uint32_t>(G) << 12) |
                                                      (static_cast<uint32_t>(R) << 2));
                             });
            return;
        default:
            // Reached when the layout's format is none of those the table gives to the picture
            // modes. The background has been filled and the picture moved by then.
            throw EImageLayout(formatString("%s: Unexpected pixel format(%s).", "kz::CVirtualDeviceFunc::GenerateImage",
                                            layout.GetPixelFormatAsString()));
    }
}

void TestPatternGenerator::renderPacked12(const TestImageSettings& settings, CImageLayout2D& layout, double gain) {
    const int W = settings.width;
    const int H = settings.height;
    uint8_t* const data = layoutData(layout);
    const int n = layout.GetChannelBitDepth(0);
    // The layout's format decides the packing, not the test mode, so the writer matches the buffer
    // that was installed. Both ramp routines take the writer as a parameter and serve either
    // packing.
    const bool v1 = layout.GetFormat() == ibpfMono12Packed_V1;
    const Mono12PackedWriter writer = v1 ? setMono12PackedV1 : setMono12PackedV2;
    const int bar = settings.testImageBarWidth;
    if (settings.testMode == tmHorizontalMono12Packed_V1Ramp || settings.testMode == tmHorizontalMono12Packed_V2Ramp) {
        int32_t fromZero = 0;
        if (data != nullptr) {
            renderHorizontalMono12PackedRamp(data, W, H, n, gain, bar, fromZero, writer);
        }
        // Still ramps leave before advancePhase, so they do not shift the moving patterns that
        // come after them.
        return;
    }
    renderMono12PackedBayerBandRamp(data, W, H, n, gain, bar, m_patternPhase, GetBayerParity(layout), writer);
    advancePhase(W);
}

void TestPatternGenerator::renderYUV(const TestImageSettings& settings, CImageLayout2D& layout, double gain) {
    const int W = settings.width;
    const int H = settings.height;
    if (W < 1 || H < 1) {
        return;
    }
    uint8_t* const data = layoutData(layout);
    const int n = layout.GetChannelBitDepth(0);
    const int pitch = layout.GetLinePitch(0);
    const int bar = settings.testImageBarWidth;
    // Read once, so the four bands of the planar pattern all start from the same phase; the member
    // changes only after the drawing.
    const int s = m_patternPhase;
    if (data != nullptr) {
        YUVComponentOffsets o;
        auto* data16 = reinterpret_cast<uint16_t*>(data);
        switch (settings.testMode) {
            case tmMovingYUV422PackedRamp:
            case tmMovingYUV422_UYVYPackedRamp:
                if (settings.testMode == tmMovingYUV422PackedRamp) {
                    // Positions of the components within a group of two pixels, here Y U Y V. The
                    // same set goes to the 8-bit and to the 16-bit call, which differ in the
                    // sample pointer only.
                    o.y0 = 0, o.u = 1, o.y1 = 2, o.v = 3;
                } else {
                    o.u = 0, o.y0 = 1, o.v = 2, o.y1 = 3;
                }
                if (n == 8) {
                    renderYUV422PackedRamp(data, W, H, pitch, n, gain, bar, o, s);
                } else {
                    renderYUV422PackedRamp(data16, W, H, pitch, n, gain, bar, o, s);
                }
                break;
            case tmMovingYUV444PackedRamp:
            case tmMovingYUV444_UYVPackedRamp:
                if (settings.testMode == tmMovingYUV444PackedRamp) {
                    o.y0 = 0, o.u = 1, o.v = 2;
                } else {
                    o.u = 0, o.y0 = 1, o.v = 2;
                }
                if (n == 8) {
                    renderYUV444PackedRamp(data, W, H, pitch, n, gain, bar, o, s);
                } else {
                    renderYUV444PackedRamp(data16, W, H, pitch, n, gain, bar, o, s);
                }
                break;
            case tmMovingYUV411_UYYVYYPackedRamp:
                // Six samples carry four pixels: each has its own Y, while U and V are shared by
                // the group.
                o.u = 0, o.y0 = 1, o.y1 = 2, o.v = 3, o.y2 = 4, o.y3 = 5;
                if (n == 8) {
                    renderYUV411PackedRamp(data, W, H, pitch, n, gain, bar, o, s);
                } else {
                    renderYUV411PackedRamp(data16, W, H, pitch, n, gain, bar, o, s);
                }
                break;
            default: {  // planar 4:2:2
                // The image is cut into four horizontal bands: red, green, blue and all three
                // together. The last one takes the remainder: with H = 10 the bands have 2, 2, 2
                // and 4 lines, and with H below 4 the last band is the whole image.
                const int k = H / 4;
                static constexpr bool kMasks[4][3] = {
                    {true, false, false}, {false, true, false}, {false, false, true}, {true, true, true}};
                for (int b = 0; b < 4; ++b) {
                    o.red = kMasks[b][0];
                    o.green = kMasks[b][1];
                    o.blue = kMasks[b][2];
                    uint8_t* lines[3];
                    for (int c = 0; c < 3; ++c) {
                        // Each plane advances by its own line pitch, as the chroma lines can be
                        // shorter. 4:2:2 reduces chroma horizontally only, so line b * k is the
                        // start of the band in all three planes.
                        lines[c] = data + layout.GetChannelOffset(c) +
                                   static_cast<ptrdiff_t>(b * k) * layout.GetLinePitch(c);
                    }
                    renderYUV422PlanarBand(lines[0], lines[1], lines[2], W, b == 3 ? k + H % 4 : k,
                                           layout.GetLinePitch(0), layout.GetLinePitch(1), layout.GetLinePitch(2),
                                           gain, bar, o, s);
                }
                break;
            }
        }
    }
    // Also reached when there is no buffer, so the phase moves on with each image that has an
    // area.
    advancePhase(W);
}

void TestPatternGenerator::renderDefectImage(const TestImageSettings& settings, CImageLayout2D& layout) {
    const int W = settings.width;
    const int H = settings.height;
    uint8_t* const data = layoutData(layout);
    const int pitch = layout.GetLinePitch(0);
    const bool wide = layout.GetBytesPerPixel() == 2;
    switch (settings.testMode) {
        case tmBayerWhiteBalanceTestImage:
        case tmHotAndColdPixelTestImageBayer: {
            const int parity = GetBayerParity(layout);
            const int c = settings.channelBitDepth;
            auto* data16 = reinterpret_cast<uint16_t*>(data);
            if (wide) {
                // Half, half and a quarter of the range for red, green and blue: with 12-bit
                // channels 2048, 2048 and 1024.
                renderBayerWhiteBalance(data16, W, H, pitch, static_cast<uint16_t>(1u << (c - 1)),
                                        static_cast<uint16_t>(1u << (c - 1)), static_cast<uint16_t>(1u << (c - 2)),
                                        parity);
            } else {
                renderBayerWhiteBalance(data, W, H, pitch, kWhiteBalance8[0], kWhiteBalance8[1], kWhiteBalance8[2],
                                        parity);
            }
            // The hot and cold pixels are set on top of the finished white-balance image, so this
            // step has to come second.
            if (settings.testMode == tmHotAndColdPixelTestImageBayer) {
                const int channels = layout.GetChannelCount();
                const int pixelPitch = layout.GetPixelPitch(layout.GetFormat(), 0);
                if (wide) {
                    applyHotAndColdPixels(data16, W, H, pitch, channels, pixelPitch);
                } else {
                    applyHotAndColdPixels(data, W, H, pitch, channels, pixelPitch);
                }
            }
            break;
        }
        case tmHotAndColdPixelTestImageRGB888Packed: {
            const int channels = layout.GetChannelCount();
            if (data != nullptr) {
                // One run covers the whole image, because this mode is installed without line
                // padding. The factors are widened before they are multiplied, so the product is
                // not limited to int.
                std::memset(data, kDefectBackground, static_cast<size_t>(channels) * static_cast<size_t>(H) *
                                                         static_cast<size_t>(W));
            }
            applyHotAndColdPixels(data, W, H, pitch, channels, layout.GetPixelPitch(layout.GetFormat(), 0));
            break;
        }
        default:  // leaky pixels
            if (data != nullptr) {
                // One byte per pixel in one run: the table gives this mode Mono8 at any channel
                // depth and no padding. The background has to be there before applyLeakyPixels
                // changes single pixels.
                std::memset(data, kDefectBackground, static_cast<size_t>(W) * static_cast<size_t>(H));
            }
            applyLeakyPixels(data, W, H, pitch);
            break;
    }
}

}  // namespace kz
