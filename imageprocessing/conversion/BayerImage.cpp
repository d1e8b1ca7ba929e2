/*
 * Fills image records for the demosaicing engine, either over the memory of a layout or over a
 * block the record owns. A record made from a layout with memory only borrows the pointer, so the
 * layout's buffer must stay in place as long as the record is used.
 */
#include "imageprocessing/conversion/BayerImage.h"

#include "driver/ImageLayout2D.h"

namespace kz {

CImage::CImage(const CImageLayout2D& layout) {
    const int format = layout.GetFormat();
    channelCount = int16_t(layout.GetChannelCount());
    // Three channels of 10 bits give 30 here, whatever the pixel takes up in memory.
    bitsPerPixel = int16_t(layout.GetChannelBitDepth(0) * channelCount);
    width = uint32_t(layout.GetWidth());
    height = uint32_t(layout.GetHeight());
    pixelPitch = uint16_t(CImageLayout2D::GetPixelPitch(format, 0));
    linePitch = uint32_t(layout.GetLinePitch(0));
    pData = layout.GetBuffer() != nullptr ? layout.GetBuffer()->GetAlignedPointer() : nullptr;
    if (pData == nullptr) {
        // Without memory of the layout the record works on a block of its own.
        m_owned = std::make_unique<unsigned char[]>(size_t(pixelPitch) * width * height);
        pData = m_owned.get();
    }
}

CImage::CImage(uint32_t width_, uint32_t height_, uint16_t pixelPitch_, int16_t bitsPerPixel_,
               int16_t channelCount_, uint32_t linePitch_)
    : m_owned(std::make_unique<unsigned char[]>(size_t(linePitch_) * height_)) {
    width = width_;
    height = height_;
    pixelPitch = pixelPitch_;
    bitsPerPixel = bitsPerPixel_;
    channelCount = channelCount_;
    linePitch = linePitch_;
    pData = m_owned.get();
}

}  // namespace kz
