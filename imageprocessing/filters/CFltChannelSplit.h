#pragma once

#include "imageprocessing/filters/CFltPixelProcessingBase.h"
#include "platform/ipp/ippTypes.h"

#include <cstdint>

namespace kz {

// Rearranges the channels of an image into one single-channel image of their bit depth: one below the
// other (Vertical), side by side (Horizontal) or one channel alone (ExtractSingle). A mono image with a
// Bayer parity is four channels, one per position of the 2 x 2 cell. Deinterlacing then puts every even
// line and the odd line after it side by side.
//
// Thread-bound like every filter (CFltBase); the row loops inside one call run in parallel and each
// thread writes only bytes of its own.
class CFltChannelSplit : public CFltPixelProcessingBase {
public:
    enum TMode : uint32_t { csmVertical = 0, csmHorizontal = 1, csmExtractSingle = 2 };

    using CopyFn8 = IppStatus (*)(const Ipp8u*, int, Ipp8u*, int, IppiSize);
    using CopyFn16 = IppStatus (*)(const Ipp16u*, int, Ipp16u*, int, IppiSize);
    using PlanarCopyFn8 = IppStatus (*)(const Ipp8u*, int, Ipp8u* const[3], int, IppiSize);
    using PlanarCopyFn16 = IppStatus (*)(const Ipp16u*, int, Ipp16u* const[3], int, IppiSize);
    using Mono12Reader = uint16_t (*)(const uint8_t*, int32_t);
    using Mono12Writer = void (*)(uint8_t*, int32_t, uint32_t);

    CFltChannelSplit();

    void SetMode(uint32_t mode) { m_mode = mode; }
    uint32_t GetMode() const { return m_mode; }
    void SetChannelIndex(int32_t channel) { m_channelIndex = channel; }
    int32_t GetChannelIndex() const { return m_channelIndex; }
    void SetDeinterlace(bool deinterlace) { m_deinterlace = deinterlace; }
    bool GetDeinterlace() const { return m_deinterlace; }

    CImageLayout2D* DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* image) override;
    // Answered for the format the stage recorded; DoExecute decides again from the image that arrives.
    bool RequiresOutputBuffer() const override;

    // Fill the image of the output link and return true; false when the input itself is the result.
    bool DoExecuteChannelSplit(CImageLayout2D* input);
    bool DoExecuteExtractSingle(CImageLayout2D* input);

    static void CopyChannel(const Ipp8u* src, int width, int height, int srcStep, Ipp8u* dst, int dstStep,
                            CopyFn8 copy);
    static void CopyChannel(const Ipp16u* src, int width, int height, int srcStep, Ipp16u* dst, int dstStep,
                            CopyFn16 copy);

    // The four cell positions of a mosaic, block after block.
    void Process_Bayer_Data(const CImageLayout2D& input, CImageLayout2D& output);
    // One cell position into the output, dstOffset bytes from its start (8- and 16-bit samples).
    void Process_Bayer_DataChannel(const CImageLayout2D& input, CImageLayout2D& output, int dstOffset,
                                   int channel);
    // One cell position of a packed 12-bit mosaic, by pixel index over the whole image.
    void Process_Bayer_DataChannel_Mono12Packed(const CImageLayout2D& input, CImageLayout2D& output,
                                                int channel, Mono12Reader read, Mono12Writer write);
    void Process_BGR101010Packed_V2_Data(const CImageLayout2D& input, CImageLayout2D& output);
    // Three-element pixels into three blocks; block k takes element elements[k].
    void Process_xu_C3_Data(const Ipp8u* src, int width, int height, int srcStep, Ipp8u* dst, int dstStep,
                            const int elements[3], PlanarCopyFn8 copy);
    void Process_xu_C3_Data(const Ipp16u* src, int width, int height, int srcStep, Ipp16u* dst, int dstStep,
                            const int elements[3], PlanarCopyFn16 copy);

    // The size of the image the filter delivers for an input of the format and size in the mode; the
    // channel is the clamped one of ExtractSingle.
    static void OutputSize(int format, bool bayer, uint32_t mode, int channel, int width, int height,
                           int& outWidth, int& outHeight);

private:
    // Whether an input of the format is split into a destination of its own (and not re-declared).
    bool NeedsOutputBuffer(int format) const;
    // The highest channel ExtractSingle can forward and the channel it forwards.
    int ClampedChannel(const CImageLayout2D& input) const;
    // A mono image without a mosaic: the same bytes in the destination.
    void CopyMono(const CImageLayout2D& input, CImageLayout2D& output);
    void SplitYUV411(const CImageLayout2D& input, CImageLayout2D& output, int channel);

    uint32_t m_mode = csmVertical;
    int32_t m_channelIndex = 0;
    bool m_deinterlace = false;
};

}  // namespace kz
