#pragma once

#include "imageprocessing/filters/CFltLUT.h"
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

    // The request's LUT settings besides the filter's tables.
    class CData : public CFilterData {
    public:
        bool lutSwitch = false;
        int32_t implementation = 0;
        CFltLUT& Filter() { return static_cast<CFltLUT&>(*filter); }
    };

    explicit CImageProcFuncLUT(CDriver& driver);

    int Execute(CProcHead& request) override { return RunCommonExecute(request); }
    std::unique_ptr<CFuncObjData> CreateData() override;

    // Visibility and limits of the whole list after a switch, mode, implementation or mapping change.
    int PropertyChanged(int changedHandle);
    int GammaValueChanged(int changedHandle);
    int GammaModeChanged(int changedHandle);
    int InterpolationModeChanged(int changedHandle);
    int InterpolationValuesChanged(int changedHandle);
    int InterpolationValueCountChanged(int changedHandle);
    // "Import@i" of a LUT list: value tables from a *.csv file. Every row is checked before anything is
    // written, so that a file that is refused leaves the list as it was.
    int FileImport(int methodHandle);

    // The computed table of the LUT that owns the entry, from that list's values.
    void CalculateGammaLUT(int lutEntryHandle, uint32_t mapping, bool inverter);
    void CalculateInterpolatedLUT(int lutEntryHandle, int interpolationMode, uint32_t mapping);

    bool NeedsRecalculation(int lut) const { return m_recalculate[size_t(lut)] != 0; }
    const std::vector<int32_t>& GetComputedTable(int lut) const { return m_computedTables[size_t(lut)]; }

protected:
    bool IsActiveFor(CProcHead& request) override;
    int ConfigureFilter(CProcHead& request, CFuncObjData& data, CFltBase& filter) override;

private:
    // The LUT an entry of a "LUT-n" list belongs to; -1 for any other entry.
    static int LUTNumberOf(int entryHandle);
    void MarkForRecalculation(int entryHandle);

    std::array<std::vector<int32_t>, kLUTCount> m_computedTables;
    std::array<uint8_t, kLUTCount> m_recalculate{1, 1, 1, 1};
};

}  // namespace kz
