/*
 * Checks the prebuilt resend frames through the device interface a client uses. The fixture loads
 * the capture, opens the device and opens a channel; the tests then send setter controls and
 * compare the frames in channel slot 0 with frames built here byte by byte. A last test reads the
 * drop simulation and capability values back through controls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "GigEVision/capture/tests/TestBinding.h"
#include "platform/kernel/Fault.h"
#include "platform/kernel/Timer.h"
#include "platform/kernel/Wdm.h"
#include "platform/win32/DeviceIo.h"

namespace netgrabtest {
namespace {

namespace kk = kz::kernel;

// The function number sits above the two method bits, as in CTL_CODE: 0x202 gives 0x120808.
constexpr std::uint32_t code(std::uint32_t function) { return 0x120000u | function << 2; }
constexpr std::uint32_t kOpenChannel = 0x202, kSetStreamPort = 0x210, kSetDeviceIp = 0x212, kSetHostIp = 0x223,
                        kSetResendSourcePort = 0x221, kSetChannelIndex = 0x228, kSetDeviceMac = 0x233,
                        kGetDropSimulation = 0x22E, kGetCapabilities = 0x21F;

// A failed assertion in SetUp skips the test body, but TearDown still runs.
class Capture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(loadTestCapture());
        std::uint32_t error = 0;
        file = win32::DeviceFile::open(kTestDevicePath, false, &error);
        ASSERT_TRUE(file.valid());
        const std::u16string name = kTestAdapterName;
        std::uint32_t returned = 0;
        // The length is in bytes, two per UTF-16 unit, and leaves out the terminator.
        ASSERT_EQ(0u, file.control(code(kOpenChannel), name.data(), static_cast<std::uint32_t>(name.size() * 2),
                                   nullptr, 0, &returned));
    }
    void TearDown() override {
        // The handle is closed while the capture it was opened on is still loaded.
        file.close();
        unloadTestCapture();
    }
    // The input length is the size of T, so each call names its type: 16 bits for a port or
    // channel index, 32 for an IP address and 64 for the MAC. A failed assertion here leaves only
    // this helper, and the test goes on.
    template <class T>
    void set(std::uint32_t fn, T value) {
        std::uint32_t returned = 0;
        ASSERT_EQ(0u, file.control(code(fn), &value, sizeof value, nullptr, 0, &returned));
    }
    // Points into the live channel rather than a copy, so it must be fetched and compared before
    // the capture is unloaded.
    const std::uint8_t* frame(bool extended) {
        auto& channel = testAdapter()->channels[0];
        return extended ? channel.resendFrameExtended : channel.resendFrame;
    }
    win32::DeviceFile file;
};

// The frames as the wire tables give them, with the addressing a test sets; the checksum computed here.
struct Addressing {
    // The defaults equal the placeholders of the frame template, so a fresh Addressing describes a
    // channel on which no setter has run.
    std::uint8_t deviceMac[6] = {0, 0, 0, 0, 0, 0};
    std::uint8_t hostIp[4] = {0, 0, 0, 0};
    std::uint8_t deviceIp[4] = {0x88, 0x77, 0x66, 0x55};
    std::uint8_t sourcePort[2] = {0x01, 0x23};
    std::uint8_t channelIndex[2] = {0, 0};
};

// The bytes are spelled out instead of taken from the constants of ResendFrame, so a wrong offset
// or length there shows up as a difference. For example, 0x0F 0x74 is port 3956, and 0x30 and 0x38
// are the IP lengths 48 and 56.
std::vector<std::uint8_t> expectedFrame(bool extended, const Addressing& a) {
    std::vector<std::uint8_t> f = {
        a.deviceMac[0], a.deviceMac[1], a.deviceMac[2], a.deviceMac[3], a.deviceMac[4], a.deviceMac[5],
        kTestMac[0], kTestMac[1], kTestMac[2], kTestMac[3], kTestMac[4], kTestMac[5],
        0x08, 0x00, 0x45, 0x00, 0x00, static_cast<std::uint8_t>(extended ? 0x38 : 0x30), 0x34, 0x12, 0x40, 0x00,
        0x40, 0x11, 0x00, 0x00,
        a.hostIp[0], a.hostIp[1], a.hostIp[2], a.hostIp[3], a.deviceIp[0], a.deviceIp[1], a.deviceIp[2],
        a.deviceIp[3],
        a.sourcePort[0], a.sourcePort[1], 0x0F, 0x74, 0x00, static_cast<std::uint8_t>(extended ? 0x24 : 0x1C), 0x00,
        0x00,
        0x42, static_cast<std::uint8_t>(extended ? 0x10 : 0x00), 0x00, 0x40, 0x00,
        static_cast<std::uint8_t>(extended ? 0x14 : 0x0C), 0x00, 0x01, a.channelIndex[0], a.channelIndex[1]};
    // The list covers bytes 0 to 51. The block and packet ids behind them are zero in a template,
    // as they are filled in only for a send.
    f.resize(extended ? 70 : 62, 0);
    std::uint32_t sum = 0;
    // The checksum bytes 24 and 25 are still zero here, so the loop need not skip them.
    for (int i = 14; i < 34; i += 2) sum += std::uint32_t(f[i]) << 8 | f[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    const auto checksum = static_cast<std::uint16_t>(~sum);
    f[24] = static_cast<std::uint8_t>(checksum >> 8);
    f[25] = static_cast<std::uint8_t>(checksum);
    return f;
}

// Both frames are checked each time, because a setter has to reach the standard and the extended
// one.
void expectFrames(const std::uint8_t* standard, const std::uint8_t* extended, const Addressing& a) {
    EXPECT_EQ(expectedFrame(false, a), std::vector<std::uint8_t>(standard, standard + 62));
    EXPECT_EQ(expectedFrame(true, a), std::vector<std::uint8_t>(extended, extended + 70));
}

// The expected addressing builds up from step to step, so each comparison also shows that a setter
// kept the fields set before it and left the others at their placeholders.
TEST_F(Capture, ResendFramesMatchTheWireTablesAfterAnOpenAndAfterEachSetter) {
    Addressing a;
    expectFrames(frame(false), frame(true), a);
    set<std::uint32_t>(kSetHostIp, 0xC0A80A01);  // 192.168.10.1
    std::memcpy(a.hostIp, "\xC0\xA8\x0A\x01", 4);
    expectFrames(frame(false), frame(true), a);
    // The driver copies its stored device IP into the frame unchanged, so this step also covers
    // the conversion to network order that comes before storing.
    set<std::uint32_t>(kSetDeviceIp, 0xC0A80A20);
    std::memcpy(a.deviceIp, "\xC0\xA8\x0A\x20", 4);
    expectFrames(frame(false), frame(true), a);
    set<std::uint16_t>(kSetResendSourcePort, 0xD431);
    std::memcpy(a.sourcePort, "\xD4\x31", 2);
    expectFrames(frame(false), frame(true), a);
    set<std::uint16_t>(kSetChannelIndex, 3);
    std::memcpy(a.channelIndex, "\x00\x03", 2);
    expectFrames(frame(false), frame(true), a);
    // The MAC fills the low 48 bits, and its highest byte 0xAA must come first in the frame.
    set<std::uint64_t>(kSetDeviceMac, 0x0000AABBCCDDEEFFull);
    std::memcpy(a.deviceMac, "\xAA\xBB\xCC\xDD\xEE\xFF", 6);
    expectFrames(frame(false), frame(true), a);
    // The stream port is no part of the frames.
    set<std::uint16_t>(kSetStreamPort, 50000);
    expectFrames(frame(false), frame(true), a);
}

// Only the device IP is set before the close, so after the new open it alone may differ from the
// placeholders. This fails if the rebuild is not followed by writing the kept addressing again.
TEST_F(Capture, AReopenedSlotRebuildsItsFramesWithTheAddressingItKept) {
    set<std::uint32_t>(kSetDeviceIp, 0x0A000002);
    file.close();
    kk::flushIoWork();
    std::uint32_t error = 0;
    file = win32::DeviceFile::open(kTestDevicePath, false, &error);
    // The second open sends a different and longer name than SetUp did, yet the frames are again
    // read from slot 0.
    const std::u16string name = std::u16string(kTestAdapterName) + u"-longer";
    std::uint32_t returned = 0;
    ASSERT_EQ(0u, file.control(code(kOpenChannel), name.data(), static_cast<std::uint32_t>(name.size() * 2), nullptr,
                               0, &returned));
    Addressing a;
    std::memcpy(a.deviceIp, "\x0A\x00\x00\x02", 4);
    expectFrames(frame(false), frame(true), a);
}

TEST_F(Capture, TheBindingDecidesTheDropSimulationStartAndTheCapabilityWord) {
    std::uint8_t drop[24] = {};
    std::uint32_t returned = 0;
    ASSERT_EQ(0u, file.control(code(kGetDropSimulation), nullptr, 0, drop, 24, &returned));
    // The packet id lies at byte 12 of the 24-byte answer and is copied out, since a byte array
    // gives no alignment for a 32-bit read.
    std::int32_t packetId;
    std::memcpy(&packetId, drop + 12, 4);
    EXPECT_EQ(-1, packetId);
    std::uint32_t caps = 0;
    ASSERT_EQ(0u, file.control(code(kGetCapabilities), nullptr, 0, &caps, 4, &returned));
    EXPECT_EQ(0x1234u, caps);
}

}  // namespace
}  // namespace netgrabtest
