/*
 * Checks the small control requests: values the driver derives from PCI configuration space, fixed
 * answers, buffer length checks and the stored user info. A table of simulated cameras drives the
 * getters: each case sets raw register values, opens the device and compares each answer with a
 * number worked out beforehand. The remaining tests call the device directly and start from values
 * the right answer would overwrite, so a request that writes nothing is noticed.
 */
#include <gtest/gtest.h>

#include "kernelmodules/win32/wdm/kzOrbaQUILL/tests/QuillRig.h"

namespace {

using namespace quilltest;

// One getter and the 32-bit answer expected from it. The name only labels a failure.
struct Fact {
    const char* name;
    std::uint32_t code;
    std::uint32_t expected;
};

struct FactsCase {
    const char* name;
    sim::QuillCameraConfig config;
    std::vector<Fact> facts;
};

// The low four bits of the link status are the speed code and the next six the width, so 0x0043 is
// code 3 on four lanes. In the device control word 0x2830, bits 5 to 7 hold 1 for a payload of 128
// << 1 = 256, and bits 12 to 14 hold 2 for a read request of 128 << 2 = 512.
sim::QuillCameraConfig withLink(std::uint16_t linkStatus, std::uint16_t deviceControl = 0x2830) {
    sim::QuillCameraConfig c;
    c.linkStatus = linkStatus;
    c.deviceControl = deviceControl;
    return c;
}

// Without the capability there are no link registers to read. The getters then answer the smallest
// sizes, 128, a width of 0 and with it a bandwidth of 0, while the speed falls back to 2500.
sim::QuillCameraConfig withoutExpress() {
    sim::QuillCameraConfig c;
    c.pciExpressCapability = false;
    return c;
}

sim::QuillCameraConfig family(std::uint8_t f, std::uint16_t version) {
    sim::QuillCameraConfig c;
    c.boardFamily = f;
    c.fpgaVersion = version;
    return c;
}

class DeviceFacts : public ::testing::TestWithParam<FactsCase> {};

TEST_P(DeviceFacts, GettersAnswerFromConfigurationSpace) {
    QuillRig rig(GetParam().config);
    auto file = rig.open();
    for (const Fact& f : GetParam().facts) {
        // Starts at a value that success never gives, so the check shows that the call really set
        // it.
        std::uint32_t error = 99, returned = 0;
        EXPECT_EQ(f.expected, rig.get32(file, f.code, &error, 4, &returned)) << f.name;
        EXPECT_EQ(0u, error) << f.name;
        EXPECT_EQ(4u, returned) << f.name;
    }
}

using namespace quill;
// Bandwidth is the usable rate per lane, rounded down, times the width. Codes 1 and 2 lose a fifth
// to 8b/10b coding: 5000 becomes 4000, and eight lanes give 32000. From code 3 on it is 128/130:
// 8000 becomes 7876, and four lanes give 31504 and not 31507. The unknown code 7 counts as 2500. A
// read request field of 5 would mean 4096 but is capped at 1024.
INSTANTIATE_TEST_SUITE_P(
    Links, DeviceFacts,
    ::testing::Values(
        FactsCase{"Gen3x4",
                  withLink(0x0043),
                  {{"family", IOCTL_FPGAUIO_READ_FAMILY, 4},
                   {"version", IOCTL_FPGAUIO_READ_VERSION, 0x0113},
                   {"payload", IOCTL_FPGAUIO_READ_MAXPAYLOADSIZE, 256},
                   {"readRequest", IOCTL_FPGAUIO_READ_MAXREADREQUEST, 512},
                   {"bandwidth", IOCTL_FPGAUIO_READ_BANDWIDTH, 31504},
                   {"width", IOCTL_FPGAUIO_READ_LINK_WIDTH, 4},
                   {"speed", IOCTL_FPGAUIO_READ_BUS_SPEED, 8000},
                   {"location", IOCTL_FPGAUIO_READ_PCI_DEVID, 3 << 8}}},
        FactsCase{"SpeedCode7",
                  withLink(0x0047),
                  {{"speed", IOCTL_FPGAUIO_READ_BUS_SPEED, 2500}, {"bandwidth", IOCTL_FPGAUIO_READ_BANDWIDTH, 8000}}},
        FactsCase{"Gen1x1",
                  withLink(0x0011),
                  {{"speed", IOCTL_FPGAUIO_READ_BUS_SPEED, 2500}, {"bandwidth", IOCTL_FPGAUIO_READ_BANDWIDTH, 2000}}},
        FactsCase{"Gen2x8",
                  withLink(0x0082),
                  {{"speed", IOCTL_FPGAUIO_READ_BUS_SPEED, 5000}, {"bandwidth", IOCTL_FPGAUIO_READ_BANDWIDTH, 32000}}},
        FactsCase{"Gen4x2",
                  withLink(0x0024),
                  {{"speed", IOCTL_FPGAUIO_READ_BUS_SPEED, 16000}, {"bandwidth", IOCTL_FPGAUIO_READ_BANDWIDTH, 31506}}},
        FactsCase{"Gen5x1",
                  withLink(0x0015),
                  {{"speed", IOCTL_FPGAUIO_READ_BUS_SPEED, 32000}, {"bandwidth", IOCTL_FPGAUIO_READ_BANDWIDTH, 31507}}},
        FactsCase{"ReadRequestCapped",
                  withLink(0x0043, 0x5000),
                  {{"readRequest", IOCTL_FPGAUIO_READ_MAXREADREQUEST, 1024},
                   {"payload", IOCTL_FPGAUIO_READ_MAXPAYLOADSIZE, 128}}},
        FactsCase{"NoExpressCapability",
                  withoutExpress(),
                  {{"payload", IOCTL_FPGAUIO_READ_MAXPAYLOADSIZE, 128},
                   {"readRequest", IOCTL_FPGAUIO_READ_MAXREADREQUEST, 128},
                   {"width", IOCTL_FPGAUIO_READ_LINK_WIDTH, 0},
                   {"speed", IOCTL_FPGAUIO_READ_BUS_SPEED, 2500},
                   {"bandwidth", IOCTL_FPGAUIO_READ_BANDWIDTH, 0}}},
        FactsCase{"FamilyOne", family(1, 0x0207),
                  {{"family", IOCTL_FPGAUIO_READ_FAMILY, 1}, {"version", IOCTL_FPGAUIO_READ_VERSION, 0x0207}}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Ioctl, SerialNumberAndReservedAnswers) {
    QuillRig rig;
    auto file = rig.open();
    std::uint64_t serial = 0;
    std::uint32_t returned = 0;
    ASSERT_EQ(0u, file.control(IOCTL_FPGAUIO_READ_SERIAL_NUMBER, nullptr, 0, &serial, 8, &returned));
    EXPECT_EQ(0x0123456789ABCDEFull, serial);
    EXPECT_EQ(8u, returned);
    // All bits set, so the 0 expected below must have been written by the driver.
    std::uint64_t reserved = ~0ull;
    ASSERT_EQ(0u, file.control(IOCTL_FPGAUIO_READ_RESERVED, nullptr, 0, &reserved, 8, &returned));
    EXPECT_EQ(0u, reserved);
    // These codes do nothing and succeed even without any buffer.
    for (std::uint32_t code : {IOCTL_FPGAUIO_RESERVED1, IOCTL_FPGAUIO_RESERVED2, IOCTL_FPGAUIO_RESERVED3}) {
        EXPECT_EQ(0u, file.control(code, nullptr, 0, nullptr, 0, &returned));
    }
}

// A missing serial number is not an error: the request succeeds and the answer is 0.
TEST(Ioctl, DeviceWithoutSerialNumberAnswersZero) {
    sim::QuillCameraConfig config;
    config.serialNumber.reset();
    QuillRig rig(config);
    auto file = rig.open();
    std::uint64_t serial = ~0ull;
    std::uint32_t returned = 0;
    ASSERT_EQ(0u, file.control(IOCTL_FPGAUIO_READ_SERIAL_NUMBER, nullptr, 0, &serial, 8, &returned));
    EXPECT_EQ(0u, serial);
}

// Capability lists are chains of offsets, and one that points back into itself would keep a plain
// walk going for ever. The driver has to give up and treat the capability as absent.
TEST(Ioctl, LoopingCapabilityListsAreCutOff) {
    sim::QuillCameraConfig config;
    config.loopingCapabilityLists = true;
    QuillRig rig(config);
    // The device must still start, since the lists are searched in spite of the loop.
    ASSERT_FALSE(rig.path.empty());
    auto file = rig.open();
    // The same 128 as for a device without the capability.
    EXPECT_EQ(128u, rig.get32(file, IOCTL_FPGAUIO_READ_MAXPAYLOADSIZE));
    std::uint64_t serial = ~0ull;
    std::uint32_t returned = 0;
    ASSERT_EQ(0u, file.control(IOCTL_FPGAUIO_READ_SERIAL_NUMBER, nullptr, 0, &serial, 8, &returned));
    EXPECT_EQ(0u, serial);
}

TEST(Ioctl, BufferSizesAndUnknownCodes) {
    QuillRig rig;
    auto file = rig.open();
    std::uint32_t error = 0, returned = 0;
    // A larger output buffer is accepted, but only the four bytes of the answer are reported.
    EXPECT_EQ(4u, rig.get32(file, IOCTL_FPGAUIO_READ_FAMILY, &error, 8, &returned));
    EXPECT_EQ(4u, returned);
    // Two bytes cannot hold the answer, so the request fails instead of cutting the value.
    rig.get32(file, IOCTL_FPGAUIO_READ_FAMILY, &error, 2);
    EXPECT_EQ(win32::error::insufficientBuffer, error);
    rig.get32(file, quill::controlCode(0x8FF, kMethodOutDirect), &error);
    EXPECT_EQ(win32::error::invalidFunction, error);
    std::uint8_t small[8] = {};
    // Eight bytes are too few for the record this request works on, and it is refused before any
    // buffer is queued.
    EXPECT_EQ(win32::error::insufficientBuffer,
              file.control(IOCTL_FPGAUIO_QUEUE_BUFFER, nullptr, 0, small, sizeof small, &returned));
    EXPECT_EQ(win32::error::insufficientBuffer,
              file.control(IOCTL_FPGAUIO_RESET_DMA, nullptr, 0, nullptr, 0, &returned));
}

// The user info belongs to the device, so it must outlast both the handle that wrote it and a DMA
// reset.
TEST(Ioctl, UserInfoSurvivesTheLastHandle) {
    QuillRig rig;
    const DriverUserInfo written{4242, 0x55AA55AA};
    {
        auto file = rig.open();
        std::uint32_t returned = 0;
        // The data to write travels in the output buffer, which the driver reads here. That
        // parameter is not const, hence the cast.
        ASSERT_EQ(0u, file.control(IOCTL_FPGAUIO_WRITE_USER_INFO, nullptr, 0, const_cast<DriverUserInfo*>(&written),
                                   sizeof written, &returned));
    }
    // The handle that wrote the info was the only one and has closed, so this open starts from a
    // device with no users.
    auto file = rig.open();
    ASSERT_EQ(0, rig.resetDma(file));
    DriverUserInfo read{};
    std::uint32_t returned = 0;
    ASSERT_EQ(0u, file.control(IOCTL_FPGAUIO_READ_USER_INFO, nullptr, 0, &read, sizeof read, &returned));
    EXPECT_EQ(8u, returned);
    EXPECT_EQ(written.ownerProcessId, read.ownerProcessId);
    EXPECT_EQ(written.reserved, read.reserved);
}

}  // namespace
