#pragma once

#include "imageprocessing/filters/CFltSoftScaler.h"
#include "imageprocessing/stages/CImageProcFunc.h"

namespace kz {

// Scales the image, or an area of it, to the destination size. Publishes its features in the
// "ImageDestination" list next to the destination pixel format.
class CSoftScalerFunc : public CImageProcFunc {
public:
    class CData : public CFilterData {};

    explicit CSoftScalerFunc(CDriver& driver);

    int Execute(CProcHead& request) override { return RunCommonExecute(request); }
    std::unique_ptr<CFuncObjData> CreateData() override;
    // Hands the area, its switch and the format to the filter whether scaling is on or not; the destination
    // size and the interpolation only while it is on. The predecessors are prepared before the filter is
    // switched, so their failure leaves the buffer count untouched.
    int Prepare(CProcHead& request) override;
    // Hides what scaling off makes meaningless: -2021 without the stage's binding record, the code of a
    // store error (not logged), else 0.
    static int32_t ScalerModeChangedHandler(FeatHandle method, int32_t, FeatInfoRecord* userData,
                                            FeatCallContext* context, FeatInfoRecord* params);
    void ScalerModeChanged(int changedHandle);

protected:
    // The request image's own format at the destination size.
    bool OutputLayoutOf(CProcHead& request, CFltBase& filter, int& format, int& width, int& height) override;
};

}  // namespace kz
