#pragma once

#include "imageprocessing/filters/CFltChannelSplit.h"
#include "imageprocessing/stages/CImageProcFunc.h"

namespace kz {

// Turns a multi-channel image into a single-channel one: channels one below the other, side by side,
// or one channel alone.
class CImageProcFuncChannelSplit : public CImageProcFunc {
public:
    class CData : public CFilterData {};

    explicit CImageProcFuncChannelSplit(CDriver& driver);

    // The predecessors are prepared first: the filter learns the format it receives, and the request's
    // format becomes the mono format the split delivers.
    int Prepare(CProcHead& request) override;
    int Execute(CProcHead& request) override { return RunCommonExecute(request); }
    std::unique_ptr<CFuncObjData> CreateData() override;
    // Shows the mode and the deinterlace switch while the stage is on, the channel index only for a
    // single extracted channel.
    int PropertyChanged(int changedHandle);
};

}  // namespace kz
