#pragma once

#include "imageprocessing/stages/CImageProcFunc.h"

namespace kz {

// Lets a mono buffer be treated as another format (or Bayer parity) without touching its pixels.
class CFormatReinterpreterFunc : public CImageProcFunc {
 public:
  class CData : public CFilterData {};

  explicit CFormatReinterpreterFunc(CDriver& driver);

  int Execute(CProcHead& request) override { return RunCommonExecute(request); }
  std::unique_ptr<CFuncObjData> CreateData() override { return std::make_unique<CData>(); }
  // Shows the mode while on, the Bayer parity only for a mode that keeps the format.
  int PropertyChanged(int changedHandle);
};

}  // namespace kz
