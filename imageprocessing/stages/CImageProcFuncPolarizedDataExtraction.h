#pragma once

#include "driver/ImageLayout2D.h"
#include "imageprocessing/filters/CFltPolarizedDataExtraction.h"
#include "imageprocessing/stages/CImageProcFunc.h"

namespace kz {

// Turns images of sensors with on-chip polarisation filters (and other multi-channel data) into one
// single-channel image: re-arranges, extracts, reduces or evaluates the pixels of each window.
class CImageProcFuncPolarizedDataExtraction : public CImageProcFunc {
public:
    class CData : public CFilterData {};

    explicit CImageProcFuncPolarizedDataExtraction(CDriver& driver);

    int Execute(CProcHead& request) override { return RunCommonExecute(request); }
    // The predecessors are prepared before the filter is switched, so the filter records the format that
    // reaches it; the stage then announces the mono format of that format's bit depth.
    int Prepare(CProcHead& request) override;
    std::unique_ptr<CFuncObjData> CreateData() override;
    // Shows what the mode uses while the stage is on.
    int PropertyChanged(int changedHandle);
    // Keeps the channel index's maximum at the window's pixel count minus one.
    int WindowChanged(int changedHandle);

private:
    CImageLayout2D m_workLayout;  // the pseudo-colour image of the stage's filters, one request at a time
};

}  // namespace kz
