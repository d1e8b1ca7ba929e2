// The producer's handle of a camera's kernel driver: finding and opening it, its device controls and the
// results of failed ones.

#include "PcieRig.h"
#include "platform/kernel/Fault.h"
#include "producer_pcie/DriverAccess.h"

namespace {

// Drives a DriverAccess directly against a camera that the rig plugs in: each test opens the
// driver by the camera's instance ID, then looks at the numbers that Open and IOCtl return, 0 for
// success and a negative value for a failure. Where a number alone cannot show the cause, the test
// also reads the log or the recorded user requests. Faults injected through kz::kernel outlive the
// DriverAccess under test, so the teardown clears them before the rig takes its own state down.
class DriverAccessTest : public PcieRig {
protected:
    void TearDown() override {
        kz::kernel::clearFaults();
        PcieRig::TearDown();
    }
};

TEST_F(DriverAccessTest, OpensOnceAndAnswersTheDeviceFacts) {
    plug({rigCamera(4, 0xA0)});
    kz::DriverAccess driver;
    ASSERT_EQ(driver.Open(7, instanceIdOf(0)), 0);
    // The ID matches no camera, so a 0 here shows that an open handle answers before any lookup.
    EXPECT_EQ(driver.Open(7, "not looked at again"), 0);
    uint32_t family = 0;
    EXPECT_EQ(driver.IOCtl(quill::IOCTL_FPGAUIO_READ_FAMILY, &family, sizeof family), 0);
    EXPECT_EQ(family, 4u);
    uint32_t bandwidth = 0;
    EXPECT_EQ(driver.IOCtl(quill::IOCTL_FPGAUIO_READ_BANDWIDTH, &bandwidth, sizeof bandwidth), 0);
    // The figure follows from 8000 less the 128b/130b line coding, cut to 7876 per lane, times 4.
    // Rounding only at the end would give 31507.
    EXPECT_EQ(bandwidth, 31504u);  // 8 GT/s on four lanes
}

TEST_F(DriverAccessTest, ACameraWithoutItsDriverIsNotFound) {
    plug({rigCamera(4, 0xA0, false)});
    kz::DriverAccess driver;
    EXPECT_EQ(driver.Open(0, instanceIdOf(0)), -1);
    EXPECT_NE(log().find("No active device interfaces found. Is the driver loaded?"), std::string::npos);
    EXPECT_NE(log().find("Failed to find device with ID " + instanceIdOf(0)), std::string::npos);
    uint32_t value = 0;
    // After a failed Open the control is refused by the handle check, which logs its own message.
    EXPECT_EQ(driver.IOCtl(quill::IOCTL_FPGAUIO_READ_FAMILY, &value, sizeof value), -1);
    EXPECT_NE(log().find("Handle is not valid."), std::string::npos);
}

TEST_F(DriverAccessTest, AnEmptyBufferIsRefusedBeforeTheDriver) {
    plug({rigCamera(4, 0xA0)});
    kz::DriverAccess driver;
    ASSERT_EQ(driver.Open(0, instanceIdOf(0)), 0);
    // The -1 alone would not prove that the driver was left out, since a failed request can give
    // -1 too. The empty recording does.
    kz::kernel::startRecordingUserRequests();
    uint32_t value = 0;
    EXPECT_EQ(driver.IOCtl(quill::IOCTL_FPGAUIO_READ_FAMILY, &value, 0), -1);
    kz::kernel::stopRecordingUserRequests();
    EXPECT_TRUE(kz::kernel::recordedUserRequests().empty());
    EXPECT_NE(log().find("inSize (0) is not valid."), std::string::npos);
}

TEST_F(DriverAccessTest, AWaitForABufferUnknownToTheDriverGivesMinusTwo) {
    plug({rigCamera(4, 0xA0)});
    kz::DriverAccess driver;
    ASSERT_EQ(driver.Open(0, instanceIdOf(0)), 0);
    quill::KernelBufferRecord record{};
    record.userAddress = 0x123456000;
    EXPECT_EQ(driver.IOCtl(quill::IOCTL_FPGAUIO_WAIT_BUFFER, &record, sizeof record), -2);
}

TEST_F(DriverAccessTest, FailedCompletionsMapByTheirError) {
    plug({rigCamera(4, 0xA0)});
    kz::DriverAccess driver;
    ASSERT_EQ(driver.Open(0, instanceIdOf(0)), 0);
    // The last four statuses carry no error severity in their top bits, so the control counts as
    // done and gives 0. The same numbers taken as errors do fail in the table below: 0x80 is 128
    // and gives -4, 0x102 is 258 and gives -138.
    const std::vector<std::pair<uint32_t, int32_t>> table = {
        {0xC0000184, -19}, {0xC000000D, -2}, {0xC0000005, -14}, {0xC0000001, -1},
        {0x00000080, 0},   {0x000000C0, 0},  {0x00000101, 0},   {0x00000102, 0}};
    for (const auto& [status, result] : table) {
        // Armed after Open and again for each row, so that the one IOCtl below meets it.
        kz::kernel::injectUserRequestFault(kz::kernel::UserRequestKind::DeviceControl, 1,
                                           static_cast<kz::kernel::NTSTATUS>(status));
        uint32_t value = 0;
        EXPECT_EQ(driver.IOCtl(quill::IOCTL_FPGAUIO_READ_FAMILY, &value, sizeof value), result)
            << std::hex << status;
    }
    // Calls the mapping itself, which reaches errors that the injected statuses do not produce.
    // 0xC0000005 and 998 share -14, 0xC000000D and 87 share -2.
    for (const auto& [error, result] : std::vector<std::pair<uint32_t, int32_t>>{{0, 0},
                                                                                 {22, -19},
                                                                                 {128, -4},
                                                                                 {258, -138},
                                                                                 {0xC0000005, -14},
                                                                                 {998, -14},
                                                                                 {0xC000000D, -2},
                                                                                 {87, -2},
                                                                                 {31, -1}}) {
        EXPECT_EQ(kz::driverAccessResultOfError(error), result) << error;
    }
}

}  // namespace
