/*
 * Checks how the firmware keeps a ten-byte sensor record in step between a simulated I2C EEPROM
 * and the copy in its sensor parameters. Tests fill the chip, run sensorInit, which loads the
 * record, then write, update or query it through firmware functions looked up by name. Both sides
 * are compared, since a write can reach the chip and still leave the parameter copy alone. The
 * chip must be filled before sensorInit, and the copy altered after it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "firmware/sensors/tests/SensorTestSupport.h"
#include "platform/hardware/PerformanceCounter.h"
#include "platform/win32/DebugOutput.h"

namespace {

namespace sim = kz::sim;

// type 251, colour, revision 2.3, info bytes 0xAB 0xCD
constexpr std::uint8_t kRecord[10] = {251, 0, 1, 0, 2, 0, 3, 0, 0xAB, 0xCD};

class SensorEeprom : public sensortest::CreatedCamera {
protected:
    sim::I2cEeprom& eeprom() { return rig.camera().i2c().sensorEeprom(); }
    // A full of 0 writes just the first four bytes, type and colour mode; 1 writes all ten.
    std::int32_t write(const void* data, std::uint8_t full) {
        return fn<decltype(SE_WriteSensorInfo)>("SE_WriteSensorInfo")(data, full);
    }
    std::uint32_t update(std::uint32_t item, std::uint32_t value) {
        return fn<decltype(SE_UpdateSensorInfoFromHiddenGenICamRegisters)>(
            "SE_UpdateSensorInfoFromHiddenGenICamRegisters")(item, value);
    }
    std::int32_t readInfo(std::int32_t item, std::uint32_t* value, std::uint32_t* byte, char* text) {
        return fn<decltype(SE_ReadDeviceInfoIntoCustomRegisters)>("SE_ReadDeviceInfoIntoCustomRegisters")(
            item, value, byte, text);
    }
    // The explicit length keeps zero bytes, where a plain C string would stop, so whole records
    // compare byte by byte.
    std::string bytes(const void* p, std::size_t n = 10) {
        return std::string(static_cast<const char*>(p), n);
    }
};

TEST_F(SensorEeprom, InitReadsTheRecord) {
    std::memcpy(eeprom().bytes(), kRecord, sizeof kRecord);
    ASSERT_EQ(0u, sensorInit());
    EXPECT_EQ(bytes(kRecord), bytes(&parameter().sensorInfo));
    SensorInfo info{};
    fn<decltype(GetSensorInfo)>("GetSensorInfo")(&info);
    EXPECT_EQ(251, info.typeCode);
    EXPECT_EQ(0xCD, info.infoB);
}

TEST_F(SensorEeprom, AFailedReadLeavesTheZeroes) {
    std::memcpy(eeprom().bytes(), kRecord, sizeof kRecord);
    // The chip holds a valid record but does not answer, so the zeroes below show that nothing was
    // read; sensorInit still returns 0.
    rig.camera().i2c().setNoAcknowledgeAddress(sim::I2cMasterCore::kSensorEeprom);
    ASSERT_EQ(0u, sensorInit());
    EXPECT_EQ(std::string(10, '\0'), bytes(&parameter().sensorInfo));
    EXPECT_NE(0, fn<decltype(SE_ReadSensorInfo)>("SE_ReadSensorInfo")());
    EXPECT_EQ(std::string(10, '\0'), bytes(&parameter().sensorInfo));
}

TEST_F(SensorEeprom, VerifiedWritesWaitTwentyMilliseconds) {
    ASSERT_EQ(0u, sensorInit());
    const std::int64_t before = sim::machineNowNs();
    EXPECT_EQ(0, write(kRecord, 0));  // type and colour mode only
    EXPECT_GE(sim::machineNowNs() - before, 20'000'000);
    EXPECT_EQ(bytes(kRecord, 4), bytes(eeprom().bytes(), 4));
    EXPECT_EQ(std::string(6, '\xFF'), bytes(eeprom().bytes() + 4, 6));
    EXPECT_EQ(bytes(kRecord, 4), bytes(&parameter().sensorInfo, 4));
    EXPECT_EQ(0, write(kRecord, 1));
    EXPECT_EQ(bytes(kRecord), bytes(eeprom().bytes()));
    EXPECT_EQ(bytes(kRecord), bytes(&parameter().sensorInfo));

    eeprom().readBackDiffers = true;  // the record takes what is read, and the comparison tells
    win32::DebugOutputCapture debug;
    EXPECT_NE(0, write(kRecord, 1));
    EXPECT_NE(std::string::npos, debug.text().find("Error * Error!!! Compare ret = ")) << debug.text();
}

TEST_F(SensorEeprom, ARecordOfRevisionZeroFortyTwoIsNeverOverwritten) {
    ASSERT_EQ(0u, sensorInit());
    SensorInfo kept{};
    kept.revisionMinor = 42;
    parameter().sensorInfo = kept;
    // What is read back is compared with the parameter copy, which stays at revision 0.42 and so
    // differs from kRecord: the call fails although the chip was written.
    EXPECT_NE(0, write(kRecord, 1));
    EXPECT_EQ(bytes(kRecord), bytes(eeprom().bytes()));  // written all the same
    EXPECT_EQ(bytes(&kept), bytes(&parameter().sensorInfo));
    EXPECT_EQ(0, write(&kept, 1));  // the written bytes equal the record
}

TEST_F(SensorEeprom, NullDataWritesNothing) {
    ASSERT_EQ(0u, sensorInit());
    // sensorInit itself uses the bus to read the record, so its transfers must be cleared before
    // an empty log can prove anything.
    rig.camera().i2c().clearLog();
    win32::DebugOutputCapture debug;
    EXPECT_EQ(-1, write(nullptr, 1));
    EXPECT_TRUE(rig.camera().i2c().log().empty());
    EXPECT_EQ("Error * eepromDataWrite Error!!! No pointer to write from provided!!!\n", debug.text());
}

TEST_F(SensorEeprom, UpdatesOneFieldAndWritesAllTen) {
    std::memcpy(eeprom().bytes(), kRecord, sizeof kRecord);
    ASSERT_EQ(0u, sensorInit());
    // infoA is one byte wide, so 0x1234 is cut to 0x34.
    EXPECT_EQ(0u, update(21, 0x1234));
    EXPECT_EQ(0x34, parameter().sensorInfo.infoA);
    EXPECT_EQ(0x34, eeprom().bytes()[8]);
    EXPECT_EQ(0u, update(19, 0x0105));
    // Item 19 is a 16-bit field stored low byte first: 0x0105 becomes 0x05 at offset 4 and 0x01 at
    // offset 5.
    EXPECT_EQ(0x05, eeprom().bytes()[4]);
    EXPECT_EQ(0x01, eeprom().bytes()[5]);
    rig.camera().i2c().clearLog();
    // 16 and 23 lie just outside the field items 17 to 22 and are refused without a bus transfer.
    EXPECT_EQ(0xFFFFFFFFu, update(16, 1));
    EXPECT_EQ(0xFFFFFFFFu, update(23, 1));
    EXPECT_TRUE(rig.camera().i2c().log().empty());
}

TEST_F(SensorEeprom, FieldsForTheTestCommands) {
    std::memcpy(eeprom().bytes(), kRecord, sizeof kRecord);
    ASSERT_EQ(0u, sensorInit());
    std::uint32_t value = 0, byte = 0;
    char text[8];
    // The filler shows where the text ends: "Color" and its terminator take bytes 0 to 5, so byte
    // 6 must keep its x.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(0, readInfo(18, &value, &byte, text));
    EXPECT_EQ(1u, value);
    EXPECT_EQ(bytes("Color", 6), bytes(text, 6));
    EXPECT_EQ('x', text[6]);
    // Only the parameter copy changes here while the chip still holds 1, so the answer "Grey"
    // shows that the query reads the copy.
    parameter().sensorInfo.colorMode = 0;
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(0, readInfo(18, &value, &byte, text));
    EXPECT_EQ(bytes("Grey", 5), bytes(text, 5));
    EXPECT_EQ('x', text[5]);
    EXPECT_EQ(0, readInfo(17, &value, &byte, text));
    EXPECT_EQ(251u, value);
    EXPECT_EQ(0, readInfo(20, &value, &byte, text));
    EXPECT_EQ(3u, value);
    EXPECT_EQ(0, readInfo(22, &value, &byte, text));
    EXPECT_EQ(0xCDu, byte);
    EXPECT_EQ(-201, readInfo(16, &value, &byte, text));
    EXPECT_EQ(-201, readInfo(23, &value, &byte, text));
}

}  // namespace
