/*
 * Checks what sensorInit builds: a table of 56 operation slots, the sensor parameters and the
 * shadow register copies, along with the messages it logs. Tests on the fixture call init, which
 * stops the timer thread and hands sensorInit a control structure and a controller record. Results
 * are then read back through firmware functions looked up by name, or by copying the table into an
 * array of pointers. Debug text is split into lines and counted, so it matters whether a capture
 * is opened before or after init. A separate test checks the sensor type names without a camera.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "firmware/core/Capabilities.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "firmware/core/tests/ProducerCopy.h"
#include "firmware/sensors/SensorFunctions.h"
#include "firmware/sensors/SensorInit.h"
#include "firmware/sensors/tests/SensorTestSupport.h"
#include "platform/win32/DebugOutput.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

using fwtest::Camera;
using fwtest::FirmwareRig;
namespace reg = fw::reg;

// getline drops the newline and adds no empty entry after a final one: two terminated lines give
// two entries, and empty text gives none. The exact line counts in the tests depend on this.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The sensor layer's debug output is switched on for each test, because the tests count its
// messages; the slot log, for one, prints nothing without that bit.
class SensorTable : public sensortest::CreatedCamera {
protected:
    void SetUp() override {
        CreatedCamera::SetUp();
        debugSensorLayer();
    }
    // The control structure is an argument so that a test can pass null or an altered copy. The
    // third argument is the record whose address the sensor parameters keep.
    std::uint32_t init(const SensorCtrlStruct* with) {
        camera.fw.fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();  // as the fixture's own sensorInit
        return camera.fw.fn<decltype(::sensorInit)>("sensorInit")(with, nullptr, &controllerRecord);
    }
    // A member rather than a local of init, since the sensor parameters still hold its address
    // after init returns.
    SensorCtrlDevice controllerRecord{};
};

TEST(SensorNames, TypeCodes) {
    // The name depends on the type code alone, so a rig without cameras is enough.
    FirmwareRig rig{{.cameras = 0}};
    auto name = rig.copy().fn<decltype(GetSensorName)>("GetSensorName");
    struct Case {
        std::uint32_t type;
        const char* name;
    };
    // 73, 0 and the largest 32-bit value fall back to "Unknown", while 251 has an error text of
    // its own.
    const Case cases[] = {
        {39, "IMX174"},       {68, "IMX250_POL"}, {100, "GMAX3265"}, {254, "LOOPBACK_ADAPTER"},
        {251, "!! error !!"}, {73, "Unknown"},    {0, "Unknown"},    {0xFFFFFFFF, "Unknown"}};
    for (const Case& c : cases)
        EXPECT_STREQ(c.name, name(c.type)) << c.type;
}

TEST_F(SensorTable, InvalidInputIsRefused) {
    win32::DebugOutputCapture debug;
    EXPECT_EQ(0xFFFFFFFFu, init(nullptr));
    // Only the copy loses its store; the fixture's ctrl stays as it was.
    SensorCtrlStruct noStore = ctrl;
    noStore.capabilityStore = nullptr;
    EXPECT_EQ(0xFFFFFFFFu, init(&noStore));
    // A refused call logs its entry before it checks the input, so two calls give four lines.
    EXPECT_EQ((std::vector<std::string>{"+sensorInit", "Error * sensorInit invalid input", "+sensorInit",
                                        "Error * sensorInit invalid input"}),
              lines(debug.text()));
    EXPECT_NE(nullptr, camera.fw.data<void*>("g_pAutoModeUpdateCriticalSection"));  // made before the check
}

TEST_F(SensorTable, TheDefaultTableAndRecords) {
    ASSERT_EQ(0u, init(&ctrl));
    // Slots 16, 43 and 50 stay empty; every other slot holds an operation.
    void* slots[56];
    // The table is treated as 56 consecutive pointers so that slots can be checked by index.
    // Adding, removing or moving a field in it shifts the numbers used here.
    std::memcpy(slots, &table(), sizeof slots);
    // Both sides are booleans, so the check fails for a missing operation as well as for one in a
    // slot that should be empty.
    for (int i = 0; i < 56; ++i)
        EXPECT_EQ(i == 16 || i == 43 || i == 50, slots[i] == nullptr) << "slot " << i;
    // Six slots hold the settings layer's generic operations.
    const std::pair<int, const char*> generic[] = {
        {22, "sensorSetAcqTrigMode"}, {23, "sensorSetAcqEndMode"}, {31, "sensorSetExactFramerate"},
        {33, "sensorSetExposeMode"},  {34, "sensorSetClock"},      {38, "sensorSetTrigMode"}};
    // The name is looked up in the same loaded firmware that filled the table, so the addresses
    // match only if the slot holds that very function.
    for (const auto& [slot, name] : generic)
        EXPECT_EQ(reinterpret_cast<void*>(camera.fw.fn<void()>(name)), slots[slot]) << name;
    // A slot no family implements says so and fails.
    win32::DebugOutputCapture debug;
    // Slots that take different arguments fail alike: one log line and a result of all ones.
    EXPECT_EQ(0xFFFFFFFFu, table().sensorApplyCalibrationData());
    EXPECT_EQ(0xFFFFFFFFu, table().sensorUpdateSensor());
    EXPECT_EQ(0xFFFFFFFFu, table().sensorCtrlSetDynRegistersInternal(1000));
    const auto logged = lines(debug.text());
    // The capture was opened after init, so init's own messages do not add to the three lines.
    ASSERT_EQ(3u, logged.size());
    for (const std::string& line : logged)
        EXPECT_EQ("********** sensorFuncNotImplemented for this sensor! **********", line);

    // The records: the defaults as the unknown sensor leaves them, the handles and the register pointers.
    const SensorParameter& p = parameter();
    EXPECT_EQ(256u, p.sensorWidth);
    EXPECT_EQ(16u, p.widthMin);
    EXPECT_EQ(1000u, p.frameRate);
    EXPECT_EQ(20000.0f, p.framePeriod);
    EXPECT_EQ(7u, p.acquisitionTriggerMode);
    EXPECT_EQ(1024u, p.maxDefectivePixelCount);
    EXPECT_EQ((std::vector<std::uint32_t>{1000, 1000, 1000}),
              std::vector<std::uint32_t>(p.defaultBalanceRatios, p.defaultBalanceRatios + 3));
    EXPECT_EQ(&controllerRecord, p.sensorController);
    auto* ifc = static_cast<std::uint8_t*>(ctrl.ifcRw);
    auto* ac = static_cast<std::uint8_t*>(ctrl.acRw);
    // The parameters keep the addresses of registers, not their values: four adjacent 32-bit
    // registers at 0x20 to 0x2C of ifcRw and a fifth at 0x1EC of acRw. After init the saved set
    // points to the same places as the current one.
    const std::uint32_t* window[5] = {
        reinterpret_cast<std::uint32_t*>(ifc + 0x20), reinterpret_cast<std::uint32_t*>(ifc + 0x24),
        reinterpret_cast<std::uint32_t*>(ifc + 0x28), reinterpret_cast<std::uint32_t*>(ifc + 0x2C),
        reinterpret_cast<std::uint32_t*>(ac + 0x1EC)};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(window[i], p.windowAndGain[i]) << i;
        EXPECT_EQ(window[i], p.savedWindowAndGain[i]) << i;
    }
    EXPECT_EQ(0, std::memcmp(&ctrl,
                             camera.fw.fn<decltype(sensorGetSensorCtrlStruct)>("sensorGetSensorCtrlStruct")(),
                             sizeof ctrl));
    // Every field of the shadow copies first counts as changed; the new frame rate marks the exposure, the
    // clock set-up takes the clock frequency (20000 kHz) and its phase shift.
    std::vector<std::uint8_t> acquisition(0x6C8, 0xFF), imageFormat(0x140, 0xFF);
    // 0xFD is 0xFF with bit 1 cleared; the rest of the acquisition shadow keeps its fill.
    acquisition[0x14] = 0xFD;
    // Low byte first, 0x20 0x4E 0 0 is 0x4E20, or 20000. Bytes 4 to 7 keep the 0xFF fill, and
    // bytes 8 to 11, zeroed below, are the phase shift.
    const std::uint8_t clock[8] = {0x20, 0x4E, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(imageFormat.data(), clock, sizeof clock);
    std::memset(imageFormat.data() + 8, 0, 4);
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } shadows[] = {{"sensorGetActAcquisitionReg", acquisition},
                   {"sensorGetActImageFormatCtrl", imageFormat},
                   {"sensorGetActCommonRWReg", std::vector<std::uint8_t>(0x72C, 0xFF)}};
    for (const auto& s : shadows) {
        const std::uint8_t* bytes = camera.fw.fn<std::uint8_t*()>(s.name)();
        // The size of the expected vector decides how many bytes are read from the firmware, so it
        // must not exceed the shadow copy it stands against.
        EXPECT_EQ(s.bytes, std::vector<std::uint8_t>(bytes, bytes + s.bytes.size())) << s.name;
    }
    char message[64] = {};
    EXPECT_EQ(0, camera.fw.fn<decltype(GetSensorMessage)>("GetSensorMessage")(message));
    EXPECT_STREQ("No Message\n", message);
    EXPECT_EQ(0u, camera.fw.fn<decltype(DoesSensorSupportSequenceredScaling)>(
                      "DoesSensorSupportSequenceredScaling")());
    // The trigger mode set last asks for an update.
    EXPECT_EQ(1u, camera.fw.fn<decltype(SENSOR_IsUpdateNecessary)>("SENSOR_IsUpdateNecessary")());
    EXPECT_EQ(1000u, camera.fw.fn<decltype(sensorGetTemporaryFrameRate)>("sensorGetTemporaryFrameRate")());

    // A second init keeps the records where they are and resets their contents.
    SensorParameter* first = &parameter();
    // 5 differs from the default of 1000, so finding 1000 after the second init proves a reset and
    // not merely an untouched field. The address must stay the same for pointers to the record to
    // remain usable.
    parameter().frameRate = 5;
    ASSERT_EQ(0u, init(&ctrl));
    EXPECT_EQ(first, &parameter());
    EXPECT_EQ(1000u, parameter().frameRate);
}

TEST_F(SensorTable, TheSlotLogListsFortyFourSlotsInItsOrder) {
    ASSERT_EQ(0u, init(&ctrl));
    // Opened after init, so that the heading is the first line captured.
    win32::DebugOutputCapture debug;
    camera.fw.fn<decltype(internalSensorLogFunctionPointer)>("internalSensorLogFunctionPointer")();
    const auto logged = lines(debug.text());
    // One heading and 44 slot lines; the table has 56 slots, so the log does not cover them all.
    ASSERT_EQ(45u, logged.size());
    EXPECT_EQ("SensorFunctions:", logged[0]);
    const char* const order[] = {"sensorApplyCalibrationData",
                                 "sensorCalculateMaxFPS",
                                 "sensorCalculateRowTime",
                                 "sensorCtrlSetDynRegistersInternal",
                                 "sensorForceExposureEnd",
                                 "sensorForceGlobalResetToStart",
                                 "sensorForceRollingShutterBeforeStart",
                                 "sensorGetBlackOrBlankRows",
                                 "sensorGetExposureTimeIncrement",
                                 "sensorGetGAINDLYSetting",
                                 "sensorGetGSDLYSetting",
                                 "sensorGetGMRWTSetting",
                                 "sensorGetGTWAITSetting",
                                 "sensorGetHMaxSetting",
                                 "sensorGetVMaxSetting",
                                 "sensorInitializeConfiguration",
                                 "sensorInitializeSpecific",
                                 "sensorInitializeStandardRegisters",
                                 "sensorReadInternalInfo",
                                 "sensorRewriteDualCtrlMachineTiming",
                                 "sensorSetAllGains",
                                 "sensorSetAutoGainInternal",
                                 "sensorSetAutoExposeInternal",
                                 "sensorSetBlackLevel",
                                 "sensorSetDualAdcMode",
                                 "sensorSetGain",
                                 "sensorSetGainMode",
                                 "sensorSetExactFPS",
                                 "sensorSetExpose",
                                 "sensorSetExposeMode",
                                 "sensorSetPixelClock",
                                 "sensorSetShutterMode",
                                 "sensorSetTestImage",
                                 "sensorSetTriggerMode",
                                 "sensorSetAcquisitionTriggerMode",
                                 "sensorSetAcquisitionEndMode",
                                 "sensorUndoForceExposureEnd",
                                 "sensorUpdateScalingAndWindowInternal",
                                 "sensorUpdateHeightInternal",
                                 "sensorUpdateDualCtrlMachine",
                                 "sensorUpdateSensor",
                                 "sensorUpdateTriggerFallProhibitedPeriod",
                                 "sensorReadInternalTemperatureSensor",
                                 "sensorUpdateSensorRegister"};
    // Entry 0 is the heading, hence i + 1. The extra 4 takes in the colon, the space and 0x, so
    // "sensorSetGain" cannot pass for "sensorSetGainMode"; the address after them is not compared.
    for (std::size_t i = 0; i < 44; ++i)
        EXPECT_EQ(std::string(order[i]) + ": 0x", logged[i + 1].substr(0, std::strlen(order[i]) + 4)) << i;
    // Nothing without the sensor layer's debug bit.
    __atomic_fetch_and(&camera.fw.data<std::uint32_t>("g_dbgMask"), ~fw::dbg::kSensor, __ATOMIC_RELAXED);
    // Drops the 45 lines captured above, so that the text checked next can only come from the call
    // made with the debug bit cleared.
    debug.clear();
    camera.fw.fn<decltype(internalSensorLogFunctionPointer)>("internalSensorLogFunctionPointer")();
    EXPECT_EQ("", debug.text());
}

}  // namespace
