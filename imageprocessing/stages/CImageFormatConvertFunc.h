#pragma once

#include "driver/ImageLayout2D.h"
#include "imageprocessing/stages/CImageProcFunc.h"

#include <memory>
#include <vector>

namespace kz {

// Base of the two format-conversion stages of every chain; keeps the two scratch layouts that all its
// filters share.
class CImageFormatConvertFunc : public CImageProcFunc {
 public:
  class CData : public CFilterData {};

  CImageFormatConvertFunc(CDriver& driver, std::string name);

  // Times the conversion and stores the format-conversion and image-processing times in the request.
  int Execute(CProcHead& request) override;
  // Releases the scratch layouts' buffers.
  void Shutdown() override;
  std::unique_ptr<CFuncObjData> CreateData() override { return std::make_unique<CData>(); }

  std::vector<std::unique_ptr<CImageLayout2D>>& GetScratchLayouts() { return m_scratchLayouts; }

 private:
  std::vector<std::unique_ptr<CImageLayout2D>> m_scratchLayouts;
};

// Right behind the device: unpacks packed formats that the later stages cannot take. No properties.
class CImageFormatConvertFuncInternal : public CImageFormatConvertFunc {
 public:
  explicit CImageFormatConvertFuncInternal(CDriver& driver);
};

// The last image stage: converts into the destination format of "ImageDestination"/"PixelFormat".
class CImageFormatConvertFuncWithProperties : public CImageFormatConvertFunc {
 public:
  explicit CImageFormatConvertFuncWithProperties(CDriver& driver);
};

}  // namespace kz
