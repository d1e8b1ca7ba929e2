#pragma once

#include <cstdint>
#include <memory>

namespace kz {
class CImageLayout2D;
}

// A plain image record of the demosaicing engine: pixels, pitches in bytes and the sample layout.
struct TIMAGE {
    virtual ~TIMAGE() = default;

    unsigned char* pData = nullptr;
    uint32_t linePitch = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t pixelPitch = 0;
    int16_t bitsPerPixel = 0;  // over all channels
    int16_t channelCount = 0;
};

namespace kz {

// The record of a layout's pixels, or of a block of its own when the layout has no memory.
class CImage : public TIMAGE {
public:
    explicit CImage(const CImageLayout2D& layout);
    // A record owning a zero-filled block of linePitch x height bytes.
    CImage(uint32_t width, uint32_t height, uint16_t pixelPitch, int16_t bitsPerPixel, int16_t channelCount,
           uint32_t linePitch);
    CImage(const CImage&) = delete;
    CImage& operator=(const CImage&) = delete;

    bool OwnsData() const { return m_owned != nullptr; }

private:
    std::unique_ptr<unsigned char[]> m_owned;
};

}  // namespace kz
