#pragma once

#include "imageprocessing/stages/CImageProcFunc.h"

namespace kz {

// Marks the image with a cross-hair at its centre or at a user position.
class CImageProcFuncWatermark : public CImageProcFunc {
 public:
  class CData : public CFilterData {};

  explicit CImageProcFuncWatermark(CDriver& driver);

  int Execute(CProcHead& request) override { return RunCommonExecute(request); }
  std::unique_ptr<CFuncObjData> CreateData() override { return std::make_unique<CData>(); }
  // Shows the modes while on, and each user value only in its User mode.
  int PropertyChanged(int changedHandle);
};

}  // namespace kz
