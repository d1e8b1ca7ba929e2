#pragma once

#include "imageprocessing/filters/CFltFormatReinterpreter.h"
#include "imageprocessing/stages/CImageProcFunc.h"

namespace kz {

// Lets a mono buffer be treated as another format (or Bayer parity) without touching its pixels.
class CFormatReinterpreterFunc : public CImageProcFunc {
public:
    class CData : public CFilterData {};

    explicit CFormatReinterpreterFunc(CDriver& driver);

    // The common preparation; the filter learns the format it receives also while it is off.
    int Prepare(CProcHead& request) override;
    int Execute(CProcHead& request) override { return RunCommonExecute(request); }
    std::unique_ptr<CFuncObjData> CreateData() override;
    // Shows the mode while on, the Bayer parity only for a mode that keeps the format.
    int PropertyChanged(int changedHandle);

protected:
    int ConfigureFilter(CProcHead& request, CFuncObjData& data, CFltBase& filter) override;
    // A mode that fits the image's format and changes it announces the colour format at a third of the width.
    bool OutputLayoutOf(CProcHead& request, CFltBase& filter, int& format, int& width, int& height) override;
};

}  // namespace kz
