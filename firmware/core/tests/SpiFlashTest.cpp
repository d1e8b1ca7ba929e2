/*
 * Tests the FLASH driver of a firmware copy against a simulated chip whose log lists the commands
 * it received. FlashRig opens the driver but leaves the identification to init, so a test can
 * change the chip's id in between. In the log 06 comes before each program (02) or erase (D8), and
 * 05 is a status poll after it; 03 is a read. The chip's state is shared with the simulated core,
 * so tests take the core's mutex to change it or to look at its bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "firmware/core/FpgaCore.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/SpiFlash.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "platform/win32/DebugOutput.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

using fwtest::FirmwareCopy;
using fwtest::FirmwareRig;
namespace sim = kz::sim;
using Strings = std::vector<std::string>;

// The driver object is filled by open and must be initialised before it is used for transfers. The
// rig member comes first because fw refers into it.
struct FlashRig {
    FlashRig() {
        EXPECT_EQ(0, rig.open());
        fw.fn<decltype(alt_sys_init)>("alt_sys_init")();
        EXPECT_EQ(0, fw.fn<decltype(SPI_FLASH_BYTE_WISE_Open)>("SPI_FLASH_BYTE_WISE_Open")(&driver));
    }
    // Drops the commands of the identification from the log, so tests count from an empty one. The
    // status is passed on, as one test expects a failure.
    std::int32_t init() {
        const std::int32_t status = fw.fn<decltype(SPI_FLASH_Init)>("SPI_FLASH_Init")(&driver);
        core().clearFlashLog();
        return status;
    }
    sim::SpiByteWiseCore& core() { return rig.camera().flashCore(); }
    // Copies straight from the simulated chip, so what was written can be checked without relying
    // on the driver's own read. The braces build the vector from the two pointers as a range.
    std::vector<std::uint8_t> flashBytes(std::uint32_t at, std::size_t n) {
        std::lock_guard lock(core().mutex());
        const std::uint8_t* p = core().flash().bytes() + at;
        return {p, p + n};
    }
    FirmwareRig rig;
    FirmwareCopy& fw = rig.copy();
    SpiFlashDriver driver{};
};

// The id read from the chip picks an entry of the copy's table, and an id without a match fails
// and leaves the selection null. The manufacturer comes from the chip: 0x55 is kept even though
// the entry is found by the other bytes.
TEST(SpiFlash, IdentificationTable) {
    struct Case {
        std::array<std::uint8_t, 6> id;
        std::int32_t status;
        const char* name;
        std::uint8_t manufacturer;
        std::uint32_t sector, size;
    };
    const Case cases[] = {
        {{0x20, 0xBA, 0x18, 0x10, 0x40, 0x00}, 0, "MT25Q128_V30", 0x20, 0x10000, 16u << 20},
        {{0x20, 0xBA, 0x19, 0x10, 0x00, 0x00}, 0, "N25Q256_V30", 0x20, 0x10000, 32u << 20},
        {{0xEF, 0x40, 0x20, 0x00, 0x00, 0x00}, 0, "W25Q512JVSIQ", 0xEF, 0x10000, 64u << 20},
        {{0x01, 0x02, 0x21, 0x00, 0x00, 0x00}, 0, "Generic_128MB", 0x01, 0x10000, 128u << 20},
        {{0x55, 0x20, 0x18, 0x00, 0x00, 0x00}, 0, "M25P128VME6", 0x55, 0x40000, 16u << 20},
        {{0x20, 0xBA, 0x17, 0x10, 0x40, 0x00}, 0x8FFF, nullptr, 0, 0, 0},
    };
    for (const Case& c : cases) {
        FlashRig r;  // a fresh copy: a selected entry keeps the manufacturer it read
        {
            std::lock_guard lock(r.core().mutex());
            r.core().flash().id = c.id;
        }
        win32::DebugOutputCapture debug;
        // Turns on the flow messages before init, since the one naming the chosen entry is written
        // there.
        __atomic_store_n(&r.fw.data<std::uint32_t>("g_dbgMask"), fw::dbg::kFlow, __ATOMIC_RELAXED);
        ASSERT_EQ(c.status, r.init()) << c.name;
        const std::string messages = debug.text();
        auto* selected = r.fw.data<FlashDevInfo*>("g_pFlashDevInfo");
        std::uint32_t sizes[2] = {};
        // The row without a name is the refused id. Nothing is selected, so there are no sizes to
        // ask for.
        if (!c.name) {
            EXPECT_EQ(nullptr, selected);
            continue;
        }
        ASSERT_NE(nullptr, selected);
        EXPECT_STREQ(c.name, selected->name);
        EXPECT_EQ(c.manufacturer, selected->manufacturer);
        EXPECT_EQ(0, r.fw.fn<decltype(SPI_FLASH_GetSizeInfo)>("SPI_FLASH_GetSizeInfo")(&r.driver, sizes));
        EXPECT_EQ(c.sector, sizes[0]) << c.name;
        EXPECT_EQ(c.size, sizes[1]) << c.name;
        // The difference of the two pointers is the entry's index, which works because the
        // selection points into the table itself and not at a copy.
        EXPECT_NE(std::string::npos,
                  messages.find(std::string("use flash ") +
                                std::to_string(selected - &r.fw.data<FlashDevInfo>("g_FlashDevInfo")) + "=" +
                                c.name));
    }
}

// A driver object with empty slots is refused with -1, and so is a null driver or a null result
// array.
TEST(SpiFlash, InitLeavesTheClockRegisterAtZeroAndTheGenericSlotsRefuseWhenEmpty) {
    FlashRig r;
    ASSERT_EQ(0, r.init());
    EXPECT_EQ(0u, r.core().clockSetting());
    SpiFlashDriver empty{};
    std::uint32_t sizes[2];
    EXPECT_EQ(-1, r.fw.fn<decltype(SPI_FLASH_Init)>("SPI_FLASH_Init")(&empty));
    EXPECT_EQ(-1, r.fw.fn<decltype(SPI_FLASH_Erase)>("SPI_FLASH_Erase")(&empty, 0, 1));
    EXPECT_EQ(-1, r.fw.fn<decltype(SPI_FLASH_GetSizeInfo)>("SPI_FLASH_GetSizeInfo")(&r.driver, nullptr));
    EXPECT_EQ(-1, r.fw.fn<decltype(SPI_FLASH_GetSizeInfo)>("SPI_FLASH_GetSizeInfo")(nullptr, sizes));
    EXPECT_EQ(0, r.fw.fn<decltype(SPI_FLASH_UnInit)>("SPI_FLASH_UnInit")(&r.driver));
}

// A program command can't cross a 256-byte page. From 0x1F0 there are 16 bytes up to 0x200, then a
// full page, then 28, together 300. A read has no such limit and goes out as one command.
TEST(SpiFlash, PageProgramsSplitAtPageBoundariesAndReadBack) {
    FlashRig r;
    ASSERT_EQ(0, r.init());
    auto write = r.fw.fn<decltype(SPI_FLASH_Write)>("SPI_FLASH_Write");
    auto read = r.fw.fn<decltype(SPI_FLASH_Read)>("SPI_FLASH_Read");
    std::vector<std::uint8_t> data(300);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    EXPECT_EQ(0, write(&r.driver, data.data(), 300, 0x1F0));
    EXPECT_EQ((Strings{"06", "02 0001F0+16", "05", "06", "02 000200+256", "05", "06", "02 000300+28", "05"}),
              r.core().flashLog());
    EXPECT_EQ(data, r.flashBytes(0x1F0, 300));
    std::vector<std::uint8_t> back(300);
    const std::uint32_t length = 300;
    r.core().clearFlashLog();
    EXPECT_EQ(0, read(&r.driver, 0x1F0, back.data(), &length));
    EXPECT_EQ((Strings{"03 0001F0+300"}), r.core().flashLog());
    EXPECT_EQ(data, back);
    // A length of 0 succeeds and a null buffer is refused, both without a command: the log still
    // holds the one read from before.
    const std::uint32_t none = 0;
    EXPECT_EQ(0, read(&r.driver, 0, back.data(), &none));
    EXPECT_EQ(0x8002, read(&r.driver, 0, nullptr, &length));
    EXPECT_EQ(1u, r.core().flashLog().size());
}

TEST(SpiFlash, EraseCoversTheSectorsOfTheRange) {
    struct Case {
        std::int32_t address, length;
        Strings log;
    };
    // The start is rounded down to its 0x10000 sector, so 0x12345 erases 0x10000. A length of
    // 0x10001 from 0x20000 ends at 0x30000 and takes in a second sector. The last row ends exactly
    // at 16 MiB and is still allowed.
    const Case cases[] = {
        {0x12345, 0, {}},
        {0x12345, 1, {"06", "D8 010000", "05"}},
        {0x20000, 0x10001, {"06", "D8 020000", "05", "06", "D8 030000", "05"}},
        {0xFF0000, 0x10000, {"06", "D8 FF0000", "05"}},
    };
    FlashRig r;
    ASSERT_EQ(0, r.init());
    auto erase = r.fw.fn<decltype(SPI_FLASH_Erase)>("SPI_FLASH_Erase");
    for (const Case& c : cases) {
        r.core().clearFlashLog();
        EXPECT_EQ(0, erase(&r.driver, c.address, c.length)) << c.address;
        EXPECT_EQ(c.log, r.core().flashLog()) << c.address;
    }
    const std::uint8_t zeros[4] = {};
    // The four zeros lie across a sector boundary. Erasing at 0x1FFFF resets the two bytes below
    // 0x20000 to 0xFF and must leave the two above.
    ASSERT_EQ(0, r.fw.fn<decltype(SPI_FLASH_Write)>("SPI_FLASH_Write")(&r.driver, zeros, 4, 0x1FFFE));
    ASSERT_EQ(0, erase(&r.driver, 0x1FFFF, 1));
    EXPECT_EQ((std::vector<std::uint8_t>{0xFF, 0xFF, 0, 0}), r.flashBytes(0x1FFFE, 4));
}

// A range may end at 0x1000000 but not beyond it. 0xFFFFF8 + 16 is 8 bytes too far, and the whole
// transfer is refused without sending the part that would fit. The same 16 bytes from 0xFFFFF0 end
// on the limit and are read.
TEST(SpiFlash, TransfersReachingSixteenMiBAreRefusedUnsent) {
    FlashRig r;
    ASSERT_EQ(0, r.init());
    std::vector<std::uint8_t> buffer(16);
    const std::uint32_t length = 16;
    EXPECT_EQ(0x8002, r.fw.fn<decltype(SPI_FLASH_Read)>("SPI_FLASH_Read")(&r.driver, 0xFFFFF8, buffer.data(),
                                                                          &length));
    EXPECT_EQ(0x8002,
              r.fw.fn<decltype(SPI_FLASH_Write)>("SPI_FLASH_Write")(&r.driver, buffer.data(), 16, 0xFFFFF8));
    EXPECT_EQ(0x8002,
              r.fw.fn<decltype(SPI_FLASH_Write)>("SPI_FLASH_Write")(&r.driver, buffer.data(), 1, 0x1000000));
    EXPECT_EQ(0x8002, r.fw.fn<decltype(SPI_FLASH_Erase)>("SPI_FLASH_Erase")(&r.driver, 0xFF0000, 0x10001));
    EXPECT_EQ(0x8002, r.fw.fn<decltype(SPI_FLASH_Erase)>("SPI_FLASH_Erase")(&r.driver, 0x1000000, 1));
    EXPECT_TRUE(r.core().flashLog().empty());
    EXPECT_EQ(
        0, r.fw.fn<decltype(SPI_FLASH_Read)>("SPI_FLASH_Read")(&r.driver, 0xFFFFF0, buffer.data(), &length));
}

TEST(SpiFlash, BusyPollsAreWaitedForAndAStuckBusyEndsAfterAThousand) {
    fwtest::ManualMachineTime manual;
    FlashRig r;
    ASSERT_EQ(0, r.init());
    auto erase = r.fw.fn<decltype(SPI_FLASH_Erase)>("SPI_FLASH_Erase");
    {
        std::lock_guard lock(r.core().mutex());
        // Three busy answers and then a ready one make four polls in the log.
        r.core().flash().busyPolls = 3;
    }
    EXPECT_EQ(0, erase(&r.driver, 0, 1));
    EXPECT_EQ((Strings{"06", "D8 000000", "05", "05", "05", "05"}), r.core().flashLog());
    {
        std::lock_guard lock(r.core().mutex());
        r.core().flash().busyForever = true;
    }
    r.core().clearFlashLog();
    const std::int64_t before = sim::machineNowNs();
    const std::uint8_t byte = 0;
    EXPECT_EQ(0x8FFF, r.fw.fn<decltype(SPI_FLASH_Write)>("SPI_FLASH_Write")(&r.driver, &byte, 1, 0));
    const Strings log = r.core().flashLog();
    // The thousand polls follow one 06 and one program command, which gives 1002 entries. Between
    // them lie 999 waits of 1 ms, passed in manual time.
    EXPECT_EQ(1000, std::count(log.begin(), log.end(), "05"));
    EXPECT_EQ(1002u, log.size());
    EXPECT_GE(sim::machineNowNs() - before, 999 * 1000000ll);
}

}  // namespace
