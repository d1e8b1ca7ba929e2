/*
 * Checks how writing one register makes the property mapper change others, and in which order the
 * changes are announced. SetUp registers the mapper and then recorder, which snapshots the
 * affected registers at each update it is told of. A test prepares state with poke, writes through
 * DM_WriteRegister and compares the seen list, so a wrong intermediate state fails even if the
 * final values are right. The segment pointer and the list are globals because recorder is a plain
 * function.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "firmware/core/DeviceManager.h"
#include "firmware/core/PropertyMapper.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

using fwtest::FirmwareCopy;
using fwtest::FirmwareRig;

constexpr std::uint32_t kSerialEnable = 0x107002C, kSerialMode = 0x1070030;
constexpr std::uint32_t kFeatureMode = 0x10201C8, kCompression = 0x1010114;
constexpr std::uint32_t kTriggerMode = 0x102006C;  // + 4 * selector
// The selector picks a 4-byte word: FrameBurstStart's mode lies at 0x102006C + 4 * 13 = 0x10200A0.
constexpr std::uint32_t kFrameStart = 0, kFrameBurstStart = 13;
constexpr std::uint32_t kTimerDelay = 0x10E0138;
constexpr std::uint32_t kStreaming = 0x10000C0;
constexpr std::uint32_t kSavedCompression = 0x1000108;

// Belongs to the current test's copy and is set again in SetUp; word, poke and recorder cannot be
// used before that.
decltype(DM_GetSegmentAddress)* segmentOf = nullptr;
std::uint32_t word(std::uint32_t address) {
    std::uint32_t v = 0;
    std::memcpy(&v, segmentOf(address), 4);
    return v;
}
// Writes straight into the segment, past DM_WriteRegister, so no rule runs and recorder sees
// nothing.
void poke(std::uint32_t address, std::uint32_t v) { std::memcpy(segmentOf(address), &v, 4); }

// What the recording manager saw at each of its updates: the range and the registers the rules touch.
struct Seen {
    std::uint32_t address, length;
    std::uint32_t enable, mode, compression, frameStart, frameBurstStart, delay1;
    bool operator==(const Seen&) const = default;
};
std::vector<Seen> seen;

std::uint32_t recorder(std::uint32_t, std::uint32_t address, std::uint32_t length, DmUpdateContext*) {
    // Reads the registers at the moment of the update, which is what makes short-lived values such
    // as a delay of 0 visible.
    seen.push_back({address, length, word(kSerialEnable), word(kSerialMode), word(kCompression),
                    word(kTriggerMode + 4 * kFrameStart), word(kTriggerMode + 4 * kFrameBurstStart),
                    word(kTimerDelay + 4)});
    return 0;
}

class PropertyMapper : public ::testing::Test {
protected:
    void SetUp() override {
        segmentOf = fw.fn<decltype(DM_GetSegmentAddress)>("DM_GetSegmentAddress");
        fwtest::markDispatcherRunning(fw);
        ASSERT_EQ(0, fw.fn<decltype(PM_RegisterPropertyMapper)>("PM_RegisterPropertyMapper")());
        ASSERT_EQ(0, fw.fn<decltype(DM_RegisterUpdateFunction)>("DM_RegisterUpdateFunction")("Recorder", &recorder));
        // The list is global and would otherwise still hold the previous test's updates.
        seen.clear();
    }
    std::uint32_t write(std::uint32_t address, std::uint32_t value) {
        return fw.fn<decltype(DM_WriteRegister)>("DM_WriteRegister")(address, &value);
    }

    FirmwareRig rig{{.cameras = 0}};
    const FirmwareCopy& fw = rig.copy();
};

TEST_F(PropertyMapper, TheSerialInterfaceClosesWhileItsModeChanges) {
    poke(kSerialEnable, 1);
    EXPECT_EQ(0u, write(kSerialMode, 2));
    // One write gives three updates: enable drops to 0 while the mode is still 0, the mode becomes
    // 2, then enable returns to 1.
    const std::vector<Seen> expected{{kSerialEnable, 4, 0, 0, 0, 0, 0, 0},
                                     {kSerialMode, 4, 0, 2, 0, 0, 0, 0},
                                     {kSerialEnable, 4, 1, 2, 0, 0, 0, 0}};
    EXPECT_EQ(expected, seen);
    seen.clear();
    poke(kSerialEnable, 0);
    write(kSerialMode, 3);  // closed already: nothing to reopen
    EXPECT_EQ((std::vector<Seen>{{kSerialMode, 4, 0, 3, 0, 0, 0, 0}}), seen);
}

TEST_F(PropertyMapper, JpegWithRawForcesJpegAndRestoresThePreviousCompression) {
    write(kFeatureMode, 2);
    ASSERT_EQ(2u, seen.size());
    // The update covers the block of 320 bytes from 0x1010000 up to 0x1010140, which contains
    // kCompression at 0x1010114.
    EXPECT_EQ((Seen{0x1010000, 320, 0, 0, 1, 0, 0, 0}), seen[0]);  // compression on before the mode is stored
    EXPECT_EQ(kFeatureMode, seen[1].address);
    EXPECT_EQ(1u, word(kCompression));
    EXPECT_EQ(0u, word(kSavedCompression));
    seen.clear();
    write(kFeatureMode, 0);
    EXPECT_EQ(0u, word(kCompression));
    ASSERT_EQ(2u, seen.size());
    // Leaving the mode runs the other way round: the mode is stored first, then compression goes
    // back to the saved 0.
    EXPECT_EQ(kFeatureMode, seen[0].address);
    EXPECT_EQ((Seen{0x1010000, 320, 0, 0, 0, 0, 0, 0}), seen[1]);
    // Compression itself: switching it on and off again runs the format updates around the write.
    seen.clear();
    write(kCompression, 1);
    write(kCompression, 0);
    // Switching on announces the block before the write, switching off announces it after the
    // write.
    const std::vector<std::uint32_t> ranges{0x1010000, kCompression, kCompression, 0x1010000};
    std::vector<std::uint32_t> got;
    for (const Seen& s : seen) got.push_back(s.address);
    EXPECT_EQ(ranges, got);
}

TEST_F(PropertyMapper, FrameBurstStartOnSwitchesFrameStartOff) {
    poke(kTriggerMode + 4 * kFrameStart, 1);
    write(kTriggerMode + 4 * kFrameBurstStart, 1);
    EXPECT_EQ(0u, word(kTriggerMode + 4 * kFrameStart));
    EXPECT_EQ(1u, word(kTriggerMode + 4 * kFrameBurstStart));
    write(kTriggerMode + 4 * kFrameStart, 1);
    EXPECT_EQ(1u, word(kTriggerMode + 4 * kFrameStart));
    EXPECT_EQ(0u, word(kTriggerMode + 4 * kFrameBurstStart));
    write(kTriggerMode + 4 * kFrameStart, 1);  // On again while On: nothing changes
    EXPECT_EQ(1u, word(kTriggerMode + 4 * kFrameStart));
}

TEST_F(PropertyMapper, ATimersDelayIsRemovedBeforeTheNewOneApplies) {
    poke(kTimerDelay + 4, 300);
    write(kTimerDelay + 4, 500);
    ASSERT_EQ(2u, seen.size());
    // The 336-byte block from 0x10E0000 contains this delay at 0x10E013C. The old 300 is already 0
    // here, and 500 appears only with the second update.
    EXPECT_EQ((Seen{0x10E0000, 336, 0, 0, 0, 0, 0, 0}), seen[0]);
    EXPECT_EQ((Seen{kTimerDelay + 4, 4, 0, 0, 0, 0, 0, 500}), seen[1]);
}

TEST_F(PropertyMapper, DuringARegisterStreamingBatchOnlyTheSerialRuleHolds) {
    poke(kStreaming, 1);
    poke(kTriggerMode + 4 * kFrameStart, 1);
    poke(kTimerDelay + 4, 300);
    write(kFeatureMode, 2);
    EXPECT_EQ(0u, word(kCompression));
    write(kTriggerMode + 4 * kFrameBurstStart, 1);
    // Outside a batch the burst write would have switched this off, as in the test above.
    EXPECT_EQ(1u, word(kTriggerMode + 4 * kFrameStart));
    write(kTimerDelay + 4, 500);
    ASSERT_EQ(3u, seen.size());  // only the writes themselves
    EXPECT_EQ(500u, seen[2].delay1);  // stored directly, never set to 0 first
    seen.clear();
    poke(kSerialEnable, 1);
    write(kSerialMode, 2);
    // The trailing 1, 1 and 500 are the trigger modes and the delay left by the steps above.
    const std::vector<Seen> expected{{kSerialEnable, 4, 0, 0, 0, 1, 1, 500},
                                     {kSerialMode, 4, 0, 2, 0, 1, 1, 500},
                                     {kSerialEnable, 4, 1, 2, 0, 1, 1, 500}};
    EXPECT_EQ(expected, seen);
}

}  // namespace
