#pragma once

#include "imageprocessing/filters/CFltWatermark.h"
#include "imageprocessing/stages/CImageProcFunc.h"

namespace kz {

// Marks the image with a cross-hair at its centre or at a user position.
class CImageProcFuncWatermark : public CImageProcFunc {
public:
    class CData : public CFilterData {};

    explicit CImageProcFuncWatermark(CDriver& driver);

    int Execute(CProcHead& request) override { return RunCommonExecute(request); }
    std::unique_ptr<CFuncObjData> CreateData() override;
    // Shows the modes while on, and each user value only in its User mode.
    int PropertyChanged(int changedHandle);

protected:
    // On only at 1.
    bool IsActiveFor(CProcHead& request) override;
    // Hands over every value; the user position and thickness whatever their modes.
    int ConfigureFilter(CProcHead& request, CFuncObjData& data, CFltBase& filter) override;
};

}  // namespace kz
