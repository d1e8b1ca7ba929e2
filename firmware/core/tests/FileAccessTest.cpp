/*
 * Tests the firmware's file access end to end on a simulated SPI flash. FileRig starts a firmware
 * copy and drives it through its registers: parameters and payload go in first, then a write to
 * the execute register runs the operation on whatever mode, offset and length were last set.
 * Outcomes are checked from two sides: the status and result registers, and the raw flash bytes
 * with the flash's command log. Reads, writes and closes need an open before them. The user-data
 * test goes round the registers and calls the store and load functions directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "firmware/core/Capabilities.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/FileAccess.h"
#include "firmware/core/FpgaCore.h"
#include "firmware/core/I2cBuses.h"
#include "firmware/core/NonVolatileData.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/StatusLed.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "firmware/core/tests/StartedCopy.h"
#include "platform/win32/DebugOutput.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

using fwtest::FirmwareCopy;
using fwtest::FirmwareRig;
namespace sim = kz::sim;
namespace fac = fw::fac;
using Strings = std::vector<std::string>;

// A copy after the start-up steps with the file manager registered and the dispatcher running.
struct FileRig {
    FileRig() {
        fwtest::startFileAccess(rig);
        // Gives the LED a known state, which the tests expect back once a close, a delete or a
        // user-data store has finished.
        fw.fn<decltype(LedSetStatus)>("LedSetStatus")(fw::led::kOwned);  // as after a create
    }
    sim::SpiByteWiseCore& core() { return rig.camera().flashCore(); }
    // Copies the bytes out under the core's mutex, so the result stays valid after the lock is
    // gone. The address is absolute in the flash, not relative to a partition.
    std::vector<std::uint8_t> flash(std::uint32_t at, std::size_t n) {
        std::lock_guard lock(core().mutex());
        const std::uint8_t* p = core().flash().bytes() + at;
        return {p, p + n};
    }
    std::uint32_t write(std::uint32_t address, std::uint32_t value) {
        return fw.fn<decltype(DM_WriteRegister)>("DM_WriteRegister")(address, &value);
    }
    // Drops the call's status; a read that stores nothing comes back as 0.
    std::uint32_t read(std::uint32_t address) {
        std::uint32_t value = 0;
        fw.fn<decltype(DM_ReadRegister)>("DM_ReadRegister")(address, &value);
        return value;
    }
    // Runs one file operation; the road's status.
    std::uint32_t run(std::uint32_t operation) {
        // Only the execute write's status is returned; a refusal of this first write would go
        // unnoticed here.
        write(fac::kOperation, operation);
        return write(fac::kExecute, 1);
    }
    std::uint32_t open(std::uint32_t mode) {
        write(fac::kOpenMode, mode);
        return run(fac::kOpen);
    }
    // Fills the buffer and both parameters before executing, since the execute write is what
    // starts the transfer.
    std::uint32_t writeFile(std::uint32_t offset, const std::vector<std::uint8_t>& data) {
        fw.fn<decltype(DM_WriteMemory)>("DM_WriteMemory")(fac::kBuffer, data.data(),
                                                          static_cast<std::uint32_t>(data.size()), nullptr);
        write(fac::kOffset, offset);
        write(fac::kLength, static_cast<std::uint32_t>(data.size()));
        return run(fac::kWrite);
    }
    // Reads the state through the setter's return value. The call must leave the state as it was:
    // the write test makes it between open and close and still expects the close to restore
    // kOwned.
    std::uint32_t led() { return fw.fn<decltype(LedSetStatus)>("LedSetStatus")(fw::led::kNoneSaved); }
    // Counts log entries that begin with the block-erase opcode D8, everything since the last
    // clearFlashLog. A block is 64 KiB, so erasing the 0x40000-byte user partition gives 0x40000 /
    // 0x10000 = 4.
    std::size_t erases() {
        const Strings log = core().flashLog();
        return static_cast<std::size_t>(std::count_if(
            log.begin(), log.end(), [](const std::string& e) { return e.rfind("D8 ", 0) == 0; }));
    }
    fwtest::ManualMachineTime manual;  // the EEPROM's settle times when the identity record is first written
    // Member order matters: the manual clock is in place before the rig starts and outlasts it,
    // and the reference below needs the rig already built.
    FirmwareRig rig;
    FirmwareCopy& fw = rig.copy();
};

// Neighbouring bytes differ by 31 modulo 256, so data shifted by one byte fails the comparison.
// With seed 3 it runs 3, 34, 65; the sequence repeats every 256 bytes.
std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(i * 31 + seed);
    return out;
}

TEST(FileAccess, PartitionsFollowTheIdentityRecordsOffsets) {
    FileRig r;
    auto descr = r.fw.fn<decltype(FlashMemoryGetFileDescr)>("FlashMemoryGetFileDescr");
    // Start, size and flags. The partitions leave no gaps: each starts where the one before ends,
    // and the last ends at 0x750000 + 0x8B0000 = 0x1000000, 16 MiB.
    const FlashPartitionDescriptor expected[] = {{0, 0x200000, 0},       {0x200000, 0x400000, 0},
                                                 {0x600000, 0x40000, 3}, {0x640000, 0x100000, 0},
                                                 {0x740000, 0x10000, 0}, {0x750000, 0x8B0000, 0}};
    for (int i = 0; i < 6; ++i) {
        const FlashPartitionDescriptor* d = descr(i);
        ASSERT_NE(nullptr, d);
        EXPECT_EQ(expected[i].start, d->start) << i;
        EXPECT_EQ(expected[i].size, d->size) << i;
        EXPECT_EQ(expected[i].flags, d->flags) << i;
    }
    EXPECT_EQ(nullptr, descr(6));
    EXPECT_EQ(nullptr, descr(-1));
    EXPECT_EQ(1, r.fw.data<std::uint8_t>("g_QSPIFlashAvailable"));
    EXPECT_EQ(536u, r.read(fac::kLengthLimit));
    EXPECT_EQ(0xFFFFFFFFu, r.read(fac::kExecute));
}

TEST(FileAccess, InitialisationPublishesTheFileCapabilities) {
    FileRig r;
    CapsStore& store = r.fw.data<CapsStore>("g_DeviceCapsStore");
    auto value = r.fw.fn<decltype(CAPS_GetValue)>("CAPS_GetValue");
    auto bit = r.fw.fn<decltype(CAPS_ReadBit)>("CAPS_ReadBit");
    // The file-access groups' bits; the words around them stay clear.
    const std::pair<std::uint32_t, std::uint32_t> words[] = {
        {184, 0}, {188, 0x07}, {192, 0x7F}, {196, 0x07}, {200, 0x2F}, {204, 0x03}, {208, 0x01}, {212, 0}};
    for (const auto& [offset, expected] : words) {
        // Preset to a value no entry expects, so a call that succeeds without storing a word fails
        // even where 0 is expected.
        std::uint32_t word = 0xDEADBEEF;
        EXPECT_EQ(0, value(&store, offset, &word)) << offset;
        EXPECT_EQ(expected, word) << offset;
    }
    // 0x2F is binary 101111: bits 0 to 3 and 5 set, bit 4 clear.
    EXPECT_EQ(1, bit(&store, 200, 5));
    EXPECT_EQ(0, bit(&store, 200, 4));  // the one gap in its groups
    // Another manager's bit survives the file manager's next initialisation: the store is the device's.
    const std::uint32_t other[] = {3};
    ASSERT_EQ(0, r.fw.fn<decltype(CAPS_SetBits)>("CAPS_SetBits")(&store, 240, other, 1));
    r.fw.fn<decltype(DM_CallAllInitializeFunctions)>("DM_CallAllInitializeFunctions")(0);
    EXPECT_EQ(1, bit(&store, 240, 3));
    EXPECT_EQ(1, bit(&store, 188, 2));
}

TEST(FileAccess, UserFileWrittenClosedAndReadBack) {
    FileRig r;
    const auto data = pattern(100, 3);
    EXPECT_EQ(0u, r.open(fac::kModeWrite));
    EXPECT_EQ(fw::led::kFlashBusy, r.led());
    EXPECT_EQ(0u, r.writeFile(0, data));
    EXPECT_EQ(fac::kSuccess, r.read(fac::kStatus));
    EXPECT_EQ(100u, r.read(fac::kResult));
    EXPECT_EQ(4u, r.erases());  // the whole partition
    EXPECT_EQ(0u, r.run(fac::kClose));
    EXPECT_EQ(fw::led::kOwned, r.led());  // restored
    // The file's length sits in front of its data as a little-endian 32-bit word, so the data
    // starts at 0x600004.
    EXPECT_EQ((std::vector<std::uint8_t>{100, 0, 0, 0}), r.flash(0x600000, 4));
    EXPECT_EQ(data, r.flash(0x600004, 100));
    EXPECT_EQ(0u, r.read(fac::kSize));

    EXPECT_EQ(0u, r.open(fac::kModeRead));
    EXPECT_EQ(100u, r.read(fac::kSize));
    // The highest valid offset, one less than the size.
    EXPECT_EQ(99u, r.read(fac::kOffsetLimit));
    r.write(fac::kOffset, 0);
    r.write(fac::kLength, 100);
    EXPECT_EQ(0u, r.run(fac::kRead));
    EXPECT_EQ(100u, r.read(fac::kResult));
    std::vector<std::uint8_t> back(100);
    r.fw.fn<decltype(DM_ReadMemory)>("DM_ReadMemory")(fac::kBuffer, back.data(), 100);
    EXPECT_EQ(data, back);
    EXPECT_EQ(0u, r.run(fac::kClose));
}

TEST(FileAccess, AnErasedUserFileOpensWithThePartitionLessItsLength) {
    FileRig r;
    EXPECT_EQ(0u, r.open(fac::kModeRead));
    // An erased length word reads as all ones, which no partition can hold, so the size falls back
    // to all the room behind the word.
    EXPECT_EQ(0x40000u - 4, r.read(fac::kSize));
    EXPECT_EQ(0u, r.run(fac::kClose));
}

TEST(FileAccess, AWriteAtOffsetZeroErasesTheWholePartition) {
    FileRig r;
    EXPECT_EQ(0u, r.open(fac::kModeWrite));
    EXPECT_EQ(0u, r.writeFile(0, pattern(536, 1)));
    EXPECT_EQ(0u, r.writeFile(536, pattern(536, 2)));
    EXPECT_EQ(0u, r.run(fac::kClose));
    EXPECT_EQ((std::vector<std::uint8_t>{0x30, 0x04, 0, 0}), r.flash(0x600000, 4));  // 1072
    // Drops the first session's erases, so the count below belongs to the rewrite alone.
    r.core().clearFlashLog();
    EXPECT_EQ(0u, r.open(fac::kModeWrite));
    EXPECT_EQ(0u, r.writeFile(0, pattern(10, 9)));
    EXPECT_EQ(4u, r.erases());
    EXPECT_EQ(0u, r.run(fac::kClose));
    // The old file's remaining 1072 - 10 = 1062 bytes must be erased, not merely cut off by the
    // new length.
    EXPECT_EQ(std::vector<std::uint8_t>(1062, 0xFF), r.flash(0x600004 + 10, 1062));
    EXPECT_EQ(0u, r.open(fac::kModeRead));
    EXPECT_EQ(10u, r.read(fac::kSize));
}

TEST(FileAccess, TransfersBeyondTheBufferOrThePartitionMoveNothing) {
    FileRig r;
    EXPECT_EQ(0u, r.open(fac::kModeWrite));
    r.core().clearFlashLog();
    struct Case {
        std::uint32_t offset, length, operation;
    };
    // In turn: one byte over the 536-byte buffer; the largest possible length; an offset just past
    // the last data byte, as the length word takes 4 bytes; and an offset whose 32-bit sum with
    // the length wraps to 6, which a plain end check would accept.
    const Case cases[] = {{0, 537, fac::kWrite},
                          {0, 0xFFFFFFFF, fac::kRead},
                          {0x40000 - 4, 4, fac::kWrite},
                          {0xFFFFFFFE, 8, fac::kRead}};
    for (const Case& c : cases) {
        r.write(fac::kOffset, c.offset);
        r.write(fac::kLength, c.length);
        r.run(c.operation);
        EXPECT_EQ(fac::kFailure, r.read(fac::kStatus)) << c.offset << " " << c.length;
        EXPECT_EQ(0u, r.read(fac::kResult));
    }
    EXPECT_TRUE(r.core().flashLog().empty());
    // Cut at the partition's end: 8 bytes asked, 4 left.
    r.write(fac::kOffset, 0x40000 - 8);
    // The data area is 0x40000 - 4 bytes long, so this offset leaves 4. The read still succeeds,
    // and only the result register shows that it was shortened.
    r.write(fac::kLength, 8);
    r.run(fac::kRead);
    EXPECT_EQ(fac::kSuccess, r.read(fac::kStatus));
    EXPECT_EQ(4u, r.read(fac::kResult));
    EXPECT_EQ(0u, r.run(fac::kClose));
}

TEST(FileAccess, OperationsWithoutAnOpenFileOrOnOtherFiles) {
    FileRig r;
    EXPECT_EQ(0x8006u, r.run(fac::kRead));
    EXPECT_EQ(fac::kFailure, r.read(fac::kStatus));
    EXPECT_EQ(0x8006u, r.run(fac::kClose));
    EXPECT_EQ(0x8006u, r.run(fac::kFlashWrite));
    EXPECT_EQ(0xFFFFFFFFu, r.read(fac::kExecute));
    // Nonzero, so that the clearing by the selector change can be seen.
    r.write(fac::kOffset, 20);
    r.write(fac::kSelector, 0);  // DeviceFirmware: the change clears status, result and offset
    EXPECT_EQ(fac::kSuccess, r.read(fac::kStatus));
    EXPECT_EQ(0u, r.read(fac::kOffset));
    EXPECT_EQ(0x8002u, r.open(fac::kModeRead));
    EXPECT_EQ(0x8006u, r.run(fac::kRead));
    EXPECT_EQ(0x8002u, r.run(fac::kDelete));
    r.write(fac::kSelector, 1);
    r.core().clearFlashLog();
    // Unlike read and close, a delete needs no open file; it erases the whole user partition.
    EXPECT_EQ(0u, r.run(fac::kDelete));
    EXPECT_EQ(4u, r.erases());
    EXPECT_EQ(fw::led::kOwned, r.led());
}

TEST(FileAccess, UserDataRoundTripAndNeverStored) {
    FileRig r;
    auto store = r.fw.fn<decltype(WriteUserDataToFlash)>("WriteUserDataToFlash");
    auto load = r.fw.fn<decltype(ReadUserDataFromFlash)>("ReadUserDataFromFlash");
    // Filled with a value other than 0, so the load has to do the clearing itself.
    std::vector<std::uint8_t> buffer(512, 0xAB);
    win32::DebugOutputCapture debug;
    // Flow messages must be enabled before the load for its text to be captured. The store is
    // atomic because the running firmware's threads may read the mask meanwhile.
    __atomic_store_n(&r.fw.data<std::uint32_t>("g_dbgMask"), fw::dbg::kFlow, __ATOMIC_RELAXED);
    EXPECT_EQ(0u, load(buffer.data(), 512));
    EXPECT_EQ(std::vector<std::uint8_t>(512, 0), buffer);
    EXPECT_NE(std::string::npos, debug.text().find("kzUserData never stored - just clear it.\n"));
    const auto data = pattern(512, 7);
    EXPECT_EQ(0u, store(data.data(), 512));
    EXPECT_EQ(fw::led::kOwned, r.led());
    // 512 is 0x0200, stored low byte first at the start of the user-data partition.
    EXPECT_EQ((std::vector<std::uint8_t>{0, 2, 0, 0}), r.flash(0x740000, 4));
    EXPECT_EQ(0u, load(buffer.data(), 512));
    EXPECT_EQ(data, buffer);
    EXPECT_EQ(0x8FFFu, load(buffer.data(), 256));         // the stored length differs
    // 0x10000 - 3 + 4 = 0x10001, one byte too many. The source holds only 512 bytes, so the
    // refusal has to come before the data is read.
    EXPECT_EQ(0x8FFFu, store(data.data(), 0x10000 - 3));  // with its length word it would leave the partition
}

}  // namespace
