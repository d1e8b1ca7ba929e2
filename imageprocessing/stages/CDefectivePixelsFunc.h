#pragma once

#include "foundation/CriticalSection.h"
#include "imageprocessing/stages/CImageProcFunc.h"

#include <cstdint>
#include <vector>

namespace kz {

// Replaces the pixels of a list of defective pixel coordinates, or finds new ones in a calibration
// image. The list lives in the stage (shared by its filters), in every setting and, where the device
// supports it, in the device.
//
// Threads: the list lock (re-entrant) guards the two coordinate vectors; it is taken by Execute, the
// handler, the methods and the filters.
class CDefectivePixelsFunc : public CImageProcFunc {
 public:
  class CData : public CFilterData {};

  explicit CDefectivePixelsFunc(CDriver& driver);

  int Execute(CProcHead& request) override { return RunCommonExecute(request); }
  std::unique_ptr<CFuncObjData> CreateData() override { return std::make_unique<CData>(); }

  // -2021 without the stage's binding record; the handler's result, or the code of a store error.
  static int32_t PropHandlerStub(FeatHandle method, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                                 FeatInfoRecord* params);
  int PropertyChanged(int changedHandle);
  // "DefectivePixelReadFromDevice@i": merges the device's list into the stage's and publishes it.
  int ReadFromDevice(int methodHandle);
  // "DefectivePixelWriteToDevice@i": hands the list of the setting to the device.
  int WriteToDevice(int methodHandle);
  // Writes the stage's vectors into the offset properties of the stage list of `handle`.
  void PublishList(int handle);

  int GetMaxDetectionCount() const { return m_maxDetectionCount; }
  size_t GetPixelCount() const;

 private:
  CCriticalSection m_listLock;
  std::vector<int32_t> m_xs;  // guarded by m_listLock; as long as m_ys
  std::vector<int32_t> m_ys;
  int m_xChangeCount = 0;
  int m_yChangeCount = 0;
  int m_maxDetectionCount = 1024;
};

}  // namespace kz
