#pragma once

// The member table of the older IMX families and the initialisation they share. One row per sensor type code
// holds what the family pattern needs: names, shutter, register access, initial-value tables, the lane rule,
// the VMAX base, geometry and the limits the camera description shows.
//
// A family adds its types by filling the row list its own driver file defines (`imx174Members()` in Imx174.cpp,
// `imx178Members()` in Imx178.cpp, and so on); ImxFamily.cpp only lists the families. A family initialisation
// then calls `IMXFamilyInit` with its hooks, which runs the shared steps in their fixed order.
//
// Thread-bound: everything here runs on the thread that initialises the sensor; the rows are constant.

#include <cstdint>
#include <span>

#include "firmware/core/FirmwareExport.h"
#include "firmware/sensors/ImxRegisterAccess.h"

struct SensorParameter;
struct SensorFunctions;

enum class ImxShutter : std::uint8_t { global, rollingGlobalReset };

// The controller-lane brackets of the lane rule.
inline constexpr std::size_t kImxLaneBrackets = 5;  // below 8, 8 or 9, exactly 10, 11 to 15, 16 or more
inline constexpr std::uint32_t kImxNoVMax = 0xFFFFFFFF;

// The limits that depend on the lanes a type runs with.
struct ImxLaneLimit {
    std::uint32_t lanes = 0;  // 0 ends the list
    std::uint32_t exposureMinUs = 0;
    std::uint32_t frameRateMaxHz = 0;
};

struct ImxMember {
    std::uint16_t typeCode = 0;
    const char* sensorName = "";
    const char* familyInit = "";  // the family initialisation's name, for its debug lines
    ImxShutter shutter = ImxShutter::global;
    std::uint32_t accessType = kImxAccessChip;
    // Initial-value tables (common ends with the bit-depth marker, the others with descriptor 0); null: none.
    const ImxInitEntry* common = nullptr;
    const ImxInitEntry* table8Bit = nullptr;
    const ImxInitEntry* table10Bit = nullptr;
    const ImxInitEntry* table12Bit = nullptr;
    // `lvdsLanes` by the controller's lanes, one value per bracket.
    std::uint8_t lanesByController[kImxLaneBrackets] = {};
    // The base frame length of `IMXCommonCalculateVMax`; the reduced one (0: the same) applies with summing
    // binning or discarding decimation vertically at the sensor.
    std::uint32_t vmaxBase = kImxNoVMax;
    std::uint32_t vmaxBaseReduced = 0;
    std::uint32_t sensorWidth = 0, sensorHeight = 0;
    std::uint32_t widthMin = 0, heightMin = 0;
    std::uint32_t heightIncrement = 0;  // also the read-only Height and OffsetY increments
    std::uint32_t widthIncrement = 0;   // the read-only Width and OffsetX increments; 0: by the lanes
    std::uint32_t blackRows = 0, blankRows = 0;
    std::uint32_t adcBitDepth = 10;
    std::uint32_t inputClockKHz = 0;          // kzDeviceClockFrequency
    std::uint32_t digitizationBitDepth = 0;   // kzSensorDigitizationBitDepth: 0 Auto, 3 Bpp12
    std::uint32_t gainMaxDb = 48;
    std::uint32_t frameRateMinHundredths = 4;  // AcquisitionFrameRate minimum, hundredths of a hertz
    std::uint32_t maxAreas = 1;
    std::uint32_t standbyReleaseWaitMs = 10;
    ImxLaneLimit laneLimits[3] = {};
};

// What a family initialisation adds to the shared steps. Every hook may be null.
struct ImxFamilyHooks {
    // Step 3: the family's own record values beyond the row (timing-block values, flags).
    void (*setRecord)(const ImxMember&, SensorParameter&) = nullptr;
    // Step 5: the family's capability bits.
    void (*setCapabilities)(const ImxMember&) = nullptr;
    // After steps 7 and 8: what a family changes for its lanes or depth (clock entries, Bpp12 with 10 lanes).
    void (*adjustForLanes)(const ImxMember&, SensorParameter&) = nullptr;
    // Step 11: the slot operations.
    void (*storeSlots)(const ImxMember&, SensorFunctions&) = nullptr;
    // Step 14: the family epilogue after the register access is selected.
    void (*epilogue)(const ImxMember&) = nullptr;
    bool logEntry = true;  // step 1's "+name" line
    bool logExit = true;   // step 15's "-name" line
};

// The families' row lists, each defined in its driver file.
std::span<const ImxMember> imx174Members();
std::span<const ImxMember> imx178Members();
std::span<const ImxMember> imx183Members();
std::span<const ImxMember> imx250Members();
std::span<const ImxMember> imx253Members();
std::span<const ImxMember> imxV3Members();
std::span<const ImxMember> imxV4Members();

// The row of a type code, null when no family lists it.
KZ_FW_API const ImxMember* IMXFamilyMember(std::uint32_t type);
// `lvdsLanes` for a type on a controller that receives `controllerLanes`; 0 for a type without a row.
KZ_FW_API std::uint32_t IMXFamilyLanes(std::uint32_t type, std::int32_t controllerLanes);
// The VMAX base of the fitted type under the record's reduction factors; kImxNoVMax without one.
KZ_FW_API std::uint32_t IMXFamilyVMaxBase(std::uint32_t type);
// The limits of a row at `lanes`, null when the row has none for them.
const ImxLaneLimit* IMXFamilyLaneLimit(const ImxMember& member, std::uint32_t lanes);
// The shared initialisation, steps 1 to 15, for the fitted type; its result is the family's (0xFFFFFFFF).
// A type without a row is logged and set up as the unknown sensor.
KZ_FW_API std::uint32_t IMXFamilyInit(const char* familyInit, const ImxFamilyHooks& hooks);
