/*
 * Checks the firmware's device manager, the register space through which reads and writes pass to
 * registered callbacks, together with the command file reader and the register lock. Callbacks
 * record what they see in shared lists, and tests compare these lists with the order they expect.
 * A write passes pre-write functions, which can drop it, then changes the storage, runs the
 * updates and at last carries out writes queued meanwhile. Later tests run this path from several
 * threads while callback slots change. Tests that write first mark the dispatcher as running.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "firmware/core/DeviceManager.h"
#include "firmware/core/GenTLCommands.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/TimerThread.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "platform/win32/DebugOutput.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

using fwtest::FirmwareCopy;
using fwtest::FirmwareRig;

// The device manager of one loaded copy, bound by name.
struct Dm {
    // Takes each signature from the header through decltype, so calls in the tests are checked
    // against the real declarations. Only a reference to the copy is kept, so the copy has to
    // outlive this object.
    explicit Dm(const FirmwareCopy& c)
        : copy(c),
          read(c.fn<decltype(DM_ReadMemory)>("DM_ReadMemory")),
          write(c.fn<decltype(DM_WriteMemory)>("DM_WriteMemory")),
          writeRegister(c.fn<decltype(DM_WriteRegister)>("DM_WriteRegister")),
          queue(c.fn<decltype(DM_QueueWriteRegisterCommand)>("DM_QueueWriteRegisterCommand")),
          segment(c.fn<decltype(DM_GetSegmentAddress)>("DM_GetSegmentAddress")),
          registerUpdate(c.fn<decltype(DM_RegisterUpdateFunction)>("DM_RegisterUpdateFunction")),
          registerPostUpdate(c.fn<decltype(DM_RegisterPostUpdateFunction)>("DM_RegisterPostUpdateFunction")),
          registerPreWrite(c.fn<decltype(DM_RegisterPreWriteFunction)>("DM_RegisterPreWriteFunction")),
          registerInitialize(c.fn<decltype(DM_RegisterInitializeFunction)>("DM_RegisterInitializeFunction")),
          unregisterUpdate(c.fn<decltype(DM_UnregisterUpdateFunction)>("DM_UnregisterUpdateFunction")),
          registerMapper(c.fn<decltype(DM_RegisterPropertyMapper)>("DM_RegisterPropertyMapper")),
          callInitialize(c.fn<decltype(DM_CallAllInitializeFunctions)>("DM_CallAllInitializeFunctions")),
          callPostInitialize(c.fn<decltype(DM_CallAllPostInitializeFunctions)>("DM_CallAllPostInitializeFunctions")),
          callUpdate(c.fn<decltype(DM_CallAllUpdateFunctions)>("DM_CallAllUpdateFunctions")),
          setMask(c.fn<decltype(dbgSetDebugMask)>("dbgSetDebugMask")) {}

    // The dispatcher runs and every start-up step is done, as after a create.
    void running(bool allDone = true) const { fwtest::markDispatcherRunning(copy, allDone); }
    // Reads the storage directly, without running updates, so looking at a register doesn't add
    // calls to those recorded. The address must be mapped, because the lookup returns null
    // elsewhere.
    std::uint32_t word(std::uint32_t address) const {
        std::uint32_t v = 0;
        std::memcpy(&v, segment(address), 4);
        return v;
    }
    std::uint32_t write32(std::uint32_t address, std::uint32_t value) const { return writeRegister(address, &value); }

    const FirmwareCopy& copy;
    decltype(DM_ReadMemory)* read;
    decltype(DM_WriteMemory)* write;
    decltype(DM_WriteRegister)* writeRegister;
    decltype(DM_QueueWriteRegisterCommand)* queue;
    decltype(DM_GetSegmentAddress)* segment;
    decltype(DM_RegisterUpdateFunction)* registerUpdate;
    decltype(DM_RegisterPostUpdateFunction)* registerPostUpdate;
    decltype(DM_RegisterPreWriteFunction)* registerPreWrite;
    decltype(DM_RegisterInitializeFunction)* registerInitialize;
    decltype(DM_UnregisterUpdateFunction)* unregisterUpdate;
    decltype(DM_RegisterPropertyMapper)* registerMapper;
    decltype(DM_CallAllInitializeFunctions)* callInitialize;
    decltype(DM_CallAllPostInitializeFunctions)* callPostInitialize;
    decltype(DM_CallAllUpdateFunctions)* callUpdate;
    decltype(dbgSetDebugMask)* setMask;
};

// What the test's managers saw, in order (the test thread's managers only run on the test thread here).
struct Call {
    std::string who;
    std::uint32_t reason;
    std::uint32_t address;
    std::uint32_t length;
    bool operator==(const Call&) const = default;
};
// Shared by the callbacks below because they are plain function pointers and can't capture a
// test's variables. It has no lock and is meant for tests on one thread; the concurrent test keeps
// its own record.
std::vector<Call> seen;
// Lets a test act from inside an update, in the middle of a write or read, for example to queue a
// write or fill a register.
std::function<void(std::uint32_t reason, std::uint32_t address)> duringUpdate;
const Dm* currentDm = nullptr;

// Records the call before running the hook, so whatever the hook sets off appears later in the
// list.
std::uint32_t updateA(std::uint32_t reason, std::uint32_t address, std::uint32_t length, DmUpdateContext*) {
    seen.push_back({"A", reason, address, length});
    if (duringUpdate) duringUpdate(reason, address);
    return 0;
}
std::uint32_t updateB(std::uint32_t reason, std::uint32_t address, std::uint32_t length, DmUpdateContext*) {
    seen.push_back({"B", reason, address, length});
    return 0;
}
std::uint32_t postA(std::uint32_t reason, std::uint32_t address, std::uint32_t length, DmUpdateContext*) {
    seen.push_back({"postA", reason, address, length});
    return 0;
}
// A result other than 0 drops the write. This kind of callback gets no reason, so 0 is recorded in
// its place.
std::uint32_t vetoAll(std::uint32_t address, const void*, std::uint32_t length) {
    seen.push_back({"veto", 0, address, length});
    return 1;
}
std::uint32_t initA() {
    seen.push_back({"initA", 0, 0, 0});
    return 0;
}
// Returns a value other than 0 so that a test can see how the results of several managers are
// combined.
std::uint32_t initB() {
    seen.push_back({"initB", 0, 0, 0});
    return 4;
}
std::uint32_t mapperPost(std::uint32_t address, std::uint32_t length, const void*) {
    seen.push_back({"mapperPost", 0, address, length});
    return 0;
}

struct EdgeCase {
    const char* name;
    std::function<void(const Dm&)> run;
};

class RegisterSpaceEdgeCase : public ::testing::TestWithParam<EdgeCase> {};

// Each case gets its own rig, so callbacks and register contents don't carry over. The globals do
// survive from case to case and are reset here; the hook is dropped afterwards because it may
// refer to locals of the case that has just ended.
TEST_P(RegisterSpaceEdgeCase, Holds) {
    FirmwareRig rig({.cameras = 0});
    Dm dm(rig.copy());
    seen.clear();
    duringUpdate = nullptr;
    currentDm = &dm;
    GetParam().run(dm);
    duringUpdate = nullptr;
    currentDm = nullptr;
}

const EdgeCase kEdgeCases[] = {
    {"AnAddressInTheGapBetweenSegmentsIsInvalid",
     [](const Dm& dm) {
         dm.setMask(fw::dbg::kFlow);
         win32::DebugOutputCapture debug;
         std::uint32_t v = 0;
         // The first segment starts at 0x1000000 and has 1376 bytes, so it ends at 0x1000560, well
         // before this address.
         EXPECT_EQ(0x8003u, dm.read(0x1005000, &v, 4));
         EXPECT_NE(std::string::npos, debug.text().find("Invalid address 0x01005000 (gap)\n"));
         EXPECT_EQ(0x8003u, dm.read(0xD0000000, &v, 4));  // beyond the last segment
         EXPECT_NE(std::string::npos, debug.text().find("Invalid address: 0xd0000000\n"));
         EXPECT_EQ(nullptr, dm.segment(0x1005000));
     }},
    {"APayloadWriteRecomputesThePayloadBeforeTheUpdatesRun",
     [](const Dm& dm) {
         dm.running();
         dm.setMask(fw::dbg::kInfo);
         win32::DebugOutputCapture debug;
         static win32::DebugOutputCapture* capture = nullptr;
         capture = &debug;
         ASSERT_EQ(0, dm.registerUpdate("A", &updateA));
         bool recomputedFirst = false;
         // Runs inside the update and looks at the output captured so far. If the message is
         // already there, the recomputation came before the update.
         duringUpdate = [&](std::uint32_t, std::uint32_t) {
             recomputedFirst = capture->text().find("payload size recomputed") != std::string::npos;
         };
         EXPECT_EQ(0u, dm.write32(0x1010020, 5));
         EXPECT_TRUE(recomputedFirst);
         EXPECT_EQ((std::vector<Call>{{"A", kDmReasonWrite, 0x1010020, 4}}), seen);
         // Cleared so that the message of the first write can't be mistaken for one caused by the
         // second.
         debug.clear();
         dm.write32(0x1060000, 5);  // no payload register
         EXPECT_EQ(std::string::npos, debug.text().find("payload size recomputed"));
     }},
    {"APreWriteVetoDropsTheWriteAndReportsSuccess",
     [](const Dm& dm) {
         dm.running();
         ASSERT_EQ(0, dm.registerUpdate("A", &updateA));
         ASSERT_EQ(0, dm.registerPreWrite("B", &vetoAll));
         // Starts with a value the call would not produce, so the 0 checked below must have been
         // stored by the call itself.
         std::uint32_t written = 99;
         const std::uint32_t value = 0x77;
         // The caller is told of success although nothing was stored; only the count of 0 shows
         // that the write was dropped. The update function isn't called either.
         EXPECT_EQ(0u, dm.write(0x1060010, &value, 4, &written));
         EXPECT_EQ(0u, dm.word(0x1060010));
         EXPECT_EQ(0u, written);
         EXPECT_EQ((std::vector<Call>{{"veto", 0, 0x1060010, 4}}), seen);
     }},
    {"FiveQueuedWritesRunFourInOrderAfterTheWriteAndLoseTheFifth",
     [](const Dm& dm) {
         dm.running();
         ASSERT_EQ(0, dm.registerUpdate("A", &updateA));
         // Queued writes run the updates too, so the hook must react to the first address only.
         // Otherwise each queued write would queue five more.
         duringUpdate = [&](std::uint32_t, std::uint32_t address) {
             if (address != 0x1060000)
                 return;
             // Queues values 11 to 15 for 0x1060004 to 0x1060014. The first four are kept, and the
             // fifth, 15 for 0x1060014, finds no place.
             for (std::uint32_t i = 1; i <= 5; ++i)
                 dm.queue(0x1060000 + 4 * i, 10 + i);
         };
         EXPECT_EQ(0u, dm.write32(0x1060000, 1));
         const std::vector<Call> expected{{"A", 1, 0x1060000, 4},
                                          {"A", 1, 0x1060004, 4},
                                          {"A", 1, 0x1060008, 4},
                                          {"A", 1, 0x106000C, 4},
                                          {"A", 1, 0x1060010, 4}};
         EXPECT_EQ(expected, seen);
         for (std::uint32_t i = 1; i <= 4; ++i)
             EXPECT_EQ(10 + i, dm.word(0x1060000 + 4 * i));
         EXPECT_EQ(0u, dm.word(0x1060014));
         // Drained: the ring starts over.
         seen.clear();
         // A further write queued after the drain must be carried out, which shows that the four
         // places are free again.
         duringUpdate = [&](std::uint32_t, std::uint32_t address) {
             if (address == 0x1060100)
                 dm.queue(0x1060104, 3);
         };
         dm.write32(0x1060100, 2);
         EXPECT_EQ(2u, seen.size());
         EXPECT_EQ(3u, dm.word(0x1060104));
     }},
    {"ASecondFunctionOfOneKindIsRefusedAndTheFirstKept",
     [](const Dm& dm) {
         dm.running();
         win32::DebugOutputCapture debug;
         EXPECT_EQ(0, dm.registerUpdate("A", &updateA));
         // Refused by name and kind, whichever function is passed: the next line offers the very
         // same function and gets the same answer.
         EXPECT_EQ(1, dm.registerUpdate("A", &updateB));
         EXPECT_EQ(1, dm.registerUpdate("A", &updateA));
         EXPECT_NE(std::string::npos, debug.text().find("'A' already has a 'Update' function registered\n"));
         dm.write32(0x1060000, 1);
         EXPECT_EQ((std::vector<Call>{{"A", 1, 0x1060000, 4}}), seen);
     }},
    {"UnregisteringAnUnknownNameLeavesEveryManagerIntact",
     [](const Dm& dm) {
         dm.running();
         ASSERT_EQ(0, dm.registerUpdate("A", &updateA));
         EXPECT_EQ(1, dm.unregisterUpdate("Nobody"));
         EXPECT_EQ(1, dm.unregisterUpdate("A "));  // names compare exactly
         dm.write32(0x1060000, 1);
         EXPECT_EQ(1u, seen.size());
         // Only the function is cleared. A write then reaches nobody, and the count of recorded
         // calls stays at 1.
         EXPECT_EQ(0, dm.unregisterUpdate("A"));
         EXPECT_EQ(1, dm.unregisterUpdate("A"));  // nothing left to clear
         dm.write32(0x1060000, 1);
         EXPECT_EQ(1u, seen.size());
         EXPECT_EQ(0, dm.registerUpdate("A", &updateB));  // the entry stays: the manager can come back
         dm.write32(0x1060000, 1);
         EXPECT_EQ("B", seen.back().who);
     }},
    {"AReadOfAVolatileSegmentRunsTheUpdatesBeforeTheCopy",
     [](const Dm& dm) {
         dm.running();
         ASSERT_EQ(0, dm.registerUpdate("A", &updateA));
         ASSERT_EQ(0, dm.registerPostUpdate("A", &postA));
         // Stores 42 in little-endian order while the read is still under way. The caller can only
         // get 42 if the update runs before the bytes are copied out.
         duringUpdate = [&](std::uint32_t reason, std::uint32_t address) {
             if (reason == kDmReasonRead) std::memcpy(dm.segment(address), "\x2A\0\0\0", 4);
         };
         std::uint32_t v = 0;
         EXPECT_EQ(0u, dm.read(0x1070100, &v, 4));
         EXPECT_EQ(42u, v);
         EXPECT_EQ((std::vector<Call>{{"A", 2, 0x1070100, 4}, {"postA", 2, 0x1070100, 4}}), seen);
         seen.clear();
         // Registers here are read without running any update, so a manager can't refresh such a
         // value at the moment it is read.
         EXPECT_EQ(0u, dm.read(0x1060000, &v, 4));  // not a volatile segment
         EXPECT_TRUE(seen.empty());
     }},
    {"UpdatesRunInRegistrationOrderOrItsReverse",
     [](const Dm& dm) {
         dm.running();
         ASSERT_EQ(0, dm.registerUpdate("A", &updateA));
         ASSERT_EQ(0, dm.registerUpdate("B", &updateB));
         ASSERT_EQ(0, dm.registerPostUpdate("A", &postA));
         // The first argument picks the direction: 0 follows registration and 1 goes backwards.
         // The other three arrive at the callbacks as reason, address and length. In both
         // directions the post-update comes after the updates.
         EXPECT_EQ(0u, dm.callUpdate(0, 0, 1, 0));
         EXPECT_EQ(0u, dm.callUpdate(1, 0, 0, 0));
         const std::vector<Call> expected{{"A", 0, 1, 0}, {"B", 0, 1, 0}, {"postA", 0, 1, 0},
                                          {"B", 0, 0, 0}, {"A", 0, 0, 0}, {"postA", 0, 0, 0}};
         EXPECT_EQ(expected, seen);
         ASSERT_EQ(0, dm.registerInitialize("A", &initA));
         ASSERT_EQ(0, dm.registerInitialize("B", &initB));
         seen.clear();
         // Called backwards, so B runs before A, and 4 | 0 gives 4. A result other than 0 doesn't
         // keep the next manager from being called.
         EXPECT_EQ(4u, dm.callInitialize(1));  // results are ORed
         EXPECT_EQ((std::vector<Call>{{"initB", 0, 0, 0}, {"initA", 0, 0, 0}}), seen);
     }},
    {"RunOrderErrorsAreCollectedAsBitsAndTheCallsStillRun",
     [](const Dm& dm) {
         // Leaves start-up steps open on purpose, which is what the calls below are meant to run
         // into.
         dm.running(false);
         dm.setMask(fw::dbg::kFlow);
         // A reference to the variable inside the loaded copy: setting it to 0 between the steps
         // makes each check see only the bits of its own call.
         auto& errors = dm.copy.data<std::uint32_t>("g_RunTimeErrorDetection");
         ASSERT_EQ(0, dm.registerUpdate("A", &updateA));
         win32::DebugOutputCapture debug;
         dm.write32(0x1060000, 1);
         // Three separate bits, 0x10, 0x20 and 0x40, from a single write. The write still reaches
         // the update function.
         EXPECT_EQ(0x70u, errors);
         EXPECT_EQ(1u, seen.size());
         EXPECT_NE(std::string::npos, debug.text().find("\tERROR: CallAllUpdates() before FPGA load finished!\n"));
         errors = 0;
         dm.callPostInitialize(0);  // before the FPGA load and before the initialisation
         // The order of the calls matters from here on. This one finds two steps undone and
         // reports two bits, 0x4 and 0x8; it also counts as the post-initialisation that the next
         // call then comes too late for.
         EXPECT_EQ(0xCu, errors);
         errors = 0;
         dm.callInitialize(0);  // before the FPGA load and after the post-initialisation
         EXPECT_EQ(0x3u, errors);
         errors = 0;
         // Set by hand, as no FPGA is loaded here. With the two calls above made as well, a write
         // finds no step open.
         dm.copy.data<std::uint8_t>("g_FpgaLoaded") = 1;
         dm.write32(0x1060000, 1);
         EXPECT_EQ(0u, errors);  // every step done now
     }},
    {"AnAccessAcrossASegmentEndIsInvalidAndCopiesNothing",
     [](const Dm& dm) {
         dm.running();
         ASSERT_EQ(0, dm.registerUpdate("A", &updateA));
         ASSERT_EQ(0, dm.registerMapper(nullptr, &mapperPost));
         // The segment at 0x1010000 has 320 bytes, so this is 0x101013C. Four bytes from here fit
         // exactly, and eight run four bytes past the end.
         const std::uint32_t last = 0x1010000 + 320 - 4;
         std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
         std::uint32_t written = 99;
         // The whole access is refused and not cut to what fits: the count is 0 and the last word
         // keeps its old value.
         EXPECT_EQ(0x8003u, dm.write(last, data, 8, &written));
         EXPECT_EQ(0u, written);
         EXPECT_EQ(0u, dm.word(last));
         EXPECT_EQ((std::vector<Call>{{"mapperPost", 0, last, 8}}), seen);  // the unmapped road, no updates
         std::uint8_t out[8] = {};
         EXPECT_EQ(0x8003u, dm.read(last, out, 8));
         EXPECT_EQ(0u, dm.write(last, data, 4, &written));  // the last word itself is fine
         EXPECT_EQ(4u, written);
         // That segment has 131071 bytes, an odd number, so offset 131070 is its last byte: two
         // bytes are too many and one is fine.
         EXPECT_EQ(0x8003u, dm.read(0xC0000000 + 131070, out, 2));
         EXPECT_EQ(0u, dm.read(0xC0000000 + 131070, out, 1));
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, RegisterSpaceEdgeCase, ::testing::ValuesIn(kEdgeCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Looks at the segment table and the lookup built on it, then at the calls that depend on them:
// custom functions, block transfers over several ranges, and the report of an unknown enumeration
// value.
TEST(RegisterSpace, SegmentsAreZeroedHostStorageAndCustomFunctionsNeedAMappedAddress) {
    FirmwareRig rig({.cameras = 0});
    const FirmwareCopy& fw = rig.copy();
    Dm dm(fw);
    auto* table = &fw.data<RegisterSegment>("g_segmentTable_kzOrbaQUILL");
    EXPECT_EQ(0x1000000u, table[0].address);
    EXPECT_EQ(1376u, table[0].size);
    EXPECT_EQ(0xC0000000u, table[27].address);
    EXPECT_EQ(131071u, table[27].size);
    // Adding 1 turns the comparison into "at most": a segment may end exactly where the next one
    // starts but not overlap it. This also proves the table to be sorted by address.
    for (int i = 1; i < 28; ++i) EXPECT_LT(table[i - 1].address + table[i - 1].size, table[i].address + 1) << i;
    auto lookup = fw.fn<decltype(DM_GetSegmentAddressAndIndex)>("DM_GetSegmentAddressAndIndex");
    std::int32_t index = 99;
    auto* p = static_cast<std::uint8_t*>(lookup(0x1070010, &index));
    // The lookup gives the table position along with the pointer: 0x1070010 is 0x10 bytes into
    // segment 7. For an address in a gap it returns null and sets the index to -1.
    EXPECT_EQ(7, index);
    EXPECT_EQ(static_cast<std::uint8_t*>(table[7].storage) + 0x10, p);
    EXPECT_EQ(nullptr, lookup(0x1005000, &index));
    EXPECT_EQ(-1, index);
    auto customRead = fw.fn<decltype(DM_RegisterCustomReadFunction)>("DM_RegisterCustomReadFunction");
    // A null function is accepted as long as the address is mapped; the address alone decides
    // between 0 and -1.
    EXPECT_EQ(0, customRead(0x1030000, nullptr));
    EXPECT_EQ(-1, customRead(0x1005000, nullptr));
    EXPECT_EQ(-1, fw.fn<decltype(DM_RegisterCustomWriteFunction)>("DM_RegisterCustomWriteFunction")(0x7, nullptr));

    auto blocks = fw.fn<decltype(SettingBlockRW)>("SettingBlockRW");
    // The ranges share one buffer without gaps: bytes 0 to 3 belong to the first and bytes 4 to 11
    // to the second, 12 in total.
    const RegisterRange list[] = {{0x1060000, 4}, {0x1070010, 8}};
    std::uint8_t in[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, out[12] = {};
    // A first argument of 2 writes the buffer to the registers, and 1 reads them back into it.
    EXPECT_EQ(0, blocks(2, list, 2, in));
    EXPECT_EQ(0, blocks(1, list, 2, out));
    EXPECT_EQ(0, std::memcmp(in, out, 12));
    // The first range is good and the second lies in a gap. One bad range is enough for the whole
    // call to return -1, in either direction.
    const RegisterRange bad[] = {{0x1060000, 4}, {0x1005000, 4}};
    win32::DebugOutputCapture debug;
    EXPECT_EQ(-1, blocks(1, bad, 2, out));
    EXPECT_EQ(-1, blocks(2, bad, 2, in));
    EXPECT_NE(std::string::npos, debug.text().find("Error * SettingBlockRW("));
    debug.clear();
    EXPECT_EQ(0, fw.fn<decltype(OnUnhandledEnumValue)>("OnUnhandledEnumValue")("PixelFormat", 0x10));
    EXPECT_NE(std::string::npos, debug.text().find("UNKNOWN or UNHANDLED 'PixelFormat' value: 0x00000010(16)\n"));
}

// ---- register command files ----

struct CommandFile {
    // One row of the table: the text to put in the file and the commands expected from it. An
    // unreadable line gives no error, so a row shows it by a shorter list.
    const char* name;
    std::string text;
    std::vector<GenTLCommand> commands;
};

class RegisterCommandFile : public ::testing::TestWithParam<CommandFile> {};

TEST_P(RegisterCommandFile, ReadsItsTable) {
    FirmwareRig rig({.cameras = 0});
    const auto path = rig.root() / "commands.txt";
    std::ofstream(path) << GetParam().text;
    const GenTLCommand* table = rig.copy().fn<decltype(GenTLCommands_Create)>("GenTLCommands_Create")(path.c_str());
    ASSERT_NE(nullptr, table);
    std::vector<GenTLCommand> got;
    // An entry of kind 0 marks the end of the table. The bound keeps the loop finite if there were
    // none.
    for (std::size_t i = 0; i <= kGenTLCommandCapacity && table[i].kind != 0; ++i) got.push_back(table[i]);
    // An ASSERT because the loop below uses one index for both lists.
    ASSERT_EQ(GetParam().commands.size(), got.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(GetParam().commands[i].kind, got[i].kind) << i;
        EXPECT_EQ(GetParam().commands[i].address, got[i].address) << i;
        EXPECT_EQ(GetParam().commands[i].value, got[i].value) << i;
    }
}

// Numbered write commands with the value twice the address: lines(3) is "w 0 0", "w 1 2" and "w 2
// 4". writes() builds the matching entries, where kind 2 is a write.
std::string lines(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "w " + std::to_string(i) + " " + std::to_string(i * 2) + "\n";
    return text;
}
std::vector<GenTLCommand> writes(int n) {
    std::vector<GenTLCommand> out;
    for (int i = 0; i < n; ++i) out.push_back({2, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i * 2)});
    return out;
}

// Reading stops at the first line that doesn't fit and keeps the commands before it. The limits
// are met from both sides: "w 0x00000001" has 12 characters, and with 7 spaces and 10 more
// characters makes 29, which is read, while 8 spaces make 30, which is not. 4294967296 has only 10
// characters and fails because it is 2 to the power of 32, one more than fits.
INSTANTIATE_TEST_SUITE_P(
    Table, RegisterCommandFile,
    ::testing::Values(
        CommandFile{"ReadsAndWrites", "r 0x1000\nw 0x01070030 4\nr 16\n", {{1, 0x1000, 0}, {2, 0x1070030, 4}, {1, 16, 0}}},
        CommandFile{"AnotherLetterEndsTheTable", "r 1\n# note\nr 2\n", {{1, 1, 0}}},
        CommandFile{"CarriageReturnsAndNoFinalNewline", "w 0xFFFFFFFF 4294967295\r\nr 7", {{2, 0xFFFFFFFF, 0xFFFFFFFF}, {1, 7, 0}}},
        CommandFile{"ALineOf29CharactersIsRead", "w 0x00000001" + std::string(7, ' ') + "0x00000002\n", {{2, 1, 2}}},
        CommandFile{"ALineOf30CharactersEndsTheTable", "r 1\nw 0x00000001" + std::string(8, ' ') + "0x00000002\nr 2\n",
                    {{1, 1, 0}}},
        CommandFile{"ANumberOf11CharactersEndsTheTable", "r 1\nr 12345678901\n", {{1, 1, 0}}},
        CommandFile{"NineHexDigitsEndTheTable", "r 0x123456789\n", {}},
        CommandFile{"ADecimalBeyond32BitsEndsTheTable", "r 4294967296\n", {}},
        CommandFile{"AWriteWithoutValueEndsTheTable", "w 5\nr 1\n", {}},
        CommandFile{"NotANumberEndsTheTable", "r 0xZZ\n", {}},
        CommandFile{"AtMost28Commands", lines(30), writes(28)},
        CommandFile{"AnEmptyFile", "", {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RegisterCommands, AFileThatCannotBeOpenedGivesNoTableAndEntriesPrintAsCommands) {
    FirmwareRig rig({.cameras = 0});
    const FirmwareCopy& fw = rig.copy();
    EXPECT_EQ(nullptr, fw.fn<decltype(GenTLCommands_Create)>("GenTLCommands_Create")("/nonexistent/commands.txt"));
    auto print = fw.fn<decltype(GenTLPrintCmd)>("GenTLPrintCmd");
    win32::DebugOutputCapture debug;
    // Kinds 1 and 2 print as R and W, and another kind prints as a question mark. Only the write
    // shows its value, in hex and in decimal.
    const GenTLCommand read{1, 0x1000, 0}, write{2, 0x1070030, 4}, other{7, 0x10, 0};
    print(&read);
    print(&write);
    print(&other);
    EXPECT_EQ("R: 0x1000\nW: 0x1070030 0x4=4\n?: 0x10\n", debug.text());
}

// ---- concurrency ----

constexpr int kWriters = 4;
// Has to stay below 65536, because the run number fills the low 16 bits of each value and the
// thread number sits above them.
constexpr int kWritesEach = 300;
constexpr std::uint32_t kTriggerBase = 0x1060100;  // thread t writes trigger + 8t, its follow-up lands at +4
// Works without a lock because the updates for a write, and for the writes it queued, run on the
// thread that made it.
thread_local std::vector<std::pair<std::uint32_t, std::uint32_t>> mine;  // (address, value) this thread's road saw
std::atomic<const Dm*> concurrentDm{nullptr};

// Answers a write to a trigger register by queueing the same value for the word after it. The
// second write comes through here as well and is recorded, but its offset is 4 modulo 8, so it
// queues nothing and the chain ends. Other addresses and reads are ignored.
std::uint32_t followUp(std::uint32_t reason, std::uint32_t address, std::uint32_t, DmUpdateContext*) {
    if (reason != kDmReasonWrite || address < kTriggerBase || address >= kTriggerBase + 8 * kWriters) return 0;
    const Dm* dm = concurrentDm.load();
    const std::uint32_t value = dm->word(address);
    mine.emplace_back(address, value);
    if ((address - kTriggerBase) % 8 == 0) dm->queue(address + 4, value);
    return 0;
}
// Does nothing on purpose: what counts is that its slot appears and disappears while others are
// being called.
std::uint32_t churn(std::uint32_t, std::uint32_t, std::uint32_t, DmUpdateContext*) { return 0; }

std::atomic<int> timerCalls{0};
void timerTick(void*, std::int32_t) { timerCalls.fetch_add(1); }

// Four threads write while a fifth keeps registering and removing an update and a timer callback.
// Each writer checks after each write that its own thread saw exactly two calls, the trigger and
// its follow-up, with the right value. A lost, doubled or foreign call makes the lists differ.
TEST(RegisterSpaceThreads, FollowUpWritesRunOnceAfterTheirOwnWriteWhileSlotsChange) {
    FirmwareRig rig({.cameras = 0});
    const FirmwareCopy& fw = rig.copy();
    Dm dm(fw);
    dm.running();
    concurrentDm = &dm;
    ASSERT_EQ(0, dm.registerUpdate("Follow", &followUp));
    fw.fn<decltype(TT_CreateTimerThread)>("TT_CreateTimerThread")();
    auto addTimer = fw.fn<decltype(TimerThreadAddCallback)>("TimerThreadAddCallback");
    auto removeTimer = fw.fn<decltype(TimerThreadRemoveCallback)>("TimerThreadRemoveCallback");
    std::atomic<bool> stop{false};
    // Slots set and cleared while the road and the timer thread call them.
    std::thread changer([&] {
        while (!stop.load()) {
            dm.registerUpdate("Churn", &churn);
            addTimer(nullptr, &timerTick);
            dm.unregisterUpdate("Churn");
            removeTimer(&timerTick);
        }
    });
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int t = 0; t < kWriters; ++t) {
        writers.emplace_back([&, t] {
            const std::uint32_t trigger = kTriggerBase + 8 * static_cast<std::uint32_t>(t);
            for (int i = 1; i <= kWritesEach; ++i) {
                mine.clear();
                // Unique for each thread and run: thread 2 in run 5 writes 0x20005, so a value
                // that comes from another thread or an earlier run is noticed.
                const auto value = static_cast<std::uint32_t>(t << 16 | i);
                dm.write32(trigger, value);
                const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected{{trigger, value},
                                                                                    {trigger + 4, value}};
                // Mismatches are only counted here and judged on the main thread after the joins.
                if (mine != expected) failures.fetch_add(1);
            }
        });
    }
    for (auto& w : writers) w.join();
    // Set once the writers are done, so slots keep changing for as long as they write. The timer
    // thread is deleted after the changer has ended, since the changer uses its add and remove
    // functions.
    stop = true;
    changer.join();
    fw.fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();
    concurrentDm = nullptr;
    EXPECT_EQ(0, failures.load());
    for (int t = 0; t < kWriters; ++t) {
        // The follow-up register of each thread must hold the value of its last run, for thread 1
        // this is 0x1012C.
        const auto last = static_cast<std::uint32_t>(t << 16 | kWritesEach);
        EXPECT_EQ(last, dm.word(kTriggerBase + 8 * t + 4));
    }
}

}  // namespace

namespace {

TEST(RegisterSpaceThreads, TheRegisterLockIsRecursiveAndHoldsOffOtherThreadsRoads) {
    FirmwareRig rig({.cameras = 0});
    const FirmwareCopy& fw = rig.copy();
    Dm dm(fw);
    auto lock = fw.fn<decltype(LockRegisterAccess)>("LockRegisterAccess");
    auto unlock = fw.fn<decltype(UnlockRegisterAccess)>("UnlockRegisterAccess");
    // Taken twice by the same thread, so it takes two unlocks before another thread can get in.
    lock();
    lock();
    EXPECT_EQ(0u, dm.write32(0x1060000, 1));  // the holder's own road re-enters
    std::atomic<bool> written{false};
    std::thread other([&] {
        dm.write32(0x1060000, 2);
        written = true;
    });
    // Gives the other thread time to reach the lock. If the lock didn't hold it off, the flag
    // would most likely be set by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(written.load());
    unlock();
    // One unlock is still owed, so the other thread has to be waiting even now.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(written.load());
    unlock();
    // Joined before the register is read, so the second write is complete and its 2 has replaced
    // the 1.
    other.join();
    EXPECT_EQ(2u, dm.word(0x1060000));
}

}  // namespace
