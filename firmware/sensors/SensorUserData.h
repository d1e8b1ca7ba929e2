#pragma once

// The user-data elements of the sensor controller's control RAM: packets the controller plays out with
// every frame (window and sequencer set, binning, white balance, the micro-sequencer's stream packet), and
// the sensor layer's clock operations. The interrupt thread rewrites the packets while register writes change
// their data: one lock guards the elements' data and the two update flags. Every writer of element data holds
// it (fw::UserDataLock); it is innermost, never held across a call into a manager or a callback slot.

#include <cstdint>

#include <mutex>

#include "firmware/core/FirmwareExport.h"

struct SensorCtrlDevice;

struct SensorCtrlUserDataElement {
    std::uint8_t packetId;
    std::uint8_t length;  // data bytes
    std::uint8_t reserved0[6];
    std::uint8_t* data;         // a static buffer of the library
    std::uint16_t ramPosition;  // word position after control-RAM word 2048, set by each RAM build
    std::uint8_t reserved1[6];
};
static_assert(sizeof(SensorCtrlUserDataElement) == 24);

// The element indices; the undefined ones are 0xFFFFFFFF, so that their lookups fail.
KZ_FW_API std::uint32_t g_UserDataElementIndexAoiAndSequencerSet;
KZ_FW_API std::uint32_t g_UserDataElementIndexBinning;
KZ_FW_API std::uint32_t g_UserDataElementIndexWhiteBalance;
KZ_FW_API std::uint32_t g_UserDataElementIndexMicroSequencer;
KZ_FW_API std::uint32_t g_UserDataElementIndexFramebuffer;
KZ_FW_API std::uint32_t g_UserDataElementIndexMultiAoi;
KZ_FW_API std::uint32_t g_UserDataElementIndexMultiPart;
KZ_FW_API std::uint32_t g_UserDataElementIndexDynAoi;
KZ_FW_API std::uint32_t g_UserDataElementIndexDPC;

// 0; the four elements defined and handed to the controller record.
KZ_FW_API std::int32_t SensorCtrlAllocateUserDataElements(SensorCtrlDevice* device);
// 0, or -4 without elements.
KZ_FW_API std::int32_t SensorCtrlFreeUserDataElements(SensorCtrlDevice* device);
// 0 and the element; -4 (out unchanged) without elements or for an index outside them.
KZ_FW_API std::int32_t SensorCtrlGetUserDataElement(std::int32_t index, void** element);
KZ_FW_API void SensorCtrlSetUpdateUserDataNecessary(std::int32_t necessary);
KZ_FW_API std::int32_t SensorCtrlIsUpdateUserDataNecessary(void);
KZ_FW_API void SensorCtrlUpdateAOIAndSequencerSetOnly(void);
// Rewrites the window packet alone after SensorCtrlUpdateAOIAndSequencerSetOnly, else every packet; clears
// both flags. 0, or -4 without elements.
KZ_FW_API std::int32_t SensorCtrlUpdateUserDataElements(void);

// The sensor clock the PLL delivers, in kHz: 75000, whatever is asked.
KZ_FW_API std::uint32_t set_int_pll_var(std::uint32_t select, std::uint32_t kHz, std::uint32_t output,
                                        void* switches);
// Moves the sensor clock's (output clock's) phase by `steps` single steps.
KZ_FW_API std::int32_t PLL_SetClockShift(std::int16_t steps);
KZ_FW_API std::int32_t sensorSetClockShift4Output(std::int16_t steps);
KZ_FW_API std::uint32_t internalSensorGetMaxControlPhaseShifts(void);
KZ_FW_API std::uint32_t internalSensorGetMaxLVDSPhaseShifts(void);

namespace fw {
std::mutex& userDataMutex();
using UserDataLock = std::lock_guard<std::mutex>;
}  // namespace fw
