/*
 * Checks how the firmware keeps its 152-byte record in the boot EEPROM, and the I2C access beneath
 * it. A test places bytes directly in the simulated chip, calls the firmware copy, and then
 * compares the returned record, the chip's contents and the bus log. The firmware holds state
 * between calls, such as the loaded record, the probed devices and the selected sensor bus, so the
 * order of calls matters. The log keeps growing until it is cleared, which is why tests clear it
 * just before the step they measure.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "firmware/core/FpgaCore.h"
#include "firmware/core/I2cBuses.h"
#include "firmware/core/I2cDevices.h"
#include "firmware/core/NonVolatileData.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "platform/win32/DebugOutput.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

using fwtest::FirmwareCopy;
using fwtest::FirmwareRig;
namespace sim = kz::sim;
using Strings = std::vector<std::string>;
using Writes = std::vector<std::pair<unsigned, unsigned>>;  // (register, byte) of each write transaction

// Brings up a firmware copy as far as the I2C driver and starts without a loaded record or log
// entries. The device must be open before the driver starts. fw refers into rig and so has to be
// declared after it. The constructor uses EXPECT because the ASSERT macros return from the
// function, which a constructor does not allow.
struct NvRig {
    NvRig() {
        EXPECT_EQ(0, rig.open());
        fw.fn<decltype(alt_sys_init)>("alt_sys_init")();
        EXPECT_EQ(0, fw.fn<decltype(I2CDriverInit)>("I2CDriverInit")());
        fw.fn<decltype(ClearNonVolatileData)>("ClearNonVolatileData")();
        bus().clearLog();
    }
    sim::I2cMasterCore& bus() { return rig.camera().i2c(); }
    // Points straight at the chip's bytes, so reading or presetting them through it adds nothing
    // to the bus log.
    std::uint8_t* eeprom() { return bus().bootEeprom().bytes(); }
    void preset(const NonVolatileData& record) { std::memcpy(eeprom(), &record, sizeof record); }
    NonVolatileData load() {
        NonVolatileData record;
        // The filler makes a field that the load leaves untouched show up as 0xCC instead of
        // passing as zero.
        std::memset(&record, 0xCC, sizeof record);
        EXPECT_EQ(0, fw.fn<decltype(GetNonVolatileData)>("GetNonVolatileData")(&record));
        return record;
    }
    NonVolatileData reload() {
        // Without this the firmware could answer from the record it already holds. The log is
        // cleared afterwards, so it shows this load's traffic alone.
        fw.fn<decltype(ClearNonVolatileData)>("ClearNonVolatileData")();
        bus().clearLog();
        return load();
    }
    NonVolatileData defaults() {
        NonVolatileData record;
        fw.fn<decltype(ResetNonVolatileData)>("ResetNonVolatileData")(&record);
        return record;
    }
    // The one-byte writes to the boot EEPROM in the bus log, in order.
    Writes eepromWrites() {
        // Collects log entries up to each stop "P" and keeps the transactions that are exactly
        // start, register, byte, stop. For example "S A0", "W 97", "W 00", "P" becomes (151, 0),
        // since the numbers are hexadecimal. A read has a repeated start in third place and is
        // dropped.
        Writes out;
        Strings t;
        for (const std::string& e : bus().log()) {
            t.push_back(e);
            if (e != "P")
                continue;
            if (t.size() == 4 && t[0] == "S A0" && t[1].rfind("W ", 0) == 0 && t[2].rfind("W ", 0) == 0)
                out.emplace_back(std::stoul(t[1].substr(2), nullptr, 16),
                                 std::stoul(t[2].substr(2), nullptr, 16));
            t.clear();
        }
        return out;
    }
    fwtest::ManualMachineTime manual;  // the 5 ms settle time of every byte
    FirmwareRig rig;
    FirmwareCopy& fw = rig.copy();
};

// A valid record that differs from the default in four fields, so a test can tell a stored record
// from a reset one.
NonVolatileData goodRecord(NvRig& r) {
    NonVolatileData record = r.defaults();
    // Nine bytes are the eight characters and the terminator.
    std::memcpy(record.serialNumber, "QLT04711", 9);
    std::strcpy(record.productName, "kzOrbaQUILL-T 5000");
    std::strcpy(record.userDefinedName, "left camera");
    record.bootSetting = 2;
    return record;
}

TEST(NonVolatileData, ProbingFindsTheBoardsDevicesOnce) {
    NvRig r;
    win32::DebugOutputCapture debug;
    auto get = r.fw.fn<decltype(GetI2cDevice)>("GetI2cDevice");
    I2cDeviceDescriptor d;
    ASSERT_NE(nullptr, get(0, &d));
    EXPECT_STREQ("I2C_MBD_EPR_BOOT", d.name);
    EXPECT_EQ(256u, d.size);
    // Each probe is a one-byte read at register 0: start, register, repeated start with the read
    // address, the byte, stop. The answering devices are 0xA0, 0x30 and 0xA4. The value read does
    // not matter, as both FF and 00 count as present.
    EXPECT_EQ((Strings{"S A0", "W 00", "Sr", "S A1", "R FF", "P", "S 30", "W 00", "Sr", "S 31", "R 00", "P",
                       "S A4", "W 00", "Sr", "S A5", "R FF", "P"}),
              r.bus().log());  // device 5's bus from system parameter 9 (0x0404) is no bus: nothing sent
    EXPECT_NE(std::string::npos,
              debug.text().find("Error * GetI2cDevice, I2C_MBD_EPR_SENSOR_REG(5) not found"));
    struct Case {
        std::uint32_t id, address;
    };
    // Devices that are absent or unknown report address 0, and presence must agree with that for
    // every id.
    for (const Case& c : {Case{0, 0xA0}, Case{2, 0x30}, Case{4, 0xA4}, Case{5, 0}, Case{1, 0}, Case{7, 0}}) {
        get(c.id, &d);
        EXPECT_EQ(c.address, d.address) << c.id;
        EXPECT_EQ(c.address != 0, r.fw.fn<decltype(IsI2cDevicePresent)>("IsI2cDevicePresent")(c.id) == 1);
    }
    get(5, &d);
    // The descriptor is filled in even for a device that was not found, so its bus can be
    // inspected.
    EXPECT_EQ(0x0404u, d.bus);
    // Three probes of six entries each. The lookups since then have added no traffic.
    EXPECT_EQ(18u, r.bus().log().size());  // probed once
}

TEST(NonVolatileData, SerialTest) {
    NvRig r;
    auto isSerNr = r.fw.fn<decltype(IsSerNr)>("IsSerNr");
    // The accepted texts have three letters or digits followed by exactly five digits. "1a200000"
    // shows that the first three may be digits or lower case. The rejected ones break one rule
    // each: a space, a letter among the five digits, a length of seven or nine, nothing at all, or
    // a byte outside ASCII.
    const std::pair<const char*, int> cases[] = {
        {"QLT04711", 1}, {"XXX00000", 1}, {"1a200000", 1},  {"QL 04711", 0}, {"QLT0471A", 0},
        {"QLTA4711", 0}, {"QLT0471", 0},  {"QLT047111", 0}, {"", 0},         {"\xFFLT04711", 0},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(expected, isSerNr(text)) << text;
    EXPECT_EQ(0, isSerNr(nullptr));
}

TEST(NonVolatileData, AShortRecordIsCompletedFromTheDefaultAndWrittenOnceWithItsCommitByte) {
    NvRig r;
    NonVolatileData stored = goodRecord(r);
    // The record claims 100 valid bytes. The other 52 of its 152 are filled with 0x5A, which must
    // not reach the result.
    stored.length = 100;
    std::memset(reinterpret_cast<std::uint8_t*>(&stored) + 100, 0x5A, 52);
    r.preset(stored);
    const NonVolatileData got = r.load();
    // The expected record is the default with the first 100 stored bytes laid over it. The copy
    // brings the old length along, so the length has to be set to 152 afterwards.
    NonVolatileData expected = r.defaults();
    std::memcpy(&expected, &stored, 100);
    expected.length = 152;
    EXPECT_EQ(0, std::memcmp(&expected, &got, sizeof got));
    EXPECT_EQ(0, std::memcmp(&expected, r.eeprom(), sizeof got));
    const Writes writes = r.eepromWrites();
    // 152 bytes in order plus byte 0 a second time. Until that last write the chip starts with
    // 0xFF, so a record cut off halfway can be told from a finished one.
    ASSERT_EQ(153u, writes.size());
    EXPECT_EQ((std::pair<unsigned, unsigned>{0, 0xFF}),
              writes.front());  // the record first without its first byte
    EXPECT_EQ((std::pair<unsigned, unsigned>{151, 0}), writes[151]);
    EXPECT_EQ((std::pair<unsigned, unsigned>{0, 'Q'}), writes.back());  // which comes last
    r.reload();
    EXPECT_TRUE(r.eepromWrites().empty());
}

TEST(NonVolatileData, UnfinishedOrErasedRecordsAreResetOnce) {
    struct Case {
        const char* name;
        int cutAt;  // the write stopped before this byte (-1: an erased EEPROM)
    };
    for (const Case& c : {Case{"erased", -1}, Case{"cut before the last byte", 151}, Case{"cut early", 40}}) {
        NvRig r;
        // Rebuilds what an interrupted write leaves: the old record, overwritten up to cutAt by
        // the new one with 0xFF as its first byte. With cutAt 151, bytes 0 to 150 are new and only
        // byte 151 is old, and the record must still be rejected.
        if (c.cutAt >= 0) {
            NonVolatileData record = goodRecord(r);
            const NonVolatileData old = r.defaults();
            std::memcpy(r.eeprom(), &old, sizeof old);
            std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(&record);
            bytes[0] = 0xFF;
            std::memcpy(r.eeprom(), bytes, static_cast<std::size_t>(c.cutAt));
        }
        const NonVolatileData got = r.load();
        const NonVolatileData defaults = r.defaults();
        EXPECT_EQ(0, std::memcmp(&defaults, &got, sizeof got)) << c.name;
        EXPECT_EQ(0, std::memcmp(&defaults, r.eeprom(), sizeof got)) << c.name;
        // The reset is written back once as a full record: 152 bytes and the final first byte.
        EXPECT_EQ(153u, r.eepromWrites().size()) << c.name;
        EXPECT_STREQ("XXX00000", got.serialNumber);
        EXPECT_STREQ("kzOrbaQUILL-T", got.productName);
        EXPECT_STREQ("0.1", got.deviceVersion);
        EXPECT_EQ(0x800u, got.debugFlags);
        EXPECT_EQ((std::vector<std::uint32_t>{0, 0x200000, 0x600000, 0x640000, 0x740000, 0x750000}),
                  (std::vector<std::uint32_t>{got.goldenOffset, got.firmwareOffset, got.userFileOffset,
                                              got.userSetsOffset, got.userDataOffset, got.reservedOffset}));
        r.reload();
        EXPECT_TRUE(r.eepromWrites().empty()) << c.name;  // the placeholder serial passes the test
    }
}

TEST(NonVolatileData, WritesOnlyChangedRecordsAndRefusesBeforeALoad) {
    NvRig r;
    r.preset(goodRecord(r));
    auto write = r.fw.fn<decltype(WriteNonVolatileData)>("WriteNonVolatileData");
    NonVolatileData record = goodRecord(r);
    // A valid record on the chip is not enough; without a load before it the write is refused and
    // sends nothing.
    EXPECT_EQ(-1, write(&record));  // never loaded
    EXPECT_TRUE(r.bus().log().empty());
    record = r.load();
    EXPECT_TRUE(r.eepromWrites().empty());
    // An unchanged record counts as success without a single byte written.
    EXPECT_EQ(0, write(&record));
    EXPECT_TRUE(r.eepromWrites().empty());
    record.bootSetting = 3;
    EXPECT_EQ(0, write(&record));
    // One changed field rewrites the whole record, so the commit byte covers the change as well.
    EXPECT_EQ(153u, r.eepromWrites().size());
    EXPECT_EQ(3u, reinterpret_cast<NonVolatileData*>(r.eeprom())->bootSetting);
    EXPECT_EQ(3u, r.reload().bootSetting);
    // Matches the default record's version text "0.1", which goodRecord leaves as it is.
    EXPECT_DOUBLE_EQ(0.1, r.fw.fn<decltype(GetHWRevision)>("GetHWRevision")());
}

TEST(NonVolatileData, AFailedReadServesTheDefaultAndWritesNothingUntilAReadSucceeds) {
    NvRig r;
    const NonVolatileData stored = goodRecord(r);
    r.preset(stored);
    r.fw.fn<decltype(GetI2cDevice)>("GetI2cDevice")(0, nullptr);  // found while it answered
    r.bus().setNoAcknowledgeAddress(0xA0);
    r.bus().clearLog();
    {
        win32::DebugOutputCapture quiet;
        // load() itself expects 0, so the firmware reports success here although the chip did not
        // answer. The placeholder serial number shows that the default was served.
        const NonVolatileData got = r.load();
        EXPECT_STREQ("XXX00000", got.serialNumber);
        NonVolatileData changed = got;
        changed.bootSetting = 4;
        // Were this write accepted, a passing bus error would replace the stored record with
        // defaults. The chip's contents are compared below to show that it stayed whole.
        EXPECT_EQ(-1, r.fw.fn<decltype(WriteNonVolatileData)>("WriteNonVolatileData")(&changed));
    }
    EXPECT_TRUE(r.eepromWrites().empty());
    EXPECT_EQ(0, std::memcmp(&stored, r.eeprom(), sizeof stored));
    r.bus().setNoAcknowledgeAddress(std::nullopt);
    // Uses load() and not reload(): the failed read must not have been kept as the loaded record,
    // so the next call goes to the chip without being told to.
    const NonVolatileData got = r.load();  // read again
    EXPECT_STREQ("QLT04711", got.serialNumber);
    NonVolatileData changed = got;
    changed.bootSetting = 4;
    EXPECT_EQ(0, r.fw.fn<decltype(WriteNonVolatileData)>("WriteNonVolatileData")(&changed));
}

TEST(NonVolatileData, EepromAccessIsCutToTheDeviceAndRefusedPastIt) {
    NvRig r;
    auto read = r.fw.fn<decltype(EpromRead)>("EpromRead");
    auto write = r.fw.fn<decltype(EpromWrite)>("EpromWrite");
    std::uint8_t buffer[20] = {};
    std::uint32_t got = 99;
    // Makes the device known first, so that no probing traffic appears in the logs checked below.
    r.fw.fn<decltype(GetI2cDevice)>("GetI2cDevice")(0, nullptr);
    r.bus().clearLog();
    // The chip has 256 bytes, so from offset 250 only 6 of the 20 requested remain. The call still
    // succeeds and reports the shortened count.
    EXPECT_EQ(0, read(0, 250, buffer, 20, &got));
    EXPECT_EQ(6u, got);
    struct Case {
        std::uint32_t id, offset;
        std::int32_t length;
        std::int32_t readResult, writeResult;
    };
    // Offset 256 is the first one past the end. 0x10100 has a low byte of 0, so cutting it to one
    // byte would wrongly land on a valid address. Ids 1 and 7 are devices that are not there, and
    // the last case is a write of zero length.
    const Case refused[] = {
        {0, 256, 4, -1, -1}, {0, 0x10100, 4, -1, -1}, {1, 0, 4, -1, -1}, {7, 0, 4, -1, -1}, {0, 0, 0, 0, -1},
    };
    for (const Case& c : refused) {
        r.bus().clearLog();
        // A value no call should return, so the zero checked below must have been stored by the
        // refused read.
        got = 99;
        if (c.length > 0) {
            EXPECT_EQ(c.readResult, read(c.id, c.offset, buffer, static_cast<std::uint32_t>(c.length), &got));
            EXPECT_EQ(0u, got);
        }
        EXPECT_EQ(c.writeResult, write(c.id, c.offset, buffer, c.length)) << c.offset;
        EXPECT_TRUE(r.bus().log().empty()) << c.offset;
    }
    EXPECT_EQ(-3, read(0, 0, nullptr, 1, &got));
    EXPECT_EQ(-3, write(0, 0, nullptr, 1));
    EXPECT_EQ(-1, r.fw.fn<decltype(UserDataAccess)>("UserDataAccess")(buffer, 4, 1));
    // A byte that never reads back as written: -2, and the bytes after it are still written.
    r.bus().bootEeprom().readBackDiffers = true;
    const std::uint8_t two[2] = {1, 2};
    EXPECT_EQ(-2, write(0, 10, two, 2));
    r.bus().bootEeprom().readBackDiffers = false;
    // Byte 10 failed its check, yet byte 11 holds the 2 that was meant for it.
    EXPECT_EQ(2, r.eeprom()[11]);
    // A chip that refuses writes: the error after ten attempts.
    r.bus().bootEeprom().failWrites = true;
    r.bus().clearLog();
    EXPECT_EQ(-1, write(0, 10, two, 2));
    std::size_t starts = 0;
    for (const std::string& e : r.bus().log())
        starts += e == "S A0";
    // Ten starts in all for a two-byte write: after the first byte's attempts fail, the second is
    // not tried, unlike the read-back mismatch above.
    EXPECT_EQ(10u, starts);
}

TEST(NonVolatileData, SensorModuleSelection) {
    NvRig r;
    // Placed directly in the sensor EEPROM, so the later read of 11 22 proves that the selected
    // bus reaches this chip.
    std::memcpy(r.bus().sensorEeprom().bytes() + 0x20, "\x11\x22", 2);
    auto select = r.fw.fn<decltype(setSensorI2CModul)>("setSensorI2CModul");
    auto read = r.fw.fn<decltype(sensori2c_read)>("sensori2c_read");
    std::uint8_t buffer[2] = {};
    EXPECT_EQ(-1, read(0xA4, 0x20, 2, buffer));  // none selected yet
    // A refused selection leaves no bus selected, and the read after it fails without any traffic.
    EXPECT_EQ(-1, select(2));
    EXPECT_EQ(-1, read(0xA4, 0x20, 2, buffer));
    EXPECT_TRUE(r.bus().log().empty());
    EXPECT_EQ(0, select(0));
    EXPECT_EQ(0, read(0xA4, 0x20, 2, buffer));
    EXPECT_EQ(0x11, buffer[0]);
    EXPECT_EQ(0x22, buffer[1]);
    r.bus().clearLog();
    EXPECT_EQ(0,
              r.fw.fn<decltype(sensorI2cIoExpanderRead)>("sensorI2cIoExpanderRead")(0xA4, 0x120, buffer, 1));
    EXPECT_EQ((Strings{"S A4", "W 01", "W 20", "Sr", "S A5", "R FF", "P"}),
              r.bus().log());  // 0x120: two bytes
    // Selecting the empty bus succeeds; it is the read that fails, because nothing answers there.
    EXPECT_EQ(0, select(1));
    EXPECT_EQ(-1, read(0xA4, 0x20, 2, buffer));  // bus 1 holds no chips
    // Back to the state with no bus selected, where a write is refused just as the first read was,
    // before anything goes out on the bus.
    r.fw.fn<decltype(unsetSensorI2CModul)>("unsetSensorI2CModul")();
    r.bus().clearLog();
    EXPECT_EQ(-1, r.fw.fn<decltype(sensori2c_write)>("sensori2c_write")(0xA4, 0x20, 1, buffer));
    EXPECT_TRUE(r.bus().log().empty());
}

}  // namespace
