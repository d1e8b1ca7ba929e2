#pragma once

#include "imageprocessing/stages/CImageProcFunc.h"

namespace kz {

// Scales the image, or an area of it, to the destination size. Publishes its features in the
// "ImageDestination" list next to the destination pixel format.
class CSoftScalerFunc : public CImageProcFunc {
 public:
  class CData : public CFilterData {};

  explicit CSoftScalerFunc(CDriver& driver);

  int Execute(CProcHead& request) override { return RunCommonExecute(request); }
  std::unique_ptr<CFuncObjData> CreateData() override { return std::make_unique<CData>(); }
  // Hides what scaling off makes meaningless: -2021 without the stage's binding record, the code of a
  // store error (not logged), else 0.
  static int32_t ScalerModeChangedHandler(FeatHandle method, int32_t, FeatInfoRecord* userData,
                                          FeatCallContext* context, FeatInfoRecord* params);
  void ScalerModeChanged(int changedHandle);
};

}  // namespace kz
