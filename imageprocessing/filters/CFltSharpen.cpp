#include "imageprocessing/filters/CFltSharpen.h"

#include "driver/PixelFormat.h"

namespace kz {

CFltSharpen::CFltSharpen(CImageLayout2D (&scratchLayouts)[2])
    : CFltBase("Sharpen", false), m_scratchLayouts(scratchLayouts) {
    AddSupportedInputFormat(kzKESTO::acquire::ibpfMono8);
    AddSupportedInputFormat(kzKESTO::acquire::ibpfRGBx888Packed);
}

CImageLayout2D* CFltSharpen::DoExecute(CDriver&, CProcHead&, CImageLayout2D* image) {
    OutputImageLink() = image;
    return image;
}

}  // namespace kz
