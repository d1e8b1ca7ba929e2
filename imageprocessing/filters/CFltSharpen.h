#pragma once

#include "imageprocessing/filters/CFltBase.h"

namespace kz {

// The sharpening after demosaicing, offered by the Bayer conversion stage. This build hands every image
// on unchanged: the sharpening itself is not part of it yet.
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
    CImageLayout2D (&m_scratchLayouts)[2];  // the stage's
};

}  // namespace kz
