/*
 * Runs the colour conversion matrix of the video stream: a 3 x 3 gain matrix with one offset per
 * row. Registration stores the settings and hands two functions to the device manager.
 * Initialisation publishes the limits, derives start gains from the sensor type, writes them to
 * the registers and sends them to the converter. Later register writes reach the update function,
 * which sends the register values again. The registers are thus the one source of the values sent,
 * and the limits must be in place before the first sending.
 */
#include "firmware/core/ColorTransCtrlManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "firmware/core/Capabilities.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/SystemInfo.h"
#include "firmware/core/Utilities.h"
#include "firmware/core/VideoStream.h"
#include "firmware/sensors/SensorFunctions.h"

namespace {

namespace color = fw::color;
namespace reg = fw::reg;
constexpr const char* kName = "ColorTransCtrlManager";
constexpr std::int32_t kParameterMaxColourWidth = 11;

// Set by RegisterColorTransCtrlManager and read at initialisation, so registration has to come
// first.
std::uint32_t gainBits = 12;
bool enableAtStart = true;

using Matrix = double[3][3];

// One matrix shared by the sensor type codes listed with it.
struct Defaults {
    std::initializer_list<std::uint32_t> types;
    Matrix m;
};
// A type code should stand in one entry only, since the search takes the first match. The rows of
// the first matrix sum to about 0.964, 1.000 and 0.825.
const Defaults kDefaults[] = {
    {{39, 45}, {{0.68307, 0.22175, 0.05929}, {0.16108, 0.99467, -0.15574}, {0.0802, -0.35082, 1.09578}}},
    {{46, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 69, 75, 76, 83},
     {{0.63422, 0.25346, 0.07643}, {0.1339, 0.98397, -0.11787}, {0.06018, -0.3546, 1.11958}}},
    {{63, 64, 66, 67, 72}, {{0.63032, 0.26127, 0.07253}, {0.12933, 0.99186, -0.1212}, {0.07086, -0.32452, 1.07882}}},
    {{65, 70}, {{0.65388, 0.25458, 0.05566}, {0.16494, 0.99411, -0.15905}, {0.04399, -0.31715, 1.09831}}},
    {{71}, {{0.55082, 0.40663, 0.00463}, {0.0935, 1.09294, -0.18989}, {0.05683, -0.34555, 1.12787}}},
    {{74, 77, 78, 79, 80, 81, 84, 85, 86, 87, 88, 89, 90, 91, 93, 99},
     {{0.61887, 0.30576, 0.03949}, {0.05114, 1.16748, -0.21862}, {0.10214, -0.43909, 1.16211}}}};
constexpr Matrix kOutputConversion = {
    {3.22803, -1.66545, -0.505357}, {-1.00818, 1.97372, 0.0344593}, {0.0741072, -0.235873, 1.44747}};

void* segment(std::uint32_t address, const char* name) {
    void* p = DM_GetSegmentAddress(address);
    if (!p) {
        fw::dbgError("%s(%d): DM_GetSegmentAddress( %s(0x%08x) )' failed. Terminating!\n", "ColorTransCtrlManager",
                     __LINE__, name, address);
        osFatalError("ColorTransCtrlManagerInitialize", __LINE__);
    }
    return p;
}
float* adv(std::uint32_t offset) {
    return static_cast<float*>(segment(reg::kAdvRw + offset, "ADV_RW_SEGMENT_OFFSET"));
}
float* cro(std::uint32_t offset) {
    return static_cast<float*>(segment(reg::kCommonReadOnly + offset, "COMMONREADONLY_SEGMENT_OFFSET"));
}
// The accessor yields a float pointer, but this register holds an integer; copying the bytes keeps
// the bits, where reading through the float would convert the value.
std::uint32_t advWord(std::uint32_t offset) {
    std::uint32_t v;
    std::memcpy(&v, adv(offset), 4);
    return v;
}
void advWordSet(std::uint32_t offset, std::uint32_t v) {
    std::memcpy(adv(offset), &v, 4);
}

// A consumer writes the floats raw: NaN counts as 0, values beyond the limits are clamped, so that the
// conversion to an integer stays defined.
std::int32_t scaled(float value, float min, float max) {
    const double v = std::isnan(value) ? 0.0 : std::clamp(static_cast<double>(value), static_cast<double>(min),
                                                          static_cast<double>(max));
    return static_cast<std::int32_t>(std::trunc(v * color::kScale));
}

// Sends the whole set, whichever value changed. Word 0 is the scale, then come three gains and the
// offset for each row: row 1 has its gains in words 5 to 7 and its offset in word 8. In the
// registers the nine gains lie together and the offsets apart. Negative values travel as two's
// complement.
void sendRows() {
    std::uint32_t values[13] = {color::kScale};
    const float gMin = *cro(color::kGainMin), gMax = *cro(color::kGainMax);
    const float oMin = *cro(color::kOffsetMin), oMax = *cro(color::kOffsetMax);
    for (std::uint32_t r = 0; r < 3; ++r) {
        for (std::uint32_t c = 0; c < 3; ++c)
            values[1 + 4 * r + c] = static_cast<std::uint32_t>(scaled(*adv(color::kGains + 4 * (3 * r + c)), gMin, gMax));
        values[4 + 4 * r] = static_cast<std::uint32_t>(scaled(*adv(color::kOffsets + 4 * r), oMin, oMax));
    }
    video_stream_color_converter_update_matrix(fw::vs::kConverterToken, fw::vs::kFractionBits, values, 0);
}

const Defaults* defaultsOf(std::uint32_t type) {
    for (const Defaults& d : kDefaults)
        if (std::find(d.types.begin(), d.types.end(), type) != d.types.end())
            return &d;
    return nullptr;
}

std::uint32_t ColorTransCtrlManagerInitialize(void) {
    // Called only for their check, so that a missing segment shows here, before anything is
    // changed.
    adv(0);
    cro(0);
    const SensorParameter* p = sensorGetSensorParameter();
    // A sensor without colour, or one too wide for the converter, is no error: 0 is returned with
    // no bits declared and no registers written.
    if (!p || p->sensorInfo.colorMode != 1 ||
        p->sensorWidth > static_cast<std::uint32_t>(GetAdditionalSystemParameter(kParameterMaxColourWidth)))
        return 0;
    static const std::uint32_t bitsA[] = {0, 1, 2, 3}, bitsB[] = {0},
                               bitsC[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    CAPS_SetBits(&g_DeviceCapsStore, color::kCapsGroupA, bitsA, 4);
    CAPS_SetBits(&g_DeviceCapsStore, color::kCapsGroupB, bitsB, 1);
    CAPS_SetBits(&g_DeviceCapsStore, color::kCapsGroupC, bitsC, 12);
    // With 12 bits the gain divisor is 2^6 = 64 and the offset limit 2^12 - 1 = 4095, so gains
    // range to 4095 / 64 = 63.984375 either way. An odd width rounds the half down.
    const double gainLimit = std::ldexp(1.0, static_cast<int>(gainBits / 2));
    const double offsetLimit = std::ldexp(1.0, static_cast<int>(gainBits)) - 1;
    *cro(color::kGainMax) = static_cast<float>(offsetLimit / gainLimit);
    *cro(color::kGainMin) = static_cast<float>(-offsetLimit / gainLimit);
    *cro(color::kOffsetMax) = static_cast<float>(offsetLimit);
    *cro(color::kOffsetMin) = static_cast<float>(-offsetLimit);
    // The identity stays for a sensor type without an entry, so its colours pass unchanged.
    double gains[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    if (const Defaults* d = defaultsOf(p->sensorInfo.typeCode)) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                gains[r][c] = 0;
                // Matrix product with the output conversion on the left: the sensor's matrix acts
                // on the pixel first.
                for (int k = 0; k < 3; ++k)
                    gains[r][c] += kOutputConversion[r][k] * d->m[k][c];
            }
        double smallest = gains[0][0] + gains[0][1] + gains[0][2];
        for (int r = 1; r < 3; ++r)
            smallest = std::min(smallest, gains[r][0] + gains[r][1] + gains[r][2]);
        // A row's sum is its output for equal inputs of 1, so a sum below 1 would keep white from
        // reaching full scale. Dividing all gains by the smallest sum lifts that row to 1 and
        // keeps the ratios between rows. Sensor type 39 gives sums of about 1.03 and is left as it
        // is. The test above 0 excludes a division by zero or a change of sign.
        if (smallest < 1 && smallest > 0)
            for (auto& row : gains)
                for (double& g : row)
                    g /= smallest;
    }
    for (std::uint32_t r = 0; r < 3; ++r) {
        for (std::uint32_t c = 0; c < 3; ++c)
            *adv(color::kGains + 4 * (3 * r + c)) = static_cast<float>(gains[r][c]);
        *adv(color::kOffsets + 4 * r) = 0.0f;
    }
    sendRows();
    if (enableAtStart) {
        // Register and converter are switched together, so that a reader of the register sees the
        // true state.
        advWordSet(color::kEnable, 1);
        video_stream_color_converter_enable(fw::vs::kConverterToken, 1);
    }
    return 0;
}

// Acts only on writes, and by overlap, so one write that spans both the enable and the values
// triggers both actions.
std::uint32_t ColorTransCtrlManagerUpdate(std::uint32_t reason, std::uint32_t address, std::uint32_t length,
                                          DmUpdateContext*) {
    if (reason != kDmReasonWrite)
        return 0;
    const bool enable = doesOverlap(reg::kAdvRw + color::kEnable, 4, address, length);
    const bool values = doesOverlap(reg::kAdvRw + color::kGains, color::kValueBytes, address, length);
    if ((enable || values) && fw::dbgEnabled(fw::dbg::kInfo))
        dbgOutput("%s called\n", "ColorTransCtrlManagerUpdate");
    // Only the value 1 enables; any other number written switches the converter off.
    if (enable)
        video_stream_color_converter_enable(fw::vs::kConverterToken, advWord(color::kEnable) == 1 ? 1 : 0);
    if (values)
        sendRows();
    return 0;
}

}  // namespace

std::int32_t RegisterColorTransCtrlManager(std::uint32_t bits, std::uint8_t enable) {
    gainBits = bits;
    enableAtStart = enable != 0;
    std::int32_t result = DM_RegisterInitializeFunction(kName, ColorTransCtrlManagerInitialize);
    // Combined with |= so that the second registration is tried even if the first failed; either
    // failure gives -1.
    result |= DM_RegisterUpdateFunction(kName, ColorTransCtrlManagerUpdate);
    return result ? -1 : 0;
}
