#pragma once

#include "imageprocessing/stages/CImageProcFunc.h"

namespace kz {

// Re-arranges the data of multi-tap image sources into line order. Not part of the standard chain:
// devices with tapped sources insert it among their own stages.
class CTapSortFunc : public CImageProcFunc {
 public:
  class CData : public CFilterData {};

  explicit CTapSortFunc(CDriver& driver);

  int Execute(CProcHead& request) override { return RunCommonExecute(request); }
  std::unique_ptr<CFuncObjData> CreateData() override { return std::make_unique<CData>(); }
};

}  // namespace kz
