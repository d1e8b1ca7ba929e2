#pragma once

#include "imageprocessing/stages/CImageProcFunc.h"

namespace kz {

// Rotation by a free angle before the image goes back to the application.
class CImageRotateFunc : public CImageProcFunc {
 public:
  class CData : public CFilterData {};

  explicit CImageRotateFunc(CDriver& driver);

  int Execute(CProcHead& request) override { return RunCommonExecute(request); }
  std::unique_ptr<CFuncObjData> CreateData() override { return std::make_unique<CData>(); }
  // The switch hides the angle while it is not On.
  int PropertyChanged(int changedHandle);
};

}  // namespace kz
