/*
 * Pins down how reads and writes on the device file turn into register accesses. Each test opens
 * the device through a QuillRig, issues a transfer, and compares the byte count with the access
 * log kept by the simulated camera. Tests that count accesses clear the log after opening, so that
 * only the transfer itself is counted. The last test looks at the DMA engine's read request size
 * after an open.
 */
#include <gtest/gtest.h>

#include "kernelmodules/win32/wdm/kzOrbaQUILL/tests/QuillRig.h"

namespace {

using namespace quilltest;
using sim::AccessWidth;

// One read: the length asked for, the bytes the driver should report, and the register accesses
// expected in order.
struct ReadCase {
    std::uint32_t length;
    std::uint32_t transferred;
    std::vector<AccessWidth> accesses;
};

class RegisterRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RegisterRead, CapsRoundsAndUsesTheWidestAccess) {
    QuillRig rig;
    auto file = rig.open();
    rig.camera->clearAccessLog();
    std::vector<std::uint8_t> buffer(GetParam().length + 8);
    // Starts at a value no case expects, so the 3-byte case proves that the driver really stores
    // 0.
    std::uint32_t read = 99;
    EXPECT_EQ(0u, file.readAt(buffer.data(), GetParam().length, 0x2000, &read));
    EXPECT_EQ(GetParam().transferred, read);
    const auto log = rig.camera->accessLog();
    // Short lists are compared access by access; for the 512-entry case the count is enough.
    if (GetParam().accesses.size() <= 4) {
        ASSERT_EQ(GetParam().accesses.size(), log.size());
        for (std::size_t i = 0; i < log.size(); ++i) {
            EXPECT_EQ(GetParam().accesses[i], log[i].width);
            EXPECT_FALSE(log[i].write);
        }
    } else {
        EXPECT_EQ(GetParam().accesses.size(), log.size());
    }
}

// 4100 is capped to 4096, which is 512 accesses of 8 bytes. 6 is rounded down to 4, and 3 to 0,
// which still succeeds but touches no register. 12 is split into 8 + 4.
INSTANTIATE_TEST_SUITE_P(
    Lengths, RegisterRead,
    ::testing::Values(ReadCase{4100, 4096, std::vector<AccessWidth>(512, AccessWidth::Bits64)},
                      ReadCase{6, 4, {AccessWidth::Bits32}}, ReadCase{3, 0, {}},
                      ReadCase{12, 12, {AccessWidth::Bits64, AccessWidth::Bits32}},
                      ReadCase{8, 8, {AccessWidth::Bits64}}),
    [](const auto& p) { return "Length" + std::to_string(p.param.length); });

TEST(RegisterAccess, ReadsBackWhatWasWrittenAtTheFileOffset) {
    QuillRig rig;
    auto file = rig.open();
    const std::uint32_t words[3] = {0xBADCAFFE, 0x01020304, 0xA5A5A5A5};
    std::uint32_t written = 0;
    ASSERT_EQ(0u, file.writeAt(words, sizeof words, 0x1000, &written));
    EXPECT_EQ(12u, written);
    std::uint32_t back[3] = {};
    std::uint32_t read = 0;
    ASSERT_EQ(0u, file.readAt(back, sizeof back, 0x1000, &read));
    EXPECT_EQ(0, std::memcmp(words, back, sizeof words));
    // The 12-byte read may use 64-bit accesses, so only the writes are checked for their width.
    for (const auto& a : rig.camera->accessLog()) {
        if (a.write) {
            EXPECT_EQ(AccessWidth::Bits32, a.width);
        }
    }
}

TEST(RegisterAccess, WriteIsCappedAt256Bytes) {
    QuillRig rig;
    auto file = rig.open();
    // 65 words are 260 bytes, one word over the limit; the 256 bytes that go through make 64
    // accesses of 32 bits.
    std::vector<std::uint32_t> words(65, 7);
    rig.camera->clearAccessLog();
    std::uint32_t written = 0;
    ASSERT_EQ(0u, file.writeAt(words.data(), 260, 0x3000, &written));
    EXPECT_EQ(256u, written);
    EXPECT_EQ(64u, rig.camera->accessLog().size());
}

TEST(RegisterAccess, RangesPastTheWindowFailWithoutAnyAccess) {
    QuillRig rig;
    const std::uint64_t length = rig.camera->registerWindowLength();
    auto file = rig.open();
    rig.camera->clearAccessLog();
    std::uint8_t buffer[16] = {};
    // The first range straddles the end of the window and the second begins right at it. The last
    // two wrap around: 2^64 - 4 plus 8 gives 4, so a check of offset + length alone would let them
    // pass.
    for (std::uint64_t offset : std::vector<std::uint64_t>{length - 4, length, ~0ull - 3, ~0ull}) {
        std::uint32_t read = 5;
        EXPECT_EQ(win32::error::genFailure, file.readAt(buffer, 8, offset, &read)) << offset;
        EXPECT_EQ(0u, read);
        std::uint32_t written = 5;
        EXPECT_EQ(win32::error::genFailure, file.writeAt(buffer, 8, offset, &written)) << offset;
        EXPECT_EQ(0u, written);
    }
    EXPECT_TRUE(rig.camera->accessLog().empty());
    // The last four bytes of the window remain readable, so the limit is exact.
    std::uint32_t read = 0;
    EXPECT_EQ(0u, file.readAt(buffer, 4, length - 4, &read));
    EXPECT_EQ(4u, read);
}

TEST(RegisterAccess, SlowAllOnesReadIsRepeatedOnce) {
    QuillRig rig;
    auto file = rig.open();
    ASSERT_EQ(0u, rig.writeRegister(file, 0x1010, 0x12345678));
    rig.camera->registers()->injectSlowAllOnesReads(0x1010, 1, 90000);  // 9 ms
    rig.camera->clearAccessLog();
    // The injected slow read returns all ones; the driver reads again and gets the stored value,
    // hence two accesses.
    EXPECT_EQ(0x12345678u, rig.readRegister(file, 0x1010));
    EXPECT_EQ(2u, rig.camera->accessLog().size());
    // All ones that came back quickly are the register's value.
    ASSERT_EQ(0u, rig.writeRegister(file, 0x1010, 0xFFFFFFFF));
    rig.camera->clearAccessLog();
    EXPECT_EQ(0xFFFFFFFFu, rig.readRegister(file, 0x1010));
    EXPECT_EQ(1u, rig.camera->accessLog().size());
}

TEST(RegisterAccess, OpenWritesTheCappedReadRequestSize) {
    // Bits 14 to 12 of the PCI Express device control value encode the request size as 128 << n
    // bytes, and the expected numbers fit units of 8 bytes. 0x2830 has n = 2: 512 bytes, 64 units.
    // 0x0000 gives 128 bytes, 16 units. 0x5830 gives 4096 bytes, 512 units, capped to 128.
    for (const auto& [control, expected] : std::vector<std::pair<std::uint16_t, std::uint32_t>>{
             {0x2830, 64}, {0x5830, 128}, {0x0000, 16}}) {
        sim::QuillCameraConfig config;
        config.deviceControl = control;
        QuillRig rig(config);
        auto file = rig.open();
        EXPECT_EQ(expected, rig.camera->dma().dump().maxReadRequest) << std::hex << control;
    }
}

}  // namespace
