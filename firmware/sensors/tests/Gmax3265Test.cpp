// The GMAX3265 driver against the simulated GMAX3265: its frames by hand, the initialisation once a map lists
// type 100, and the debug register access.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "firmware/core/RegisterMap.h"
#include "firmware/sensors/Gmax3265.h"
#include "firmware/sensors/SensorInit.h"
#include "firmware/sensors/SensorManagerUpdate.h"
#include "firmware/sensors/tests/SensorTestSupport.h"
#include "platform/hardware/GmaxSensor.h"

namespace {

using kz::sim::GmaxSensor;
using Bytes = std::vector<std::uint8_t>;

// Puts the simulated GMAX3265 behind the sensor's SPI core and gives the tests its frame log. A
// test either opens the register access alone with openRoad() or runs the whole sensor
// initialisation with initWithType100().
class Gmax3265Test : public sensortest::CreatedCamera {
protected:
    void SetUp() override {
        // The camera is created first, so the record below does not affect its creation; it counts
        // from the next sensor initialisation on.
        CreatedCamera::SetUp();
        // From here on the GMAX3265 answers on the sensor's SPI core.
        const std::uint8_t record[10] = {100, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        std::memcpy(rig.camera().i2c().sensorEeprom().bytes(), record, sizeof record);
    }
    void TearDown() override {
        // The map given in initWithType100() is a member of this fixture and goes away with it, so
        // the firmware's own map is put back before the base class tears the camera down.
        fn<decltype(SensorSetInitValueReferences)>("SensorSetInitValueReferences")(
            fn<decltype(SensorGetInitValueMapReference)>("SensorGetInitValueMapReference")(),
            fn<decltype(SensorGetInitValueMapNumOfElements)>("SensorGetInitValueMapNumOfElements")());
        CreatedCamera::TearDown();
    }
    GmaxSensor& peer() { return rig.camera().gmaxSensor(); }
    const GPixelInitEntry* tableOf(const char* name) { return &camera.fw.data<const GPixelInitEntry>(name); }
    // A map that lists type 100 with the driver's tables, then the sensor layer initialised afresh.
    void initWithType100() {
        map[0] = {100, 0, tableOf("initCommonValuesGMAX3265"), nullptr, tableOf("init10BitValuesGMAX3265"),
                  tableOf("init12BitValuesGMAX3265")};
        map[1] = {251, 0, nullptr, nullptr, nullptr, nullptr};
        fn<decltype(SensorSetInitValueReferences)>("SensorSetInitValueReferences")(map, 2);
        // Both logs are emptied just before the initialisation, so what the test finds in them
        // comes from sensorInit() alone.
        rig.camera().clearAccessLog();
        peer().clearLog();
        ASSERT_EQ(0u, sensorInit());
    }
    std::int32_t openRoad(std::uint32_t dataMode, std::uint32_t addressBits) {
        // The simulated sensor must expect the same address width as the driver, or it would split
        // the frames at the wrong bit. The log is cleared afterwards so that only the test's own
        // frames count.
        peer().setAddressBits(addressBits);
        const std::int32_t status = fn<decltype(GPixelInitRegisterAccess)>("GPixelInitRegisterAccess")(dataMode, addressBits);
        peer().clearLog();
        return status;
    }
    // Returns the frames since the last clearing and empties the log, so each call sees only what
    // is new.
    std::vector<Bytes> frames() {
        std::vector<Bytes> out;
        for (const GmaxSensor::Frame& f : peer().log())
            out.push_back(f.bytes);
        peer().clearLog();
        return out;
    }
    SensorInitValueEntry map[2]{};
};

// A descriptor holds the address from bit 16 up, the bit position in bits 8 to 15 and the width in
// bits 0 to 7; 0x00D00404 is the upper four bits of register 0xD0.
TEST_F(Gmax3265Test, FramesByHand) {
    ASSERT_EQ(0, openRoad(1, 8));
    auto write = fn<decltype(GPixelRegisterWrite)>("GPixelRegisterWrite");
    auto read = fn<decltype(GPixelRegisterRead)>("GPixelRegisterRead");
    auto modify = fn<decltype(GPixelRegisterReadModifyWrite)>("GPixelRegisterReadModifyWrite");

    EXPECT_EQ(0, write(0x00010008, 0xA5));
    std::vector<GmaxSensor::Frame> log = peer().log();
    ASSERT_EQ(1u, log.size());
    // One write bit, eight address bits and eight data bits make 17: 1, 00000001, 10100101. Packed
    // from the top bit down and filled with zeros, they are 0x80, 0xD2, 0x80.
    EXPECT_EQ(Bytes({0x80, 0xD2, 0x80}), log[0].bytes);
    EXPECT_EQ(17u, log[0].bits);
    EXPECT_EQ(0xA5, peer().reg(1));
    peer().clearLog();

    std::uint32_t value = 0;
    peer().setReg(0xD0, 0x3C);
    EXPECT_EQ(0, read(0x00D00008, &value));
    EXPECT_EQ(0x3Cu, value);
    log = peer().log();
    ASSERT_EQ(1u, log.size());
    // A read starts with a 0 bit, so address 0xD0 moves one place down to 0x68. The frame is one
    // bit longer than a write.
    EXPECT_EQ(Bytes({0x68, 0x00, 0x00}), log[0].bytes);
    EXPECT_EQ(18u, log[0].bits);
    peer().clearLog();

    peer().setReg(0xD0, 0x0F);
    EXPECT_EQ(0, modify(0x00D00404, 4));
    // Writing 4 into the upper half of 0x0F gives 0x4F and keeps the lower half. The frame is 1,
    // 11010000, 01001111, or 0xE8, 0x27, 0x80.
    EXPECT_EQ(std::vector<Bytes>({{0x68, 0x00, 0x00}, {0xE8, 0x27, 0x80}}), frames());
    EXPECT_EQ(0x4F, peer().reg(0xD0));
    // Nothing to change: the read alone.
    EXPECT_EQ(0, modify(0x00D00404, 4));
    EXPECT_EQ(1u, frames().size());

    // Descriptors the frame cannot carry give -1 and send nothing.
    EXPECT_EQ(-1, write(0x00011408, 1));  // position 20, width 8 in data mode 1
    EXPECT_EQ(-1, read(0x00010020, &value));  // 32 bits: more than three bytes
    EXPECT_EQ(-1, modify(0x00011408, 1));
    EXPECT_EQ(-1, read(0x00010008, nullptr));
    EXPECT_TRUE(frames().empty());
    ASSERT_EQ(0, openRoad(2, 8));
    EXPECT_EQ(-1, write(0x00010910, 1));  // 25 bits in data mode 2
    EXPECT_TRUE(frames().empty());
    // Data mode 2 sends one data byte more.
    EXPECT_EQ(0, write(0x00020008, 0x81));
    log = peer().log();
    ASSERT_EQ(1u, log.size());
    // One write bit, eight address bits and sixteen data bits; the value's byte goes first and the
    // additional byte is zero.
    EXPECT_EQ(25u, log[0].bits);
    EXPECT_EQ(Bytes({0x81, 0x00}), log[0].data);
}

// With 7 or 15 address bits the write bit fills up a whole byte, so the data stays byte-aligned: 1
// + 7 + 8 = 16 bits and 1 + 15 + 8 = 24. Reads again take one bit more.
TEST_F(Gmax3265Test, SevenAndFifteenBitAddresses) {
    auto write = fn<decltype(GPixelRegisterWrite)>("GPixelRegisterWrite");
    auto read = fn<decltype(GPixelRegisterRead)>("GPixelRegisterRead");
    struct Case {
        std::uint32_t addressBits;
        Bytes writeFrame, readFrame;
        unsigned writeBits, readBits;
    } cases[] = {{7, {0x92, 0x5A}, {0x12, 0x00, 0x00}, 16, 17}, {15, {0x80, 0x12, 0x5A}, {0x00, 0x12, 0x00, 0x00}, 24, 25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addressBits);
        ASSERT_EQ(0, openRoad(1, c.addressBits));
        // Clears what the case before left in the register, so that 0x5A can only come from this
        // case's write.
        peer().setReg(0x12, 0);
        EXPECT_EQ(0, write(0x00120008, 0x5A));
        EXPECT_EQ(0x5A, peer().reg(0x12));
        std::uint32_t value = 0;
        EXPECT_EQ(0, read(0x00120008, &value));
        EXPECT_EQ(0x5Au, value);
        const std::vector<GmaxSensor::Frame> log = peer().log();
        ASSERT_EQ(2u, log.size());
        EXPECT_EQ(c.writeFrame, log[0].bytes);
        EXPECT_EQ(c.writeBits, log[0].bits);
        EXPECT_EQ(c.readFrame, log[1].bytes);
        EXPECT_EQ(c.readBits, log[1].bits);
    }
}

TEST_F(Gmax3265Test, InitialisationOnceAMapListsType100) {
    initWithType100();
    // The reset release on the controller's IO word.
    const sensortest::Writes io = writesTo(sensortest::kController + 8, sensortest::kController + 12);
    ASSERT_GE(io.size(), 2u);
    // Only the last two writes are looked at; they differ in bit 4 alone, which goes from 0 to 1.
    EXPECT_EQ(0x47u, io[io.size() - 2].second);
    EXPECT_EQ(0x57u, io.back().second);
    // The SPI core: mode 0, timing 5 and 10, the three flags.
    EXPECT_EQ(5u << 16 | 10u, rig.camera().sensorSpi().timing());
    // Of the top eight bits exactly 25, 26 and 27 are set.
    EXPECT_EQ(7u << 25, rig.camera().sensorSpi().control() & 0xFF000000u);

    // The table walk: the common table, the switch, the 10-bit table; then the clock bits and the start bit.
    std::map<std::uint8_t, std::uint8_t> expected;
    // Repeats the driver's read-modify-write on a model of the registers, in which an address not
    // seen before starts at 0. For 0x00D00404 the mask is 0xF0, so the value 0 clears the upper
    // half of register 0xD0 and keeps the rest.
    const auto apply = [&](std::uint32_t desc, std::uint32_t value) {
        const auto address = static_cast<std::uint8_t>(desc >> 16);
        const std::uint32_t position = desc >> 8 & 0xFF, width = desc & 0xFF;
        const std::uint32_t mask = ((1u << width) - 1) << position;
        expected[address] = static_cast<std::uint8_t>((expected[address] & ~mask) | (value << position & mask));
    };
    const GPixelInitEntry* common = tableOf("initCommonValuesGMAX3265");
    // Stops one short of the end: the last entry is the switch to the bit-depth table, not a
    // register, as the check below confirms.
    for (std::size_t i = 0; i + 1 < kGmax3265CommonEntries; ++i)
        apply(common[i].desc, common[i].value);
    EXPECT_EQ(kGPixelBitDepthSwitch, common[kGmax3265CommonEntries - 1].desc);
    const GPixelInitEntry* tenBit = tableOf("init10BitValuesGMAX3265");
    EXPECT_EQ(1u, tenBit[0].desc);
    for (std::size_t i = 0; i + 1 < kGmax3265DepthEntries; ++i)
        apply(tenBit[i].desc, tenBit[i].value);
    EXPECT_EQ(kGPixelTableEnd, tenBit[kGmax3265DepthEntries - 1].desc);
    // These two come after both tables because they overwrite bits the tables may have set.
    apply(0x00D00404, 0);
    apply(0x00000101, 1);
    for (const auto& [address, value] : expected)
        EXPECT_EQ(value, peer().reg(address)) << std::hex << int{address};
    const std::vector<GmaxSensor::Frame> log = peer().log();
    ASSERT_FALSE(log.empty());
    // Comparing the final values says nothing about order, so the log is checked too: the last
    // frame must be the write that sets bit 1 of register 0.
    EXPECT_TRUE(log.back().write);
    EXPECT_EQ(0u, log.back().address);
    EXPECT_EQ(2, log.back().data.at(0) & 2);
    // Its one slot, and no geometry of its own.
    EXPECT_EQ(reinterpret_cast<void*>(fn<decltype(GMAX3265Update)>("GMAX3265Update")),
              reinterpret_cast<void*>(table().sensorUpdateSensor));
    EXPECT_EQ(1u, parameter().registerAccessForDebugging);
    EXPECT_EQ(0u, parameter().sequencerSupported);
}

TEST_F(Gmax3265Test, DebugRegisterAccessNeedsTheUnlock) {
    namespace dbg = fw::sensor::debugreg;
    initWithType100();
    peer().setReg(0x21, 0x3C);
    // The locked pass comes first and must leave the register at 0x3C, which the unlocked pass
    // then reads.
    for (bool unlocked : {false, true}) {
        SCOPED_TRACE(unlocked ? "unlocked" : "locked");
        camera.write32(fw::reg::kKzRw + 0x2F0, unlocked ? fw::reg::kDefaultDebugUnlock : 0);
        // Selects another register first, and the log is cleared after it, so the frames counted
        // below belong to register 0x21 alone.
        camera.write32(fw::reg::kCommonRw + dbg::kSensorRegister, 0x00220008);
        peer().clearLog();
        camera.write32(fw::reg::kCommonRw + dbg::kSensorRegister, 0x00210008);
        if (unlocked) {
            EXPECT_EQ(0x3Cu, camera.read32(fw::reg::kCommonRw + dbg::kSensorRegisterValue));
        }
        camera.write32(fw::reg::kCommonRw + dbg::kSensorRegisterValue, 0x55);
        EXPECT_EQ(unlocked ? 0x55 : 0x3C, peer().reg(0x21));
        EXPECT_EQ(unlocked ? 3u : 0u, peer().log().size());  // the read, then the read-modify-write
        if (!unlocked) {
            // What was stored while locked is not applied once unlocked (the unlock clears both words).
            camera.write32(fw::reg::kKzRw + 0x2F0, fw::reg::kDefaultDebugUnlock);
            // Only the value is written again, without a new selection. Reads may appear in the
            // log, but no write frame.
            camera.write32(fw::reg::kCommonRw + dbg::kSensorRegisterValue, 0x55);
            EXPECT_EQ(0x3C, peer().reg(0x21));
            for (const GmaxSensor::Frame& f : peer().log())
                EXPECT_FALSE(f.write) << f.address;
        }
    }
}

}  // namespace
