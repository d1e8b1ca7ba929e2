#pragma once

#include "imageprocessing/filters/CFltRotate.h"
#include "imageprocessing/stages/CImageProcFunc.h"

namespace kz {

// Rotation by a free angle before the image goes back to the application. The rotated image is larger
// than its input at most angles, so the stage announces its size in the layout pass.
class CImageRotateFunc : public CImageProcFunc {
public:
    class CData : public CFilterData {};

    explicit CImageRotateFunc(CDriver& driver);

    int Execute(CProcHead& request) override { return RunCommonExecute(request); }
    std::unique_ptr<CFuncObjData> CreateData() override;
    // The switch hides the angle while it is not On.
    int PropertyChanged(int changedHandle);

protected:
    // Rotation keeps the format; the angle comes from the request's setting.
    int ConfigureFilter(CProcHead& request, CFuncObjData& data, CFltBase& filter) override;
    // The request image's own format at the rotated size.
    bool OutputLayoutOf(CProcHead& request, CFltBase& filter, int& format, int& width, int& height) override;
};

}  // namespace kz
