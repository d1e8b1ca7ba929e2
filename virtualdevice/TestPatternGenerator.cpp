#include "virtualdevice/TestPatternGenerator.h"

#include "virtualdevice/TestRamps.h"

#include <cmath>

namespace kz {

using namespace kzKESTO::acquire;

namespace {

bool isWideChannel(int channelBitDepth) {
    return channelBitDepth == 10 || channelBitDepth == 12 || channelBitDepth == 14 || channelBitDepth == 16;
}

template <typename T>
T* samplesOf(const CImageLayout2D& layout) {
    return reinterpret_cast<T*>(layoutData(layout));
}

}  // namespace

uint8_t* layoutData(const CImageLayout2D& layout) {
    const CBuffer* buffer = layout.GetBuffer();
    return buffer == nullptr ? nullptr : buffer->GetAlignedPointer();
}

int TestPatternGenerator::MonoFormat(int channelBitDepth) {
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
    constexpr int kMonoByDepth = -2;
    // Per test mode: the format for 8-bit channels, the one for 10 to 16 bits, and whether lines are padded.
    struct Installed {
        int mode;
        int format;
        int wideFormat;
        bool padding;
    };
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
            format = isWideChannel(channelBitDepth) ? entry.wideFormat : entry.format;
            if (format == kMonoByDepth) {
                format = MonoFormat(channelBitDepth);
            }
            padding = entry.padding;
            return true;
        }
    }
    return false;
}

int TestPatternGenerator::GetBayerParity(const CImageLayout2D& layout) {
    int parity = 0;
    layout.GetAttribute(CImageLayout2D::attrBayerParity, &parity);
    return parity;
}

void TestPatternGenerator::GenerateImage(const TestImageSettings& settings, CImageLayout2D*& layout,
                                         TestImageBufferInstaller& installer) {
    int format = 0;
    bool padding = false;
    if (!InstalledBuffer(settings.testMode, settings.channelBitDepth, format, padding)) {
        return;
    }
    installer.InstallBuffer(layout, format, settings.width, settings.height, padding);
    const double gain = std::pow(10.0, settings.gain_dB / 20.0);
    switch (settings.testMode) {
        case tmMovingMonoRamp:
        case tmMovingBayerDataRamp:
        case tmHorizontalMonoRamp:
        case tmVerticalMonoRamp:
        case tmMovingVerticalMonoRamp:
            renderMono(settings, *layout, gain);
            break;
        default:
            // EmptyMonoBuffer leaves the installed buffer as it is.
            break;
    }
}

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
            int32_t& phase = moving ? m_patternPhase : fromZero;
            if (bytesPerPixel == 2) {
                renderVerticalMonoRamp(samplesOf<uint16_t>(layout), W, H, pitch, n, gain, bar, phase, moving);
            } else {
                renderVerticalMonoRamp(samplesOf<uint8_t>(layout), W, H, pitch, n, gain, bar, phase, moving);
            }
            break;
        }
        case tmMovingBayerDataRamp:
            if (W >= 1) {
                const int parity = GetBayerParity(layout);
                if (bytesPerPixel == 2) {
                    renderBayerBandRamp(samplesOf<uint16_t>(layout), W, H, pitch, n, gain, bar, m_patternPhase, parity);
                } else {
                    renderBayerBandRamp(samplesOf<uint8_t>(layout), W, H, pitch, n, gain, bar, m_patternPhase, parity);
                }
                m_patternPhase = static_cast<int32_t>((static_cast<int64_t>(m_patternPhase) + 2) % W);
            }
            break;
        default:
            break;
    }
}

}  // namespace kz
