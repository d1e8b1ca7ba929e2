// The IMX register road seen from the simulated sensor's decoded log.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "firmware/core/I2cDevices.h"
#include "firmware/core/IoTriggers.h"
#include "firmware/sensors/ImxRegisterAccess.h"
#include "firmware/sensors/tests/SensorTestSupport.h"
#include "platform/win32/DebugOutput.h"

namespace {

using kz::sim::ImxSensor;

// Each helper looks up a firmware function by name and forwards to it, so the tests read as calls
// on the register road. What reached the sensor is then judged by lines(), not by the return value
// alone.
class ImxRegisterAccessTest : public sensortest::CreatedCamera {
protected:
    void SetUp() override {
        CreatedCamera::SetUp();
        // Creating the camera may itself access the sensor, so the log starts empty for each test.
        sensor().clearLog();
    }
    ImxSensor& sensor() { return rig.camera().imxSensor(); }
    std::int32_t init(std::uint32_t type) { return fn<decltype(IMXInitRegisterAccess)>("IMXInitRegisterAccess")(type); }
    std::uint32_t write(std::uint32_t desc, std::uint32_t value) {
        return fn<decltype(IMXRegisterWrite)>("IMXRegisterWrite")(desc, value);
    }
    std::uint32_t read(std::uint32_t desc, std::uint32_t* out) {
        return fn<decltype(IMXRegisterRead)>("IMXRegisterRead")(desc, out);
    }
    std::uint32_t uncached(std::uint32_t desc, std::uint32_t value) {
        return fn<decltype(IMXRegisterReadModifyWriteUncached)>("IMXRegisterReadModifyWriteUncached")(desc, value);
    }
    std::uint32_t cached(std::uint32_t desc, std::uint32_t value, std::uint32_t* shadow, std::uint32_t mode) {
        return fn<decltype(IMXRegisterReadModifyWriteCached)>("IMXRegisterReadModifyWriteCached")(desc, value,
                                                                                                   shadow, mode);
    }
    // The depth chooses which of the three tables continues the common one at its marker. A null
    // pointer stands for a depth without a table.
    void loop(const ImxInitEntry* common, const ImxInitEntry* t8, const ImxInitEntry* t10,
              const ImxInitEntry* t12, std::uint32_t depth) {
        fn<decltype(IMXRegisterInitializationLoop)>("IMXRegisterInitializationLoop")(common, t8, t10, t12, depth);
    }
    // Taking the lines also empties the log, so each call returns only the accesses since the
    // previous one. Calling it twice for one step would give an empty second result.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const ImxSensor::Access& a : sensor().log())
            out.push_back(ImxSensor::format(a));
        sensor().clearLog();
        return out;
    }
    using Lines = std::vector<std::string>;
};

TEST_F(ImxRegisterAccessTest, ChipFramesConfigureTheCoreAndWriteWholeBytes) {
    ASSERT_EQ(0, init(kImxAccessChip));
    EXPECT_EQ(30u << 16 | 30u, rig.camera().sensorSpi().timing());
    // A field is shifted to its place, padded to whole bytes and sent low byte first. Offset 4
    // with 12 bits fills 16 bits, so 0xABC becomes 0xABC0 and goes out as C0 AB; 20 bits at offset
    // 0 take three bytes.
    struct Case {
        std::uint32_t desc, value;
        Lines expected;
    } cases[] = {
        {imxDesc(0x0217, 0, 20), 0x12345, {"W 02:17 = 45 23 01"}},
        {imxDesc(0x02C2, 4, 12), 0xABC, {"W 02:C2 = C0 AB"}},
        {imxDesc(0x0200, 0, 1), 3, {"W 02:00 = 01"}},  // masked to the field
        {imxDesc(0x0305, 3, 1), 1, {"W 03:05 = 08"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(0u, write(c.desc, c.value));
        EXPECT_EQ(c.expected, lines()) << std::hex << c.desc;
    }
}

TEST_F(ImxRegisterAccessTest, ReadsDeliverTheBytesUnshifted) {
    init(kImxAccessChip);
    sensor().setReg(0x02, 0x17, 0x45);
    sensor().setReg(0x02, 0x18, 0x23);
    sensor().setReg(0x02, 0x19, 0x01);
    // The initialisation and earlier transfers would otherwise stand in front of the one read
    // frame compared below.
    rig.camera().sensorSpi().clearWords();
    // The old value must be replaced entirely: three bytes arrive and the fourth has to read as 0.
    std::uint32_t value = 0xDEAD;
    EXPECT_EQ(0u, read(imxDesc(0x0217, 0, 20), &value));
    EXPECT_EQ(0x012345u, value);
    // 0x82 0x17, then three bytes received: 40 bits.
    EXPECT_EQ(std::vector<std::uint32_t>({0x28001782, 0}), rig.camera().sensorSpi().words());
    EXPECT_EQ(Lines({"R 02:17 -> 45 23 01"}), lines());
    EXPECT_EQ(0u, read(imxDesc(0x02C2, 4, 12), &value));
    EXPECT_EQ(0u, value);
}

TEST_F(ImxRegisterAccessTest, WideFramesLeadWithTheirFixedByte) {
    ASSERT_EQ(0, init(kImxAccessWide));
    EXPECT_EQ(10u << 16 | 10u, rig.camera().sensorSpi().timing());
    rig.camera().sensorSpi().clearWords();
    write(imxDesc(0x3004, 0, 16), 0x1234);
    // 0x81, high, low, low byte, high byte: 40 bits.
    EXPECT_EQ(std::vector<std::uint32_t>({0x28043081, 0x1234}), rig.camera().sensorSpi().words());
    std::uint32_t value = 0;
    read(imxDesc(0x3004, 0, 16), &value);
    EXPECT_EQ(0x1234u, value);
    EXPECT_EQ(Lines({"W 3004 = 34 12", "R 3004 -> 34 12"}), lines());
    // An unknown access type is rejected with -2.
    EXPECT_EQ(-2, init(4));
    init(kImxAccessChip);
}

TEST_F(ImxRegisterAccessTest, ReadModifyWriteMergesIntoTheByteAlignedRegister) {
    init(kImxAccessChip);
    sensor().setReg(0x02, 0xC2, 0x0F);
    // The field covers bits 4 to 15, so the low nibble F of the first byte must survive: 0xABC0
    // merged with 0x000F is 0xABCF, written as CF AB.
    EXPECT_EQ(0u, uncached(imxDesc(0x02C2, 4, 12), 0xABC));
    EXPECT_EQ(Lines({"R 02:C2 -> 0F 00", "W 02:C2 = CF AB"}), lines());
    EXPECT_EQ(0u, uncached(imxDesc(0x02C2, 4, 12), 0xABC));
    EXPECT_EQ(Lines({"R 02:C2 -> CF AB"}), lines());  // unchanged: not written
}

TEST_F(ImxRegisterAccessTest, CachedModes) {
    init(kImxAccessChip);
    const std::uint32_t bit3 = imxDesc(0x0205, 3, 1), bit0 = imxDesc(0x0205, 0, 1);
    // Each row starts from both a shadow and a register value, chosen to differ where it matters,
    // so the result shows which of the two was merged. In the 0x09 row the register holds 0 and
    // the shadow 0x08, so bit 3 can only come from the shadow. Mode 2 and the unlisted mode 7 keep
    // neither: the other bits become 0, and mode 7 skips the write when the result is 0.
    struct Case {
        const char* what;
        std::uint32_t desc, value, shadowBefore, mode;
        std::uint8_t registerBefore;
        std::uint32_t shadowAfter;
        Lines expected;
    } cases[] = {
        {"mode 1 loads the shadow", bit3, 0, 0, 1, 0x5A, 0x5A, {"R 02:05 -> 5A"}},
        {"mode 2 writes the field alone", bit3, 1, 0xFF, 2, 0x5A, 0x08, {"W 02:05 = 08"}},
        {"mode 3 unchanged", bit3, 1, 0x08, 3, 0x00, 0x08, {}},
        {"mode 3 merges into the shadow", bit0, 1, 0x08, 3, 0x00, 0x09, {"W 02:05 = 09"}},
        {"mode 4 merges into the register", bit0, 1, 0x00, 4, 0x40, 0x41, {"R 02:05 -> 40", "W 02:05 = 41"}},
        {"mode 4 unchanged", bit0, 1, 0x00, 4, 0x41, 0x41, {"R 02:05 -> 41"}},
        {"another mode with 0", bit3, 0, 0xFF, 7, 0x00, 0x00, {}},
        {"another mode with 1", bit3, 1, 0xFF, 7, 0x00, 0x08, {"W 02:05 = 08"}},
    };
    for (const Case& c : cases) {
        // Setting the register directly leaves no entry in the log, so the expected lines hold the
        // firmware's own accesses only.
        sensor().setReg(0x02, 0x05, c.registerBefore);
        std::uint32_t shadow = c.shadowBefore;
        EXPECT_EQ(0u, cached(c.desc, c.value, &shadow, c.mode)) << c.what;
        EXPECT_EQ(c.shadowAfter, shadow) << c.what;
        EXPECT_EQ(c.expected, lines()) << c.what;
    }
    win32::DebugOutputCapture debug;
    // Without a shadow mode 3 has nothing to merge into, so the call fails before any bus access.
    EXPECT_EQ(0xFFFFFFFFu, cached(bit3, 1, nullptr, 3));
    EXPECT_TRUE(lines().empty());
    EXPECT_NE(std::string::npos, debug.text().find("Error * "));
    EXPECT_NE(std::string::npos, debug.text().find("Wrong call of 'IMXRegisterReadModifyWriteCached' with no cacheReg"));
}

TEST_F(ImxRegisterAccessTest, DescriptorsBeyondTheFrameAreRefused) {
    init(kImxAccessChip);
    win32::DebugOutputCapture debug;
    std::uint32_t value = 7;
    EXPECT_EQ(0xFFFFFFFFu, write(imxDesc(0x0217, 0, 255), 1));
    // The offset counts towards the length: 1 + 24 = 25 bits would spill into a fourth byte, which
    // a write frame does not take.
    EXPECT_EQ(0xFFFFFFFFu, write(imxDesc(0x0217, 1, 24), 1));
    EXPECT_EQ(0xFFFFFFFFu, read(imxDesc(0x0217, 0, 33), &value));
    // A refused read leaves the caller's variable as it was.
    EXPECT_EQ(7u, value);
    EXPECT_TRUE(lines().empty());
    EXPECT_NE(std::string::npos, debug.text().find("Error * IMXRegisterWrite: reg_desc=0x021700ff"));
    EXPECT_NE(std::string::npos, debug.text().find("Error * IMXRegisterRead: reg_desc=0x02170021"));
    EXPECT_EQ(0u, read(imxDesc(0x0217, 0, 32), &value));  // four bytes are the most a read delivers
}

TEST_F(ImxRegisterAccessTest, InitialTablesMergeOneRegisterIntoOneWrite) {
    init(kImxAccessChip);
    // The first two entries share register 0x0217 and are gathered into one byte, 5 | 3 << 4 =
    // 0x35. The change to 0x0218 ends that group, and the marker is where the walk moves on to the
    // table of the chosen depth.
    const ImxInitEntry common[] = {{imxDesc(0x0217, 0, 3), 5}, {imxDesc(0x0217, 4, 3), 3},
                                   {imxDesc(0x0218, 0, 8), 0x77}, {kImxBitDepthMarker, 0},
                                   {kImxTableEnd, 0}};
    // Both entries again fall into one byte: 1 | 1 << 4 = 0x11.
    const ImxInitEntry ten[] = {{imxDesc(0x0314, 0, 2), 1}, {imxDesc(0x0314, 4, 1), 1}, {kImxTableEnd, 0}};
    struct Case {
        std::uint32_t depth;
        const ImxInitEntry* table10;
        Lines expected;
    } cases[] = {
        {8, ten, {"W 02:17 = 35", "W 02:18 = 77"}},  // no 8-bit table: the marker ends the walk
        {10, ten, {"W 02:17 = 35", "W 02:18 = 77", "W 03:14 = 11"}},
        {10, nullptr, {"W 02:17 = 35", "W 02:18 = 77"}},
        {14, ten, {"W 02:17 = 35", "W 02:18 = 77"}},  // the marker taken as an entry of its own, unwritten
    };
    for (const Case& c : cases) {
        loop(common, nullptr, c.table10, nullptr, c.depth);
        EXPECT_EQ(c.expected, lines()) << c.depth;
    }
}

TEST_F(ImxRegisterAccessTest, BurstsQueueUntilTheFlush) {
    init(kImxAccessChip);
    fn<decltype(IMXRegisterBurst)>("IMXRegisterBurst")(1);
    write(imxDesc(0x0217, 0, 20), 1);
    write(imxDesc(0x0200, 0, 1), 1);
    write(imxDesc(0x0314, 0, 8), 2);
    // Nothing may have reached the sensor yet; the three writes appear, in the order they were
    // made, only after the flush.
    EXPECT_TRUE(lines().empty());
    fn<decltype(IMXRegisterFlush)>("IMXRegisterFlush")();
    fn<decltype(IMXRegisterBurst)>("IMXRegisterBurst")(0);
    EXPECT_EQ(Lines({"W 02:17 = 01 00 00", "W 02:00 = 01", "W 03:14 = 02"}), lines());
    // With the burst mode switched off, a write goes out at once again and needs no flush.
    write(imxDesc(0x0200, 0, 1), 0);
    EXPECT_EQ(Lines({"W 02:00 = 00"}), lines());
}

TEST_F(ImxRegisterAccessTest, I2cRoadPausesTheSequencerAndRetriesAFailedWriteOnce) {
    ASSERT_EQ(0, init(kImxAccessI2c));
    // The I2C road needs a module besides the access type; after unsetSensorI2CModul at the end of
    // the test, writes fail without reaching the sensor.
    ASSERT_EQ(0, fn<decltype(setSensorI2CModul)>("setSensorI2CModul")(0));
    // These are references to the firmware's live counters, so the values before the accesses are
    // copied for the comparison. One write and one read must each add one break and one ready.
    auto& breaks = camera.fw.data<std::uint32_t>("g_IomSequencerBreaks");
    auto& readies = camera.fw.data<std::uint32_t>("g_IomSequencerReadies");
    const std::uint32_t breaksBefore = breaks, readiesBefore = readies;
    EXPECT_EQ(0u, write(imxDesc(0x3000, 0, 3), 7));
    std::uint32_t value = 0;
    EXPECT_EQ(0u, read(imxDesc(0x3004, 4, 12), &value));
    EXPECT_EQ(Lines({"W 3000 = 07", "R 3004 -> 00 00"}), lines());
    EXPECT_EQ(breaksBefore + 2, breaks);
    EXPECT_EQ(readiesBefore + 2, readies);

    win32::DebugOutputCapture debug;
    rig.camera().i2c().clearLog();
    // From here the simulated sensor's address goes unacknowledged, so both the first attempt and
    // the retry of the write fail.
    rig.camera().i2c().setNoAcknowledgeAddress(ImxSensor::kI2cAddress);
    EXPECT_NE(0u, write(imxDesc(0x3000, 0, 3), 5));
    // A preset other than 0 shows that a failed I2C read sets the output to 0, unlike a read
    // refused for its descriptor.
    value = 9;
    EXPECT_EQ(0xFFFFFFFFu, read(imxDesc(0x3000, 0, 3), &value));
    EXPECT_EQ(0u, value);
    // The acknowledge returns before the log is counted; the later accesses do not depend on the
    // simulated failure.
    rig.camera().i2c().setNoAcknowledgeAddress(std::nullopt);
    unsigned starts = 0;
    for (const std::string& entry : rig.camera().i2c().log())
        starts += entry == "S 34";
    EXPECT_EQ(3u, starts);  // the write and its one retry, then the read
    // This is a copy of the output so far, so messages from later calls have to be looked up in
    // debug.text() again.
    const std::string text = debug.text();
    std::size_t writeFailures = 0;
    const std::string failure = "Error * IMXset_I2C_reg I2C reg = 0x3000 data = 0x0005 ret = ";
    // The search resumes one character behind each hit, so both failed attempts are counted, not
    // merely found.
    for (std::size_t at = text.find(failure); at != std::string::npos; at = text.find(failure, at + 1))
        ++writeFailures;
    EXPECT_EQ(2u, writeFailures);
    EXPECT_NE(std::string::npos, text.find("Error * SPI-W: reg_desc=0x30000003 val=0x00000005 ret="));
    EXPECT_NE(std::string::npos, text.find("Error * IMXget_I2C_reg I2C ret = "));
    EXPECT_NE(std::string::npos, text.find("Error * I2C-R: reg_desc=0x30000003 ret=-"));
    value = 3;
    EXPECT_EQ(0u, read(imxDesc(0x3000, 0, 32), &value));  // four bytes: the I2C road's length error
    EXPECT_EQ(3u, value);
    EXPECT_NE(std::string::npos, debug.text().find("Error * IMXget_I2C_reg I2C len error = 4"));

    fn<decltype(unsetSensorI2CModul)>("unsetSensorI2CModul")();
    EXPECT_NE(0u, write(imxDesc(0x3000, 0, 3), 1));
    EXPECT_TRUE(lines().empty());
    init(kImxAccessChip);
}

}  // namespace

namespace {

// Two threads drive the register road, one of them in bursts, while the interrupt side rewrites the
// controller's user data: every access reaches the sensor as one whole frame.
TEST_F(ImxRegisterAccessTest, ConcurrentAccessesStayWholeFrames) {
    // The writer and the burster share one register road, and their accesses may interleave in any
    // order. The test therefore checks frame sizes and the total, not the sequence.
    init(kImxAccessChip);
    auto burst = fn<decltype(IMXRegisterBurst)>("IMXRegisterBurst");
    auto flush = fn<decltype(IMXRegisterFlush)>("IMXRegisterFlush");
    auto userData = fn<std::int32_t()>("SensorCtrlUpdateUserDataElements");
    constexpr int kRounds = 200;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::uint32_t value = 0;
        for (int i = 0; i < kRounds; ++i) {
            write(imxDesc(0x0217, 0, 20), i);
            read(imxDesc(0x0305, 0, 16), &value);
        }
    });
    std::thread burster([&] {
        for (int i = 0; i < kRounds / 4; ++i) {
            burst(1);
            // The three registers are 0x0301, 0x0303 and 0x0305, each with 11 bits and so two
            // bytes. The last is also the one the writer reads, which keeps both threads on a
            // common register.
            for (std::uint32_t k = 0; k < 3; ++k)
                write(imxDesc(0x0301 + 2 * k, 0, 11), k + i);
            flush();
            burst(0);
        }
    });
    std::thread interrupt([&] {
        while (!done.load())
            userData();
    });
    writer.join();
    burster.join();
    // The flag is set only after both workers have finished, so the interrupt side runs alongside
    // all their accesses. It must be set before the last join, which would otherwise wait forever.
    done = true;
    interrupt.join();
    // The log is read after all three threads have been joined, so nothing can append to it during
    // the walk.
    std::size_t frames = 0;
    for (const ImxSensor::Access& a : sensor().log()) {
        ++frames;
        ASSERT_EQ(ImxSensor::Road::Chip, a.road);
        // Only the writer's 20-bit field at 0x17 needs three bytes; its 16-bit read and the
        // burster's 11-bit fields take two. Any other size would mean a torn or mixed frame.
        const std::size_t bytes = a.address == 0x17 ? 3 : 2;
        EXPECT_EQ(bytes, a.bytes.size()) << ImxSensor::format(a);
    }
    // The writer contributes 2 x 200 = 400 frames and the burster 3 x 50 = 150, so 550 in all. A
    // lost or doubled access shows here even if each frame is well formed.
    EXPECT_EQ(static_cast<std::size_t>(2 * kRounds + 3 * (kRounds / 4)), frames);
}

}  // namespace
