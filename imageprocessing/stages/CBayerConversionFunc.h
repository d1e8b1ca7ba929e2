#pragma once

#include "driver/ImageLayout2D.h"
#include "imageprocessing/stages/CImageProcFunc.h"

namespace kz {

// Turns raw Bayer images into colour, mono or plane images, with white balance (presets, four user sets
// or a one-shot calibration) and optional sharpening. Its features stand straight in "ImageProcessing";
// the white-balance sets are lists of their own.
class CBayerConversionFunc : public CImageProcFunc {
 public:
  // The Bayer filter in `filter`, the sharpen filter beside it.
  class CData : public CFilterData {
   public:
    std::unique_ptr<CFltBase> sharpen;
  };

  // colorProcessingDefault: the default of "ColorProcessing" (0 Auto).
  CBayerConversionFunc(CDriver& driver, int colorProcessingDefault);

  int Execute(CProcHead& request) override { return RunCommonExecute(request); }
  void Shutdown() override;
  std::unique_ptr<CFuncObjData> CreateData() override { return std::make_unique<CData>(); }

  // The store's stub of the handler: -2108 without the stage's binding record, else 0.
  static int32_t PropChangedStub(FeatHandle method, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                                 FeatInfoRecord* params);
  int GetWhiteBalanceParameterList() const { return m_whiteBalanceParameter; }
  bool IsCalibrationPending() const { return m_calibrationPending; }

 private:
  void CreateWhiteBalanceParameter();

  int m_whiteBalanceParameter = -1;
  bool m_calibrationPending = false;
  CImageLayout2D m_workLayouts[2];  // shared by the stage's filters
};

}  // namespace kz
