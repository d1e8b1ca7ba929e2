#pragma once

#include "imageprocessing/filters/CFltBase.h"
#include "platform/ipp/ippTypes.h"

namespace kz {

// The sharpening after demosaicing, offered by the Bayer conversion stage: a 3x3 sharpening kernel on the
// image's inner rows and columns; the outermost rows and columns are copied as they are.
//
// Thread-bound like every filter.
class CFltSharpen : public CFltBase {
public:
    enum TMethod : int { smColourChannels = 0, smLuminance = 1 };

    // The stage's pair of scratch layouts (packed RGB, planar YUV), shared with its Bayer filter.
    explicit CFltSharpen(CImageLayout2D (&scratchLayouts)[2]);

    CImageLayout2D* DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* image) override;
    bool RequiresOutputBuffer() const override { return IsActive(); }

    int method = smColourChannels;  // written by the stage

private:
    using CopyFn = IppStatus (*)(const Ipp8u*, int, Ipp8u*, int, IppiSize);

    // Sharpens a W x H 8-bit plane; the outermost rows and columns are copied.
    void Mono8(const Ipp8u* source, int sourcePitch, Ipp8u* destination, int destinationPitch);
    void RGBx888Packed(const CImageLayout2D& source);
    void RGBx888Packed_YMethod(CImageLayout2D& source, CDriver& driver);
    void CopyBorder(CopyFn copy, const Ipp8u* source, int sourcePitch, Ipp8u* destination,
                    int destinationPitch, int lastColumnOffset);

    IppiSize m_region{0, 0};                // the current image's width and height
    CImageLayout2D (&m_scratchLayouts)[2];  // the stage's
};

}  // namespace kz
