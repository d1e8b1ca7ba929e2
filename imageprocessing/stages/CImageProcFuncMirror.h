#pragma once

#include "driver/ImageLayout2D.h"
#include "imageprocessing/filters/CFltMirror.h"
#include "imageprocessing/stages/CImageProcFunc.h"

namespace kz {

// Flips the channels top-down and/or left-right, with one mode for all channels or one per channel.
// Keeps the older single mirror feature, invisible, for settings that still use it.
class CImageProcFuncMirror : public CImageProcFunc {
public:
    class CData : public CFilterData {};

    explicit CImageProcFuncMirror(CDriver& driver);

    // The modes from the setting the request uses; the predecessors are prepared before the filter learns
    // its format, so that it knows whether it needs a destination of its own.
    int Prepare(CProcHead& request) override;
    int Execute(CProcHead& request) override { return RunCommonExecute(request); }
    void Shutdown() override { m_workLayout.ReleaseBuffer(); }
    std::unique_ptr<CFuncObjData> CreateData() override;
    // Global shows the global mode and hides the channel lists; ChannelBased the other way round.
    int MirrorOperationModeChanged(int changedHandle);

private:
    CImageLayout2D m_workLayout;  // shared by the stage's filters
};

}  // namespace kz
