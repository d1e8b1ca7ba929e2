/*
 * Checks the sensor controller's driver in process: the packets it builds in the control RAM, the
 * frame-rate timer, the dynamic registers and the choice of the global device handle. The tests
 * call the firmware copy's functions on the created camera's handle, then read the simulated logic
 * registers back by word index or compare the logged writes in order. The log is cleared before a
 * call whose writes are compared, so that earlier ones do not count. The handle test opens a rig
 * of its own, because it needs to begin with no controller registered.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "firmware/core/FpgaCore.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "firmware/core/tests/ProducerCopy.h"
#include "firmware/sensors/SensorController.h"
#include "firmware/sensors/SensorServices.h"
#include "firmware/sensors/tests/SensorTestSupport.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

using fwtest::FirmwareRig;
using sensortest::Writes;
namespace sim = kz::sim;
constexpr std::uint32_t kBase = sensortest::kController;

// A created camera and its global sensor controller handle.
class SensorController : public sensortest::CreatedCamera {
protected:
    // The tests pass the handle on and read through it, so a missing controller stops them here.
    void SetUp() override {
        CreatedCamera::SetUp();
        ASSERT_NE(nullptr, device);
    }
    // Takes a word index, not a byte offset: word 2052 is read at byte offset 8208.
    std::uint32_t word(std::uint32_t index) { return controller(4 * index); }
};

TEST_F(SensorController, TheControlRamOfA1936By1216Window) {
    rig.camera().setLogicRegister(kBase, 0x31);
    // Fills the RAM with a value the build does not produce, so every zero expected below must
    // really have been written.
    for (std::uint32_t i = 2052; i <= 2306; ++i)
        rig.camera().setLogicRegister(kBase + 4 * i, 0xEE);
    rig.camera().clearAccessLog();
    fn<decltype(init_SensCtrlMulti_CtrlRam)>("init_SensCtrlMulti_CtrlRam")(device, 1936, 1216, 1936 * 1216);
    // Packet 15: 121 beats and 1216 rows as nibbles.
    const std::uint32_t dimensions[] = {0x10F, 0, 0, 7, 9, 0, 4, 12, 0, 0x100};
    // Headers are 0x100 plus the packet number, and the last word of a packet carries 0x100 too.
    // 1936 / 16 = 121 beats is 0x0079, nibbles 0, 0, 7, 9; 1216 rows is 0x04C0, nibbles 0, 4, 12,
    // 0.
    for (std::uint32_t i = 0; i < 10; ++i)
        EXPECT_EQ(dimensions[i], word(2052 + i)) << 2052 + i;
    // Packet 5: the sequence four times; word 2048 its last word, word 38 its header.
    EXPECT_EQ(0x105u, word(2062));
    for (std::uint32_t n = 0; n < 32; ++n)
        EXPECT_EQ(n % 8 + 1, word(2063 + n)) << n;
    EXPECT_EQ(0x100u, word(2095));
    EXPECT_EQ(2095u, word(2048));
    EXPECT_EQ(2062u, word(38));
    // Packet 6: 29 IO words (28 bytes of IO information), zero but the last.
    EXPECT_EQ(0x106u, word(2096));
    for (std::uint32_t i = 2097; i < 2124; ++i)
        EXPECT_EQ(0u, word(i)) << i;
    EXPECT_EQ(0x100u, word(2124));
    // The four user-data packets (23, 55, 71, 87: 44, 32, 16 and 80 bytes, zero so far), each placed, then
    // the end mark and the 147135 frame beats 16 words apart.
    const struct {
        // The header is 0x100 plus the packet number, so packet 23 is 0x117. The length counts
        // data words, one per byte, without the header.
        std::uint32_t header, length;
    } packets[] = {{0x117, 44}, {0x137, 32}, {0x147, 16}, {0x157, 80}};
    std::uint32_t at = 2125;
    for (std::size_t e = 0; e < 4; ++e) {
        EXPECT_EQ(packets[e].header, word(at)) << e;
        // The position is kept relative to word 2048, so the first packet at 2125 is stored as 77.
        EXPECT_EQ(at - 2048, device->userData[e].ramPosition) << e;
        EXPECT_EQ(0x100u, word(at + packets[e].length)) << e;
        // One header and the data: 2125 + 45 + 33 + 17 + 81 = 2301, where the end mark must lie.
        at += 1 + packets[e].length;
    }
    EXPECT_EQ(2301u, at);
    EXPECT_EQ(0x100u, word(2301));
    // 1936 x 1216 / 16 - 1 = 147135 = 0x23EBF, stored low byte first as 0xBF, 0x3E and 0x02, the
    // last with 0x100 added.
    EXPECT_EQ(0xBFu, word(2317));
    EXPECT_EQ(0x3Eu, word(2333));
    EXPECT_EQ(0x102u, word(2349));
    EXPECT_EQ(2317u, device->frameSizeIndex);
    EXPECT_EQ(0u, word(2306));
    // The control word: bit 4 cleared for the build, then as it was.
    const Writes control = writesTo(kBase, kBase + 4);
    // The log is needed because the register ends as it began: 0x31 without bit 4 is 0x21, first
    // written and then undone.
    ASSERT_LE(2u, control.size());
    EXPECT_EQ(0x21u, control.front().second);
    EXPECT_EQ(0x31u, control.back().second);

    // New dimensions rewrite packet 15's words and the frame size alone.
    rig.camera().clearAccessLog();
    // 256 pixels are 16 beats, 0x0010, and 256 rows are 0x0100; 65536 / 16 - 1 = 4095 gives 0xFF,
    // 0x0F and 0x100. The compared range begins at the control word, so this call must leave that
    // alone as well.
    fn<decltype(sctrl_multi_dyn_set_dimensions)>("sctrl_multi_dyn_set_dimensions")(device, 256, 256, 65536);
    EXPECT_EQ((Writes{{kBase + 4 * 2053, 0},
                      {kBase + 4 * 2054, 0},
                      {kBase + 4 * 2055, 1},
                      {kBase + 4 * 2056, 0},
                      {kBase + 4 * 2057, 0},
                      {kBase + 4 * 2058, 1},
                      {kBase + 4 * 2059, 0},
                      {kBase + 4 * 2060, 0},
                      {kBase + 4 * 2317, 0xFF},
                      {kBase + 4 * 2333, 0x0F},
                      {kBase + 4 * 2349, 0x100}}),
              writesTo(kBase, kBase + 0x4000));
}

// A line ends in a partly filled beat rather than losing its last pixels: the IMX183's full width of 5544
// pixels is 346.5 beats.
TEST_F(SensorController, LineLengthRoundsUpToWholeBeats) {
    const struct {
        std::uint32_t width, beats;
    } cases[] = {{5544, 347}, {5540, 347}, {5536, 346}, {5537, 347}, {1936, 121}, {8, 1}};
    auto dimensions = fn<decltype(sctrl_multi_dyn_set_dimensions)>("sctrl_multi_dyn_set_dimensions");
    auto build = fn<decltype(init_SensCtrlMulti_CtrlRam)>("init_SensCtrlMulti_CtrlRam");
    // Joins the four nibbles of the line length, highest first: 347 beats is 0x15B, stored as 0,
    // 1, 5, 11.
    const auto beats = [this] { return word(2053) << 12 | word(2054) << 8 | word(2055) << 4 | word(2056); };
    for (const auto& c : cases) {
        build(device, c.width, 64, c.width * 64);
        EXPECT_EQ(c.beats, beats()) << c.width;
        // Sets one beat in between, so the next check cannot pass on the value the build left
        // behind.
        dimensions(device, 16, 64, 16 * 64);
        EXPECT_EQ(1u, beats());
        dimensions(device, c.width, 64, c.width * 64);
        EXPECT_EQ(c.beats, beats()) << c.width;
    }
}

TEST_F(SensorController, ExactFrameRateTimer) {
    auto efrt = fn<decltype(sctrl_multi_set_efrt)>("sctrl_multi_set_efrt");
    struct Case {
        std::int32_t rate;
        std::uint32_t period, fraction, destination;
    };
    // The rate is in thousandths of a hertz and the period is whole microseconds less one: 30000
    // is 30 Hz, 33333 us, stored as 33332. The last row relies on the one before it, whose 999
    // must remain.
    const Case cases[] = {{30000, 33332, 0x80020006, 1u << 3},  // 33333333 ns
                          {1, (1u << 28) - 1, 0, 1u << 3},      // 10^9 us clamped to the counter
                          {1000000, 999, 0, 1u << 3},           // exactly 1 ms
                          {0, 999, 0, 0}};                      // off, the period left
    for (const Case& c : cases) {
        efrt(device, c.rate, 3);
        EXPECT_EQ(c.period, word(28)) << c.rate;
        EXPECT_EQ(c.fraction, word(29)) << c.rate;
        // The destination is one bit chosen by the last argument, here 3, and is cleared when the
        // rate is 0.
        EXPECT_EQ(c.destination, word(30)) << c.rate;
    }
    // A counter of 28 bits is what limits the period above to 2^28 - 1.
    EXPECT_EQ(28u, fn<decltype(sctrl_multi_get_efrt_counter_dimension)>(
                       "sctrl_multi_get_efrt_counter_dimension")(device));
    EXPECT_EQ(10u, fn<decltype(sctrl_multi_get_efrt_rounds_dimension)>(
                       "sctrl_multi_get_efrt_rounds_dimension")(device));
    EXPECT_EQ(0xFFFFFFFFu, fn<decltype(sctrl_multi_get_efrt_counter_dimension)>(
                               "sctrl_multi_get_efrt_counter_dimension")(nullptr));
}

TEST_F(SensorController, DynamicRegisters) {
    auto set = fn<decltype(sctrl_multi_set_dyn_regs)>("sctrl_multi_set_dyn_regs");
    const std::uint32_t values[8] = {11, 12, 13, 14, 15, 16, 17, 18};
    rig.camera().clearAccessLog();
    EXPECT_EQ(0u, set(device, 8, values));
    Writes eight;
    for (std::uint32_t i = 0; i < 8; ++i)
        eight.push_back({kBase + 0x1BC0 + 4 * i, values[i]});
    EXPECT_EQ(eight, writesTo(kBase, kBase + 0x4000));
    rig.camera().clearAccessLog();
    // With fewer than eight values a zero follows at 0x1BE0, directly after the eight value
    // registers; with all eight no such write appears.
    EXPECT_EQ(0u, set(device, 3, values));
    EXPECT_EQ((Writes{{kBase + 0x1BC0, 11}, {kBase + 0x1BC4, 12}, {kBase + 0x1BC8, 13}, {kBase + 0x1BE0, 0}}),
              writesTo(kBase, kBase + 0x4000));
    EXPECT_EQ(0xFFFFFFFFu, set(nullptr, 3, values));
    EXPECT_EQ(8u, fn<decltype(sctrl_multi_get_nr_of_dyn_regs)>("sctrl_multi_get_nr_of_dyn_regs")(device));
    auto remaining = fn<decltype(SCW_WriteRemainingDynRegistersAndActivateAll)>(
        "SCW_WriteRemainingDynRegistersAndActivateAll");
    rig.camera().clearAccessLog();
    // Six registers count as already written, so only the last two, at 0x1BD8 and 0x1BDC, are set
    // to zero. A count above eight is answered with 8.
    EXPECT_EQ(6u, remaining(device, 6));
    EXPECT_EQ((Writes{{kBase + 0x1BD8, 0}, {kBase + 0x1BDC, 0}}), writesTo(kBase, kBase + 0x4000));
    EXPECT_EQ(8u, remaining(device, 9));
}

TEST_F(SensorController, ControlPackets) {
    auto write = fn<decltype(sctrl_multi_write_ctrl_packet)>("sctrl_multi_write_ctrl_packet");
    std::uint8_t data[3] = {0x12, 0x34, 0x56};
    SensorCtrlUserDataElement element{};
    element.packetId = 23;
    element.data = data;
    // An element of length 0 writes nothing.
    rig.camera().clearAccessLog();
    // The return value is the next free word index, so an empty element gives back the index it
    // was given.
    EXPECT_EQ(2200u, write(device, &element, 2200));
    EXPECT_TRUE(writesTo(kBase, kBase + 0x4000).empty());
    // In one burst, and word by word.
    element.length = 3;
    for (std::uint8_t mode : {0, 1}) {
        fn<decltype(sctrl_multi_set_reg_write_functions)>("sctrl_multi_set_reg_write_functions")(
            device, device->writeFunction, mode);
        rig.camera().clearAccessLog();
        // One header and three bytes move the index from 2200 to 2204. Both modes must log the
        // same four writes, with 0x100 added to the last byte: 0x56 becomes 0x156.
        EXPECT_EQ(2204u, write(device, &element, 2200)) << int(mode);
        EXPECT_EQ((Writes{{kBase + 4 * 2200, 0x117},
                          {kBase + 4 * 2201, 0x12},
                          {kBase + 4 * 2202, 0x34},
                          {kBase + 4 * 2203, 0x156}}),
                  writesTo(kBase, kBase + 0x4000))
            << int(mode);
    }
    // Without a write function nothing can be written.
    SensorCtrlDevice bare = *device;
    // Works on a copy of the record, so the camera's own handle keeps its write function for the
    // calls that follow.
    bare.writeFunction = nullptr;
    EXPECT_EQ(0xFFFFFFFFu, write(&bare, &element, 2200));
    // Block scan and lines to cut.
    fn<decltype(sctrl_multi_set_BlockscanAndLineToCut)>("sctrl_multi_set_BlockscanAndLineToCut")(device, 4,
                                                                                                 0x12345);
    // The low 16 bits hold 0x2345 and the 4 appears above them as 3; in the next call 0 leaves
    // that part at zero.
    EXPECT_EQ(0x32345u, word(259));
    fn<decltype(sctrl_multi_set_BlockscanAndLineToCut)>("sctrl_multi_set_BlockscanAndLineToCut")(device, 0,
                                                                                                 7);
    EXPECT_EQ(7u, word(259));
}

// Records of other builds' controller names, in this process.
SensorCtrlDevice named(const char* name) {
    // All members start at zero, so the write function is null until the handle is allocated. The
    // name must be a string that outlives the record, as the literals here do.
    SensorCtrlDevice d{};
    d.head.name = name;
    d.head.base = 0x20000;
    return d;
}
// At file scope because the device list links the records themselves and not copies, so they have
// to exist for as long as the list is searched.
SensorCtrlDevice multi = named("/dev/sensor_ctrl_multi_0");
SensorCtrlDevice pipeline = named("/dev/pipeline_0_sensor_ctrl_multi_0");

// The search goes by a fixed order of names and not by order of registration. Each step adds a
// record whose name ranks higher, and the handle must move to it.
TEST(SensorControllerHandle, TheFirstOfItsNamesIsTaken) {
    FirmwareRig rig;
    ASSERT_EQ(0, rig.open());
    fwtest::FirmwareCopy& fw = rig.copy();
    auto allocate =
        fw.fn<decltype(allocateGlobalSensorControllerHandle)>("allocateGlobalSensorControllerHandle");
    auto& handle = fw.data<SensorCtrlDevice*>("g_pSensorCtrlDevice");
    auto& list = fw.data<alt_llist>("sensor_ctrl_multi_dev_list");
    auto insert = fw.fn<decltype(alt_dev_llist_insert)>("alt_dev_llist_insert");
    // Called with an empty list first: the handle has to stay null rather than point at anything.
    allocate();
    EXPECT_EQ(nullptr, handle);  // no controller registered
    ASSERT_EQ(0, insert(&pipeline.head, &list));
    allocate();
    EXPECT_EQ(&pipeline, handle);
    ASSERT_EQ(0, insert(&multi.head, &list));
    allocate();
    EXPECT_EQ(&multi, handle);
    // The record was created without a write function, so the allocation must have supplied it.
    EXPECT_NE(nullptr, multi.writeFunction);
    // The build's own record, registered at start-up, comes first.
    fw.fn<decltype(alt_sys_init)>("alt_sys_init")();
    allocate();
    ASSERT_NE(nullptr, handle);
    EXPECT_STREQ("/dev/sensor_ctrl_2_0", handle->head.name);
}

}  // namespace
