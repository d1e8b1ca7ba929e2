#pragma once

#include "imageprocessing/stages/CImageProcFunc.h"

namespace kz {

// Re-arranges the data of multi-tap image sources into line order. Not part of the standard chain:
// devices with tapped sources insert it among their own stages. The device's Prepare attaches the tap
// geometry to the request; once the stage sorts, the request reports an untapped image ("1X", "1Y").
class CTapSortFunc : public CImageProcFunc {
public:
    class CData : public CFilterData {};

    explicit CTapSortFunc(CDriver& driver);

    // The predecessors come first, since the device supplies the geometry that decides whether the filter
    // runs, whether it needs a destination of its own and whether it may sort in place.
    int Prepare(CProcHead& request) override;
    int Execute(CProcHead& request) override { return RunCommonExecute(request); }
    std::unique_ptr<CFuncObjData> CreateData() override;
};

}  // namespace kz
