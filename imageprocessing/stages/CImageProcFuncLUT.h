#pragma once

#include "imageprocessing/stages/CImageProcFunc.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kz {

// Up to four look-up tables, one per channel, from a gamma curve, interpolated value pairs or a table
// given directly; value tables can be imported from *.csv files.
class CImageProcFuncLUT : public CImageProcFunc {
 public:
  static constexpr int kLUTCount = 4;

  class CData : public CFilterData {};

  explicit CImageProcFuncLUT(CDriver& driver);

  int Execute(CProcHead& request) override { return RunCommonExecute(request); }
  std::unique_ptr<CFuncObjData> CreateData() override { return std::make_unique<CData>(); }

  // Visibility and limits of the whole list after a switch, mode, implementation or mapping change.
  int PropertyChanged(int changedHandle);
  int GammaValueChanged(int changedHandle);
  int GammaModeChanged(int changedHandle);
  int InterpolationModeChanged(int changedHandle);
  int InterpolationValuesChanged(int changedHandle);
  int InterpolationValueCountChanged(int changedHandle);
  // "Import@i" of a LUT list: not available while the stage passes images through.
  int FileImport(int methodHandle);

  bool NeedsRecalculation(int lut) const { return m_recalculate[size_t(lut)] != 0; }
  const std::vector<int32_t>& GetComputedTable(int lut) const { return m_computedTables[size_t(lut)]; }

 private:
  // The LUT an entry of a "LUT-n" list belongs to; -1 for any other entry.
  static int LUTNumberOf(int entryHandle);
  void MarkForRecalculation(int entryHandle);

  std::array<std::vector<int32_t>, kLUTCount> m_computedTables;
  std::array<uint8_t, kLUTCount> m_recalculate{1, 1, 1, 1};
};

}  // namespace kz
