#pragma once

#include "imageprocessing/stages/CImageProcFunc.h"

namespace kz {

// Master offset and per-channel gains and offsets, on Bayer and colour images alike.
class CImageProcFuncGainOffsetKnee : public CImageProcFunc {
 public:
  class CData : public CFilterData {};

  explicit CImageProcFuncGainOffsetKnee(CDriver& driver);

  int Execute(CProcHead& request) override { return RunCommonExecute(request); }
  std::unique_ptr<CFuncObjData> CreateData() override { return std::make_unique<CData>(); }
  // The switch hides the master offset and the channel lists while it is Off.
  int PropertyChanged(int changedHandle);
};

}  // namespace kz
