/*
 * Drives saving and loading of user sets from the registers down to the bytes of the simulated
 * flash. A request is two register writes, a selector and a save or load flag, and takes effect
 * only in the next update(), which returns 1, or 0 when the request is refused. Before the first
 * update() comes init(), which also picks the default set from the identity record in the boot
 * EEPROM. Results are checked in the registers, the flash partition, the flash log, the debug text
 * and the list of writes seen by a registered callback. The last test runs its own binary a second
 * time to carry a set between processes.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "firmware/core/DeviceManager.h"
#include "firmware/core/NonVolatileData.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/UserSets.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "firmware/core/tests/StartedCopy.h"
#include "platform/win32/DebugOutput.h"
#include "tests/e2e/FirmwareRig.h"

extern char** environ;

namespace {

using fwtest::FirmwareCopy;
using fwtest::FirmwareRig;
namespace sim = kz::sim;
using Writes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Global because the callback is a plain function without access to the test's locals; clear it
// before each stretch of writes to be compared.
Writes recorded;
std::uint32_t recordWrites(std::uint32_t reason, std::uint32_t address, std::uint32_t length,
                           DmUpdateContext*) {
    // Calls for other reasons are ignored, so the list holds writes alone, in the order they
    // arrive.
    if (reason == kDmReasonWrite)
        recorded.emplace_back(address, length);
    return 0;
}

constexpr std::uint32_t kLutBlock = 0x1090000;
constexpr std::uint32_t kPartition = 0x640000;
const char* const kSerial = "0123456789ABCDEF";

// Member order matters: fw refers into rig, so rig has to be declared before it, and both exist by
// the time the constructor body runs `before`.
struct SetRig {
    // `before` runs between the rig's making and the copy's start (files of an earlier process go in there).
    template <class Before>
    explicit SetRig(Before before) {
        before(*this);
        fwtest::startFileAccess(rig);
    }
    SetRig() : SetRig([](SetRig&) {}) {}
    UserSetRegisters* registers() {
        return static_cast<UserSetRegisters*>(
            fw.fn<decltype(DM_GetSegmentAddress)>("DM_GetSegmentAddress")(kUserSetRegisters));
    }
    std::int32_t init() { return fw.fn<decltype(InitUserSets)>("InitUserSets")(registers()); }
    std::int32_t update() { return fw.fn<decltype(UpdateUserSets)>("UpdateUserSets")(registers()); }
    // The call's status is dropped, so a read that fails without touching v shows up as 0.
    std::uint32_t word(std::uint32_t address) {
        std::uint32_t v = 0;
        fw.fn<decltype(DM_ReadMemory)>("DM_ReadMemory")(address, &v, 4);
        return v;
    }
    void setWord(std::uint32_t address, std::uint32_t value) {
        std::uint32_t written = 0;
        fw.fn<decltype(DM_WriteMemory)>("DM_WriteMemory")(address, &value, 4, &written);
    }
    // Nothing is saved or loaded here. The selector is set along with the flag because the
    // following update() reads both.
    void command(std::uint32_t set, bool save) {
        registers()->selector = set;
        (save ? registers()->save : registers()->load) = 1;
    }
    // Copies the bytes while holding the core's mutex, so the result stays valid after the lock is
    // gone. The range is not checked: at + n has to lie within the flash.
    std::vector<std::uint8_t> flash(std::uint32_t at, std::size_t n) {
        auto& core = rig.camera().flashCore();
        std::lock_guard lock(core.mutex());
        const std::uint8_t* p = core.flash().bytes() + at;
        return {p, p + n};
    }
    // Any kind other than "flash" yields the boot EEPROM's file.
    std::filesystem::path file(const char* kind) const {
        return std::string(kind) == "flash" ? rig.root() / "flash" / kSerial
                                            : rig.root() / "eeprom" / kSerial / "boot";
    }
    fwtest::ManualMachineTime manual;
    FirmwareRig rig;
    FirmwareCopy& fw = rig.copy();
};

// Copying through memcpy allows any alignment. The word is taken in host byte order, and at + 4
// must not pass the end of b.
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

TEST(UserSets, SavingOneSetWritesAllFourWithLengthAndCrc) {
    SetRig r;
    ASSERT_EQ(1, r.init());
    r.setWord(kLutBlock + 8, 0x12345678);
    // Emptied right before the save, so the counts below cover nothing that happened earlier.
    r.rig.camera().flashCore().clearFlashLog();
    r.command(3, true);
    EXPECT_EQ(1, r.update());
    // The finished request is taken back, so a further update() does not save again.
    EXPECT_EQ(kUserSetNone, r.registers()->save);
    const auto partition = r.flash(kPartition, 4 * kUserSetRecordSize);
    // Set 0 has no record in flash, so set n is record n - 1 and set 3 starts two records in.
    const std::size_t set3 = 2 * kUserSetRecordSize;
    EXPECT_EQ(90344u, u32(partition, set3));
    // A record is a length word, a CRC word and then the data. The CRC starts at byte 8 and so
    // covers neither header word.
    const auto crc = static_cast<std::uint32_t>(::crc32(0, partition.data() + set3 + 8, kUserSetDataLength));
    EXPECT_EQ(crc, u32(partition, set3 + 4));
    // The LUT block lies after the 24 blocks before it in the table.
    std::uint32_t lutAt = 0;
    for (std::uint32_t i = 0; i < 24; ++i)
        lutAt += r.fw.data<UserSetBlock[38]>("UserSetBlockTable")[i].length;
    // The first 8 skips the record's header, the second is the offset of the word written at
    // kLutBlock + 8.
    EXPECT_EQ(0x12345678u, u32(partition, set3 + 8 + lutAt + 8));
    // These indexes are sets 1, 2 and 4. They were never saved, so their length word still reads
    // as erased flash although their records are programmed too.
    for (std::size_t set : {0u, 1u, 3u})
        EXPECT_EQ(0xFFFFFFFFu, u32(partition, set * kUserSetRecordSize)) << set;
    const auto log = r.rig.camera().flashCore().flashLog();
    std::size_t erases = 0, programmed = 0;
    // Entries starting with "D8 " count as erases. Those starting with "02 " carry their byte
    // count after the '+', and these counts add up to all four records.
    for (const auto& e : log) {
        if (e.rfind("D8 ", 0) == 0)
            ++erases;
        if (e.rfind("02 ", 0) == 0)
            programmed += std::stoul(e.substr(e.find('+') + 1));
    }
    EXPECT_EQ(16u, erases);
    EXPECT_EQ(4u * kUserSetRecordSize, programmed);
}

TEST(UserSets, ALoadAppliesTheBlocksThroughTheWriteRoadInTableOrder) {
    SetRig r;
    ASSERT_EQ(1, r.init());
    r.setWord(kLutBlock, 0xCAFE);
    r.command(2, true);
    ASSERT_EQ(1, r.update());
    // Clears the live word, so that finding 0xCAFE later proves it came out of the stored set.
    r.setWord(kLutBlock, 0);
    // Registered after the save and the clearing write, which leaves the load as the source of
    // what is recorded.
    ASSERT_EQ(0, r.fw.fn<decltype(DM_RegisterUpdateFunction)>("DM_RegisterUpdateFunction")("Recorder",
                                                                                           recordWrites));
    recorded.clear();
    r.command(2, false);
    EXPECT_EQ(1, r.update());
    Writes expected;
    for (const UserSetBlock& b : r.fw.data<UserSetBlock[38]>("UserSetBlockTable"))
        expected.emplace_back(b.address, b.length);
    EXPECT_EQ(expected, recorded);
    EXPECT_EQ(0xCAFEu, r.word(kLutBlock));
    // Set 0 holds the registers of the start-up.
    recorded.clear();
    // Set 0 was taken before 0xCAFE was written, so the word returns to 0. This load also writes
    // every block of the table.
    r.command(0, false);
    EXPECT_EQ(1, r.update());
    EXPECT_EQ(0u, r.word(kLutBlock));
    EXPECT_EQ(38u, recorded.size());
}

TEST(UserSets, RefusalsAndTheErasedPartition) {
    SetRig r;
    win32::DebugOutputCapture debug;
    __atomic_store_n(&r.fw.data<std::uint32_t>("g_dbgMask"), fw::dbg::kFlow, __ATOMIC_RELAXED);
    ASSERT_EQ(1, r.init());
    // Set 3 was never saved, so its length word is 0xFFFFFFFF instead of 0x160e8, which is the
    // 90344 of the first test, and the load is refused.
    r.command(3, false);
    EXPECT_EQ(0, r.update());
    EXPECT_NE(std::string::npos,
              debug.text().find(
                  "WARNING: size mismatch in UserSet 3. Read length of 0xffffffff, should be 0x160e8"));
    r.command(0, true);
    EXPECT_EQ(0, r.update());
    EXPECT_NE(std::string::npos, debug.text().find("The default user setting cannot be overwritten."));
    // Valid numbers run from 0 to 4, so 5 is the first one past the end.
    EXPECT_EQ(0, r.fw.fn<decltype(UserSetLoadFromCache)>("UserSetLoadFromCache")(5));
    EXPECT_EQ(0, r.fw.fn<decltype(UserSetSaveToCache)>("UserSetSaveToCache")(5, 1));
    EXPECT_NE(std::string::npos, debug.text().find("Illegal UserSet number (5)."));
    EXPECT_EQ(1, r.update());  // nothing pending
    // A stored set whose CRC no longer matches its data.
    r.command(1, true);
    ASSERT_EQ(1, r.update());
    {
        auto& core = r.rig.camera().flashCore();
        std::lock_guard lock(core.mutex());
        // Set 1 is the first record, so byte 100 is byte 92 of its data. The length word stays
        // intact and the check gets as far as the CRC.
        core.flash().bytes()[kPartition + 100] ^= 0x01;
    }
    // Deinit and init stand between the flip and the load, so that the load meets the altered
    // flash and not what the save left in memory. Init still returns 1; the damage makes only the
    // load fail.
    r.fw.fn<decltype(DeInitUserSets)>("DeInitUserSets")();
    ASSERT_EQ(1, r.init());
    r.command(1, false);
    EXPECT_EQ(0, r.update());
    EXPECT_NE(std::string::npos, debug.text().find("WARNING: CRC mismatch in UserSet 1."));
}

TEST(UserSets, TheDefaultSetComesFromTheIdentityRecord) {
    struct Case {
        std::uint32_t boot, selected, stored;
    };
    for (const Case& c : {Case{5, 0, 0}, Case{0, 0, 0}, Case{4, 0, 0}}) {
        // A new rig for each case, so that no set has been saved and set 4 is as unusable as set
        // 5.
        SetRig r;
        NonVolatileData nv;
        // The whole record is read first and written back, so that bootSetting is the one field
        // that changes. This has to precede init(), which reads it.
        r.fw.fn<decltype(GetNonVolatileData)>("GetNonVolatileData")(&nv);
        nv.bootSetting = c.boot;
        ASSERT_EQ(0, r.fw.fn<decltype(WriteNonVolatileData)>("WriteNonVolatileData")(&nv));
        ASSERT_EQ(1, r.init());
        EXPECT_EQ(c.selected, r.registers()->selector) << c.boot;
        EXPECT_EQ(c.selected, r.registers()->defaultSet) << c.boot;
        // 5 is no set and 4 was never saved: both become 0, written back.
        const NonVolatileData* stored =
            reinterpret_cast<const NonVolatileData*>(r.rig.camera().i2c().bootEeprom().bytes());
        EXPECT_EQ(c.stored, stored->bootSetting) << c.boot;
    }
}

TEST(UserSets, ASetSavedInOneProcessIsLoadedInAnother) {
    // The child takes this branch. The variable names the directory for its files, and the return
    // at the end keeps it from starting a child of its own.
    if (const char* child = std::getenv("KZ_USERSET_CHILD")) {
        SetRig r;
        ASSERT_EQ(1, r.init());
        r.setWord(kLutBlock + 4, 0xBEEF);
        r.command(4, true);
        ASSERT_EQ(1, r.update());
        NonVolatileData nv;
        r.fw.fn<decltype(GetNonVolatileData)>("GetNonVolatileData")(&nv);
        nv.bootSetting = 4;
        ASSERT_EQ(0, r.fw.fn<decltype(WriteNonVolatileData)>("WriteNonVolatileData")(&nv));
        // copy_file throws if the target exists; like a failed assertion, that fails the child's
        // test and reaches the parent through the exit status.
        std::filesystem::copy_file(r.file("flash"), std::filesystem::path(child) / "flash");
        std::filesystem::copy_file(r.file("eeprom"), std::filesystem::path(child) / "eeprom");
        return;
    }
    // The process id keeps runs at the same time out of each other's directory.
    const auto keep =
        std::filesystem::temp_directory_path() / ("kzsim-usersets-" + std::to_string(::getpid()));
    std::filesystem::create_directories(keep);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.push_back("KZ_USERSET_CHILD=" + keep.string());
    // These pointers lead into the strings of env, so env must be complete before this loop and
    // stay unchanged until the spawn.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=UserSets.ASetSavedInOneProcessIsLoadedInAnother";
    // The link resolves to the running test binary. An array is used because argv needs writable
    // char pointers.
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(0, ::posix_spawn(&child, exe, nullptr, nullptr, argv, envp.data()));
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    // The exit code means something only if the child exited normally, so WIFEXITED is asked
    // first.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    {
        // The camera maps its files on first use: the earlier process's go in before the copy starts.
        SetRig r([&](SetRig& s) {
            std::filesystem::create_directories(s.file("eeprom").parent_path());
            std::filesystem::create_directories(s.file("flash").parent_path());
            std::filesystem::copy_file(keep / "flash", s.file("flash"));
            std::filesystem::copy_file(keep / "eeprom", s.file("eeprom"));
        });
        // Still 0 before init(), so the 0xBEEF below can come only from the files of the other
        // process.
        EXPECT_EQ(0u, r.word(kLutBlock + 4));
        ASSERT_EQ(1, r.init());  // the default set 4 is loaded
        EXPECT_EQ(4u, r.registers()->selector);
        EXPECT_EQ(0xBEEFu, r.word(kLutBlock + 4));
    }
    std::filesystem::remove_all(keep);
}

}  // namespace
