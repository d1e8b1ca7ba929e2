#pragma once

#include "imageprocessing/filters/CFltGainOffsetKnee.h"
#include "imageprocessing/stages/CImageProcFunc.h"

namespace kz {

// Master offset and per-channel gains and offsets, on Bayer and colour images alike.
class CImageProcFuncGainOffsetKnee : public CImageProcFunc {
public:
    class CData : public CFilterData {};

    explicit CImageProcFuncGainOffsetKnee(CDriver& driver);

    int Execute(CProcHead& request) override { return RunCommonExecute(request); }
    std::unique_ptr<CFuncObjData> CreateData() override;
    // The switch hides the master offset and the channel lists while it is Off.
    int PropertyChanged(int changedHandle);

protected:
    // On only at 1.
    bool IsActiveFor(CProcHead& request) override;
    // The four channels' gains and offsets and the master offset; the format stays as it arrives.
    int ConfigureFilter(CProcHead& request, CFuncObjData& data, CFltBase& filter) override;
};

}  // namespace kz
