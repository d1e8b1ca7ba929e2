#pragma once

#include "imageprocessing/stages/CImageProcFunc.h"

namespace kz {

// One 3x4 colour matrix on 3-channel images, combined from an input correction matrix, the colour-twist
// matrix proper and an output correction matrix, each switched on separately.
class CColorTwistFunc : public CImageProcFunc {
public:
    class CData : public CFilterData {};

    explicit CColorTwistFunc(CDriver& driver);

    int Execute(CProcHead& request) override { return RunCommonExecute(request); }
    std::unique_ptr<CFuncObjData> CreateData() override;
    // Shows the rows and modes the switches make meaningful and writes the resulting matrix of the active
    // matrices.
    int ColorTwistFeatureChanged(int changedHandle);

protected:
    // Active while any of the three matrices is switched on.
    bool IsActiveFor(CProcHead& request) override;
    // Hands the resulting matrix to the filter in its blue-green-red order.
    int ConfigureFilter(CProcHead& request, CFuncObjData& data, CFltBase& filter) override;

private:
    void WriteResultingMatrix(const Component& list);
};

}  // namespace kz
