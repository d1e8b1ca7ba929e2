#pragma once

#include "driver/ImageLayout2D.h"
#include "imageprocessing/stages/CImageProcFunc.h"

namespace kz {

// Turns images of sensors with on-chip polarisation filters (and other multi-channel data) into one
// single-channel image: re-arranges, extracts, reduces or evaluates the pixels of each window.
class CImageProcFuncPolarizedDataExtraction : public CImageProcFunc {
 public:
  class CData : public CFilterData {};

  explicit CImageProcFuncPolarizedDataExtraction(CDriver& driver);

  int Execute(CProcHead& request) override { return RunCommonExecute(request); }
  std::unique_ptr<CFuncObjData> CreateData() override { return std::make_unique<CData>(); }
  // Shows what the mode uses while the stage is on.
  int PropertyChanged(int changedHandle);
  // Keeps the channel index's maximum at the window's pixel count minus one.
  int WindowChanged(int changedHandle);

 private:
  CImageLayout2D m_workLayout;  // shared by the stage's filters
};

}  // namespace kz
