#pragma once

#include "imageprocessing/filters/CFltBase.h"
#include "platform/ipp/ippTypes.h"

#include <array>
#include <cstdint>

namespace kz {

// Flips an image top-down, left-right or both, with one mode for all channels or one per channel, in place
// (YUV411_UYYVYY_Packed into a destination of its own), and keeps a Bayer parity attribute right.
// Thread-bound as every filter (CFltBase). The scratch layout belongs to the stage, which runs one
// DoExecute at a time.
class CFltMirror : public CFltBase {
public:
    // Bit 0 top-down, bit 1 left-right.
    enum TMirrorMode : int32_t { mmOff = 0, mmTopDown = 1, mmLeftRight = 2, mmBoth = 3 };

    // scratch: the stage's layout, which holds a mono buffer while channels are mirrored separately.
    explicit CFltMirror(CImageLayout2D* scratch);

    void SetChannelMirrorModes(int32_t mode0, int32_t mode1, int32_t mode2) {
        m_channelMirrorModes = {mode0, mode1, mode2};
    }
    const std::array<int32_t, 3>& GetChannelMirrorModes() const { return m_channelMirrorModes; }

    CImageLayout2D* DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* image) override;
    bool RequiresOutputBuffer() const override;

    // The whole image with one mode, and its Bayer parity.
    void ApplyFilter(CImageLayout2D* image, int32_t mode);
    // One channel of a packed image through the scratch buffer.
    template <typename T>
    void PackedChannelMirror(T* channelStart, int linePitch, T* scratch, int scratchPitch, int width,
                             int height, int32_t mode,
                             IppStatus (*pSplitFn)(const T*, int, T*, int, IppiSize),
                             IppStatus (*pMirrorFn)(T*, int, IppiSize, IppiAxis),
                             IppStatus (*pMergeFn)(const T*, int, T*, int, IppiSize));
    void ProcessYUV422PackedData(CImageLayout2D* image, const int swapOrder[4], int32_t mode);

private:
    void ChannelBasedMirror(CDriver& driver, CImageLayout2D* image);
    // Into the output image; false when nothing was written.
    bool MirrorYUV411(const CImageLayout2D& image, int32_t mode);

    CImageLayout2D* m_scratch;  // the stage's; not owned
    std::array<int32_t, 3> m_channelMirrorModes{0, 0, 0};
    bool m_destinationWritten = false;
};

}  // namespace kz
