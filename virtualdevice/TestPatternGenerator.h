#pragma once

#include "driver/ImageLayout2D.h"

#include <cstdint>

namespace kz {

// The request's copy of the camera settings that one test image is rendered from.
struct TestImageSettings {
    int width = 0;
    int height = 0;
    double gain_dB = 0.0;
    int testMode = 3;
    bool raw = false;  // PixelFormat Raw: the 8-bit moving ramp is delivered as Raw
    int channelBitDepth = 8;
    int testImageBarWidth = 32;
};

// Values of "TestMode".
enum TTestMode : int {
    tmMovingRGBx888PackedImage = 0,
    tmMovingRGB888PackedImage = 1,
    tmMovingRGBx888PlanarImage = 2,
    tmMovingMonoRamp = 3,
    tmMovingYUV422PackedRamp = 4,
    tmMovingYUV422PlanarRamp = 5,
    tmMovingRGB101010PackedImage = 6,
    tmMovingRGB121212PackedImage = 7,
    tmMovingRGB141414PackedImage = 8,
    tmMovingRGB161616PackedImage = 9,
    tmMovingBayerDataRamp = 10,
    tmBayerWhiteBalanceTestImage = 11,
    tmImageDirectory = 12,
    tmLeakyPixelTestImageMono8Bayer = 13,
    tmMovingYUV422_UYVYPackedRamp = 14,
    tmHorizontalMonoRamp = 15,
    tmVerticalMonoRamp = 16,
    tmMovingVerticalMonoRamp = 17,
    tmHorizontalMono12Packed_V2Ramp = 18,
    tmMovingBGR888PackedImage = 19,
    tmMovingYUV444PackedRamp = 20,
    tmMovingYUV444_UYVPackedRamp = 21,
    tmMovingBGRPacked_V2Ramp = 22,
    tmEmptyMonoBuffer = 23,
    tmHorizontalMono12Packed_V1Ramp = 24,
    tmHorizontalBayer12Packed_V1Ramp = 25,
    tmHorizontalBayer12Packed_V2Ramp = 26,
    tmMovingYUV411_UYYVYYPackedRamp = 27,
    tmMovingRGB888PlanarImage = 28,
    tmHotAndColdPixelTestImageBayer = 29,
    tmHotAndColdPixelTestImageRGB888Packed = 30,
};

// The driver's side of rendering: gives the layout that a request renders into memory for an image, through
// the driver's per-request buffer installation (which may put the request's user-supplied layout into the
// slot), and applies the camera's line padding when padding is set.
class TestImageBufferInstaller {
public:
    virtual ~TestImageBufferInstaller() = default;
    virtual void InstallBuffer(CImageLayout2D*& layout, int format, int width, int height, bool padding) = 0;
};

// Renders the test image of one request of the virtual camera. The moving patterns keep their state here,
// so that successive requests show successive frames: the pattern phase (shared by every moving ramp, never
// reset; a change of mode continues from it) and the position and direction of the colour picture.
//
// Thread-bound: the generator thread of one camera renders one request at a time.
class TestPatternGenerator {
public:
    // Installs the buffer that the test mode's image needs into the request's layout slot and renders the
    // image; on return the slot holds the layout with the image, the request's current layout. A test mode
    // without an image installs and renders nothing. ImageDirectory (12) belongs to the driver, which reads
    // the file and renders imageDirectoryFallback when that fails. Errors of the installation and of the
    // layout operations pass to the caller, as does EImageLayout for a format that no mode draws into.
    void GenerateImage(const TestImageSettings& settings, CImageLayout2D*& layout, TestImageBufferInstaller& installer);

    // The buffer a test mode installs: false for a mode without one.
    static bool InstalledBuffer(int testMode, int channelBitDepth, int& format, bool& padding);
    // The mono format of a ChannelBitDepth: Mono10 ... Mono16, Mono32, else Mono8.
    static int MonoFormat(int channelBitDepth);
    // The pattern that ImageDirectory shows in place of a file it cannot read.
    static int imageDirectoryFallback(int bayerMosaicParity) {
        return bayerMosaicParity == -1 ? tmMovingMonoRamp : tmMovingBayerDataRamp;
    }
    // Attribute 0 of the layout, 0 when it has none.
    static int GetBayerParity(const CImageLayout2D& layout);

    int32_t patternPhase() const { return m_patternPhase; }
    void setPatternPhase(int32_t phase) { m_patternPhase = phase; }
    uint32_t pictureX() const { return m_pictureX; }
    uint32_t pictureY() const { return m_pictureY; }
    bool pictureMovesRight() const { return m_pictureRight; }
    bool pictureMovesDown() const { return m_pictureDown; }

    // Draws columns x rows of the test picture at (x, y) into an 8-bit packed colour image, its channels at
    // the given byte offsets within a pixel, each channel times the gain and limited to 0 ... 255.
    static void drawTestPicture(uint8_t* image, int columns, int rows, int pixelPitch, int linePitch, int blueOffset,
                                int greenOffset, int redOffset, uint32_t x, uint32_t y, double gain);

private:
    void renderMono(const TestImageSettings& settings, CImageLayout2D& layout, double gain);
    void renderPacked12(const TestImageSettings& settings, CImageLayout2D& layout, double gain);
    void renderMovingPicture(CImageLayout2D& layout, double gain);
    void movePicture(uint32_t W, uint32_t H);
    void renderYUV(const TestImageSettings& settings, CImageLayout2D& layout, double gain);
    void renderDefectImage(const TestImageSettings& settings, CImageLayout2D& layout);

    void advancePhase(int W) {
        if (W >= 1) {
            m_patternPhase = static_cast<int32_t>((static_cast<int64_t>(m_patternPhase) + 2) % W);
        }
    }

    int32_t m_patternPhase = 0;
    uint32_t m_pictureX = 0;
    uint32_t m_pictureY = 0;
    bool m_pictureRight = true;
    bool m_pictureDown = true;
};

// The data address of a layout: its buffer's aligned pointer, null without a buffer.
uint8_t* layoutData(const CImageLayout2D& layout);

}  // namespace kz
