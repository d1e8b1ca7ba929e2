#pragma once

#include "imageprocessing/filters/CFltBase.h"
#include "platform/ipp/ippTypes.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kz {

// The tables a request carries for the LUT filter: per LUT channel (0 grey, 1 R or Y, 2 G or U, 3 B or V)
// a value table and, for interpolated tables, the levels the values belong to.
struct LUTTables {
    static constexpr int kChannelCount = 4;
    std::array<std::vector<int32_t>, kChannelCount> values;
    std::array<std::vector<int32_t>, kChannelCount> levels;
};

// Maps every sample through the request's look-up table of its channel, in place.
// Thread-bound as every filter (CFltBase); the row blocks run in parallel and only read the tables.
class CFltLUT : public CFltBase {
public:
    enum TLUTMode : int32_t { lmInterpolated = 0, lmGamma = 1, lmDirect = 2 };
    enum TInterpolationMode : int32_t { imThreshold = 0, imLinear = 1, imCubic = 2 };

    CFltLUT();

    void SetLUTMode(int32_t mode) { m_settings.lutMode = mode; }
    void SetInterpolationMode(int32_t mode) { m_settings.interpolationMode = mode; }
    int32_t GetLUTMode() const { return m_settings.lutMode; }
    int32_t GetInterpolationMode() const { return m_settings.interpolationMode; }
    // The request's tables; the stage writes them while it prepares the request.
    LUTTables& Tables() { return m_tables; }

    CImageLayout2D* DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* image) override;
    bool RequiresOutputBuffer() const override { return false; }

    // The three-channel paths; order names the LUT channel of each sample in memory order.
    void Process_8u_C3_Data(CDriver& driver, CProcHead& request, CImageLayout2D* image, const int order[3]);
    void Process_16u_C3_Data(CDriver& driver, CProcHead& request, CImageLayout2D* image, const int order[3]);

private:
    struct Settings {
        int32_t lutMode = lmInterpolated;
        int32_t interpolationMode = imLinear;
    };
    // The tables of the channels in the kit's form.
    struct KitTables {
        const Ipp32s* values[3];
        const Ipp32s* levels[3];
        int counts[3];
    };
    // The kit's interpolation for the settings; false (logged) for a mode the filter does not know.
    bool InterpolationFor(CDriver& driver, const char* where, int line,
                          IppiInterpolationType& interpolation) const;
    KitTables TablesFor(const int* order, int channelCount) const;

    Settings m_settings;
    LUTTables m_tables;
};

}  // namespace kz
