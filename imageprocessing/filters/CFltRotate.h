#pragma once

#include "imageprocessing/filters/CFltBase.h"

namespace kz {

// Rotates an image by a free angle about its centre into an image just large enough to hold all of it;
// output pixels that no source pixel covers are 0. Nearest-neighbour resampling through the kit's affine
// warp, its rows split over the parallel row blocks.
//
// Thread-bound, as every filter.
class CFltRotate : public CFltBase {
public:
    CFltRotate();

    // The size of the rotated image for the image's width and height and the current angle, stored
    // through the pointers that are not null. Raises EImageProcessing when the kit refuses the size.
    void GetOutputDimension(const CImageLayout2D& image, int* width, int* height) const;

    CImageLayout2D* DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* image) override;
    bool RequiresOutputBuffer() const override { return IsActive(); }

    // Degrees, counterclockwise; written by the owning stage.
    double angle = 0.0;
    // The output buffer is given back once released ("ImageProcessingOptimization" 1); set by the stage.
    bool deleteWhenReleased = false;
};

// The aligned data pointer of the image's buffer, null without one.
unsigned char* getImageDataPointer(const CImageLayout2D& image);

}  // namespace kz
