#pragma once

#include "driver/ImageLayout2D.h"
#include "imageprocessing/stages/CImageProcFunc.h"

#include <memory>

namespace kz {

// Pixel-by-pixel correction with a stored correction image: the shared part of the dark-current and
// flat-field stages. The correction image is reloaded from the driver's device-specific data by Update.
class CPixelCorrectionFunc : public CImageProcFunc {
 public:
  class CData : public CFilterData {};

  // storedDataEntry: the position of the stage's block in "DeviceSpecificData"; listPosition: the
  // position of its list in "ImageProcessing".
  CPixelCorrectionFunc(CDriver& driver, const char* name, int storedDataEntry, uint16_t listPosition);

  int Execute(CProcHead& request) override { return RunCommonExecute(request); }
  void Shutdown() override { m_correctionImage->ReleaseBuffer(); }
  std::unique_ptr<CFuncObjData> CreateData() override { return std::make_unique<CData>(); }
  // The stage's change handler, reached through the shared "%sPropHandler@ii" stub.
  virtual int PropertyChanged(int changedHandle) = 0;

  int GetStoredDataEntry() const { return m_storedDataEntry; }
  uint16_t GetListPosition() const { return m_listPosition; }
  CImageLayout2D& GetCorrectionImage() { return *m_correctionImage; }
  // -1 while no calibration runs.
  int GetRemainingCalibrationImages() const { return m_remainingCalibrationImages; }
  int GetCalibrationImageCount() const { return m_calibrationImageCount; }

 protected:
  int m_list = -1;  // the stage list in the template

 private:
  int m_storedDataEntry;
  uint16_t m_listPosition;
  std::unique_ptr<CImageLayout2D> m_correctionImage;
  int m_remainingCalibrationImages = -1;
  int m_calibrationImageCount = -1;
};

// Offset correction (dark current).
class CDarkCurrentFunc : public CPixelCorrectionFunc {
 public:
  CDarkCurrentFunc(CDriver& driver, const char* name, int storedDataEntry, uint16_t listPosition);
  // Shows the calibration image count while calibrating.
  int PropertyChanged(int changedHandle) override;
};

// Gain correction (flat field), with correction and calibration areas.
class CFlatFieldFunc : public CPixelCorrectionFunc {
 public:
  CFlatFieldFunc(CDriver& driver, const char* name, int storedDataEntry, uint16_t listPosition);
  // Shows the calibration entries while calibrating and the correction entries while on.
  int PropertyChanged(int changedHandle) override;
  uint32_t* GetMinimumCorrectionFactor() { return &m_minimumCorrectionFactor; }

 private:
  uint32_t m_minimumCorrectionFactor = 0;  // shared by the stage's filters
};

}  // namespace kz
