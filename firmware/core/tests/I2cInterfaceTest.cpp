/*
 * Drives the camera's I2C registers and compares the traffic on the simulated bus with an expected
 * log. SetUp creates a camera and empties the bus log, so the log starts with the test's own
 * transfers. A transfer needs its device address, sub-address, byte count and, for a write, its
 * buffer in place first; writing the command register then starts it and returns its status. The
 * settings stay in their registers from one transfer to the next.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/core/tests/FirmwareTestSupport.h"
#include "firmware/core/tests/ProducerCopy.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

using fwtest::Camera;
using fwtest::FirmwareRig;
namespace sim = kz::sim;

constexpr std::uint32_t kRw = 0x1070000, kW = 0x10B0000;
constexpr std::uint32_t kDeviceAddress = kRw + 0xC8, kSubAddress = kRw + 0xCC, kBuffer = kRw + 0xD0,
                        kBytesToWrite = kRw + 0xF0, kBytesToRead = kRw + 0xF4, kRead = kRw + 0xF8,
                        kSpeed = kRw + 0xFC, kWrite = kW + 0x4C;
// All ones is what the command registers read back as. Written to the sub-address register, the
// same value means that no sub-address is sent.
constexpr std::uint32_t kNone = 0xFFFFFFFF;

class I2cInterface : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, camera.init());
        ASSERT_EQ(0, camera.create());
        bus().clearLog();
    }
    void TearDown() override { camera.destroy(); }
    sim::I2cMasterCore& bus() { return rig.camera(0).i2c(); }

    // Sends the whole 32-byte buffer, zeros after the given bytes, and passes the count
    // separately. Returns the status of the command write, which is where a failed transfer shows.
    std::uint32_t write(const std::vector<std::uint8_t>& bytes, std::uint32_t count) {
        std::vector<std::uint8_t> buffer(32, 0);
        std::memcpy(buffer.data(), bytes.data(), std::min<std::size_t>(bytes.size(), 32));
        EXPECT_EQ(0u, camera.write(kBuffer, buffer.data(), 32));
        EXPECT_EQ(0u, camera.write32(kBytesToWrite, count));
        const std::uint32_t status = camera.write32(kWrite, 0);
        EXPECT_EQ(kNone, camera.read32(kWrite));
        return status;
    }
    std::uint32_t read(std::uint32_t count, std::vector<std::uint8_t>* bytes) {
        EXPECT_EQ(0u, camera.write32(kBytesToRead, count));
        const std::uint32_t status = camera.write32(kRead, 0);
        EXPECT_EQ(kNone, camera.read32(kRead));
        // The filler would remain visible wherever the read of the buffer delivers nothing.
        bytes->assign(32, 0xAA);
        camera.fw.fn<decltype(GenTLInterfaceRead)>("GenTLInterfaceRead")(kBuffer, bytes->data(), 32);
        return status;
    }

    // Members are built in this order and destroyed in reverse, so manual time exists before the
    // rig, and the rig outlives the camera that refers to it.
    fwtest::ManualMachineTime manual;
    FirmwareRig rig;
    Camera camera{rig, 0};
};

TEST_F(I2cInterface, BytesWrittenToTheUserDeviceReadBack) {
    EXPECT_EQ(2u, camera.read32(kDeviceAddress));
    EXPECT_EQ(100u, camera.read32(kSpeed));
    ASSERT_EQ(0u, camera.write32(kSubAddress, 0x10));
    EXPECT_EQ(0u, write({1, 2, 3, 4, 5}, 5));
    // The start carries the address register's 2 unchanged. Sub-address 0x10 goes out as the first
    // data byte, so the third payload byte lands at 0x12.
    const std::vector<std::string> written{"S 02", "W 10", "W 01", "W 02", "W 03", "W 04", "W 05", "P"};
    EXPECT_EQ(written, bus().log());
    EXPECT_EQ(3, bus().userDevice().bytes[0x12]);

    bus().clearLog();
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(0u, read(5, &bytes));
    // The buffer beyond the count must read as zero.
    std::vector<std::uint8_t> expected(32, 0);
    for (int i = 0; i < 5; ++i)
        expected[i] = static_cast<std::uint8_t>(i + 1);
    EXPECT_EQ(expected, bytes);
    // The sub-address is written first, then a repeated start turns the transfer round with
    // address 2 | 1 = 3.
    EXPECT_EQ(
        (std::vector<std::string>{"S 02", "W 10", "Sr", "S 03", "R 01", "R 02", "R 03", "R 04", "R 05", "P"}),
        bus().log());
}

TEST_F(I2cInterface, SubAddressWidths) {
    bus().userDevice().addressBytes = 2;
    // Above 0xFF the sub-address takes two bytes, high byte first: 0x120 goes out as 01, 20.
    ASSERT_EQ(0u, camera.write32(kSubAddress, 0x120));
    EXPECT_EQ(0u, write({9}, 1));
    EXPECT_EQ((std::vector<std::string>{"S 02", "W 01", "W 20", "W 09", "P"}), bus().log());
    EXPECT_EQ(9, bus().userDevice().bytes[0x20]);
    bus().clearLog();
    ASSERT_EQ(0u, camera.write32(kSubAddress, kNone));  // none: the device's pointer goes on
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(0u, read(1, &bytes));
    EXPECT_EQ((std::vector<std::string>{"S 03", "R 00", "P"}), bus().log());
}

// Refused before anything reaches the bus.
TEST_F(I2cInterface, ArgumentsOutOfRange) {
    struct Case {
        const char* what;
        std::uint32_t address, value;
        bool isRead;
    };
    const Case cases[] = {{"33 bytes to write", kBytesToWrite, 33, false},
                          {"33 bytes to read", kBytesToRead, 33, true},
                          {"device address", kDeviceAddress, 0x100, false},
                          {"sub-address", kSubAddress, 0x10000, true}};
    // Settings persist, so every case restores four valid ones before it spoils a single one.
    for (const Case& c : cases) {
        ASSERT_EQ(0u, camera.write32(kDeviceAddress, 2));
        ASSERT_EQ(0u, camera.write32(kSubAddress, 0));
        ASSERT_EQ(0u, camera.write32(kBytesToWrite, 1));
        ASSERT_EQ(0u, camera.write32(kBytesToRead, 1));
        // The setting itself is accepted with status 0; the range is checked when the command is
        // written.
        ASSERT_EQ(0u, camera.write32(c.address, c.value));
        bus().clearLog();
        const std::uint32_t command = c.isRead ? kRead : kWrite;
        EXPECT_EQ(0x8002u, camera.write32(command, 0)) << c.what;
        EXPECT_EQ(kNone, camera.read32(command)) << c.what;
        EXPECT_TRUE(bus().log().empty()) << c.what;
    }
}

TEST_F(I2cInterface, NoAcknowledgeAndSpeeds) {
    ASSERT_EQ(0u, camera.write32(kDeviceAddress, 4));
    EXPECT_EQ(0x8FFFu, write({1}, 1));
    EXPECT_EQ(0u, camera.write32(kSpeed, 400));
    // Both accepted speeds fit 25000 / speed rounded down: 400 gives 62, 100 gives 250. A speed
    // write takes effect at once, without a command.
    EXPECT_EQ(62u, bus().prescaler());
    EXPECT_EQ(0x8002u, camera.write32(kSpeed, 200));
    EXPECT_EQ(62u, bus().prescaler());  // the bus keeps its speed
    EXPECT_EQ(0u, camera.write32(kSpeed, 100));
    EXPECT_EQ(250u, bus().prescaler());
}

}  // namespace
