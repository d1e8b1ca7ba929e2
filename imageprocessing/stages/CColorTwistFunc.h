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
  std::unique_ptr<CFuncObjData> CreateData() override { return std::make_unique<CData>(); }
  // Shows the rows and modes the switches make meaningful.
  int ColorTwistFeatureChanged(int changedHandle);
};

}  // namespace kz
