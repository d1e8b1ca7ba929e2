// The camera's I2C and serial interfaces and the lens controllers as a consumer drives them: features by name
// through Aravis's evaluator on the producer's remote port, the camera's own firmware library behind it, and
// simulated peers on its I2C bus and serial line.

#include <arv.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LinkedExports.h"
#include "PcieRig.h"
#include "platform/gentl/AravisPort.h"
#include "platform/hardware/LensPeers.h"

namespace {

using Bytes = std::vector<uint8_t>;

class PcieSerialAravis : public PcieRig {
protected:
    void SetUp() override {
        // This folder is not a variant of the double, so setUpIn() is called directly. The camera
        // must be plugged in before the interface is opened, and the adapter needs the remote port
        // of the opened device.
        setUpIn(KZ_FIRMWARE_T_DIR);
        plug({rigCamera(4, 0xA0)});
        openInterface();
        device_ = openDevice(0, DEVICE_ACCESS_CONTROL);
        // A fatal failure in SetUp() skips the test body but not TearDown(), which is why
        // TearDown() checks aravis_ and device_ for null.
        ASSERT_NE(device_, nullptr);
        aravis_ = std::make_unique<gentl::AravisPort>(api_, remotePort(device_));
    }
    // Goes backwards through the set-up: the serial interface is switched off by feature while the
    // adapter still works, the adapter goes before the device whose port it uses, and the base
    // class closes the library last.
    void TearDown() override {
        if (aravis_) {
            flag("kzSerialInterfaceEnable", false);
            aravis_.reset();
        }
        if (device_)
            DevClose(device_);
        PcieRig::TearDown();
    }

    kz::sim::QuillCamera& camera() { return *cameras_.at(0); }
    ArvDevice* dev() { return aravis_->device(); }

    // The GenTL code behind a failed access, as the adapter reports it.
    static GC_ERROR code(GError* error) {
        if (!error)
            return GC_ERR_SUCCESS;
        // The searched text is 12 characters long, so at + 12 is where the number starts: "failed
        // with -1010" gives -1010. A message without it counts as GC_ERR_ERROR. The error is freed
        // here, so callers must not use it after this call.
        const char* at = std::strstr(error->message, "failed with ");
        const GC_ERROR result = at ? static_cast<GC_ERROR>(std::atoi(at + 12)) : GC_ERR_ERROR;
        g_error_free(error);
        return result;
    }
    // The readers record a failure themselves and return the value, while set(), flag(), choose()
    // and execute() return the code, because tests also use those to provoke refusals.
    int64_t get(const char* name) {
        GError* error = nullptr;
        const int64_t value = arv_device_get_integer_feature_value(dev(), name, &error);
        EXPECT_EQ(GC_ERR_SUCCESS, code(error)) << name;
        return value;
    }
    std::string text(const char* name) {
        GError* error = nullptr;
        const char* value = arv_device_get_string_feature_value(dev(), name, &error);
        EXPECT_EQ(GC_ERR_SUCCESS, code(error)) << name;
        // A null string becomes an empty one, since building a std::string from null is undefined.
        return value ? value : "";
    }
    GC_ERROR set(const char* name, int64_t value) {
        GError* error = nullptr;
        arv_device_set_integer_feature_value(dev(), name, value, &error);
        return code(error);
    }
    GC_ERROR flag(const char* name, bool on) {
        GError* error = nullptr;
        arv_device_set_boolean_feature_value(dev(), name, on, &error);
        return code(error);
    }
    GC_ERROR choose(const char* name, const char* entry) {
        GError* error = nullptr;
        arv_device_set_string_feature_value(dev(), name, entry, &error);
        return code(error);
    }
    GC_ERROR execute(const char* name) {
        GError* error = nullptr;
        arv_device_execute_command(dev(), name, &error);
        return code(error);
    }
    ArvGcRegister* block(const char* name) {
        ArvGcNode* node = arv_device_get_feature(dev(), name);
        EXPECT_TRUE(node && ARV_IS_GC_REGISTER(node)) << name;
        return ARV_GC_REGISTER(node);
    }
    void setBytes(const char* name, Bytes bytes) {
        // The register is written as a whole block of 32 bytes: shorter input is filled up with
        // zeros, so an empty list clears the buffer.
        bytes.resize(32, 0);
        GError* error = nullptr;
        arv_gc_register_set(block(name), bytes.data(), bytes.size(), &error);
        EXPECT_EQ(GC_ERR_SUCCESS, code(error)) << name;
    }
    Bytes bytes(const char* name) {
        GError* error = nullptr;
        // Prefilled with 0xAA so that zeros in the result must have been read and are not left
        // over from here.
        Bytes result(32, 0xAA);
        arv_gc_register_get(block(name), result.data(), result.size(), &error);
        EXPECT_EQ(GC_ERR_SUCCESS, code(error)) << name;
        return result;
    }
    std::vector<uint32_t> uartControlWrites() {
        std::vector<uint32_t> control;
        // The log covers all accesses since it was last cleared; clear it first when just one step
        // is of interest.
        for (const kz::sim::RegisterAccess& a : camera().accessLog())
            if (a.write && a.offset == kz::sim::UartCore::kBase + kz::sim::UartCore::kControl)
                control.push_back(static_cast<uint32_t>(a.value));
        return control;
    }

    DEV_HANDLE device_ = nullptr;
    // Members are destroyed in reverse order, so standing before aravis_ keeps this table alive
    // for as long as the adapter needs it.
    const gentl::GenTLFunctions api_ = linkedExports();  // the adapter keeps a pointer to it
    std::unique_ptr<gentl::AravisPort> aravis_;
};

TEST_F(PcieSerialAravis, PlainBytesThroughTheEchoPeer) {
    auto echo = std::make_shared<kz::sim::EchoPeer>(115200);
    camera().uart().attach(echo);
    ASSERT_EQ(GC_ERR_SUCCESS, choose("kzSerialInterfaceMode", "Plain"));
    ASSERT_EQ(GC_ERR_SUCCESS, flag("kzSerialInterfaceEnable", true));
    EXPECT_EQ(115200, get("kzSerialInterfaceBaudRate"));
    setBytes("kzSerialInterfaceBuffer", {'h', 'e', 'l', 'l', 'o'});
    ASSERT_EQ(GC_ERR_SUCCESS, set("kzSerialInterfaceBytesToWrite", 5));
    ASSERT_EQ(GC_ERR_SUCCESS, execute("kzSerialInterfaceWrite"));
    // The bytes travel over a simulated line in real time, so the count is polled until all five
    // have come back.
    EXPECT_TRUE(eventually([&] { return get("kzSerialInterfaceBytesAvailableForRead") == 5; }));
    EXPECT_EQ("hello", echo->log());

    // Cleared so that the "hello" found after the read cannot be what was written before. The read
    // asks for 32 bytes although 5 are waiting, and BytesToRead then tells how many came.
    setBytes("kzSerialInterfaceBuffer", {});
    ASSERT_EQ(GC_ERR_SUCCESS, set("kzSerialInterfaceBytesToRead", 32));
    ASSERT_EQ(GC_ERR_SUCCESS, execute("kzSerialInterfaceRead"));
    Bytes expected(32, 0);
    std::memcpy(expected.data(), "hello", 5);
    EXPECT_EQ(expected, bytes("kzSerialInterfaceBuffer"));
    EXPECT_EQ("hello", text("kzSerialInterfaceBufferAscii"));
    EXPECT_EQ(5, get("kzSerialInterfaceBytesToRead"));
    EXPECT_EQ(0, get("kzSerialInterfaceBytesAvailableForRead"));

    EXPECT_EQ(GC_ERR_SUCCESS, set("kzSerialInterfaceBaudRate", 9600));
    // 125000000 / 9600 is 13020 in whole numbers, less 1 gives 13019. The refused rate of 14400
    // must leave this divisor as it is.
    EXPECT_EQ(13019u, camera().uart().divisor());
    EXPECT_EQ(GC_ERR_IO, set("kzSerialInterfaceBaudRate", 14400));
    EXPECT_EQ(13019u, camera().uart().divisor());
}

TEST_F(PcieSerialAravis, TheLiquidLensFocus) {
    auto lens = std::make_shared<kz::sim::LiquidLensPeer>();
    // Set before the interface is enabled, because enabling reads the focus from the lens; the
    // feature must then show this value and not a default.
    lens->setReg(0, 0x0800);
    camera().uart().attach(lens);
    ASSERT_EQ(GC_ERR_SUCCESS, choose("kzSerialInterfaceMode", "InveniosLiquidLens"));
    ASSERT_EQ(GC_ERR_SUCCESS, flag("kzSerialInterfaceEnable", true));
    EXPECT_EQ(125000000u / 57600 - 1, camera().uart().divisor());
    EXPECT_EQ(0x0800, get("kzLiquidLensSetFocusValue"));
    const Bytes opened = lens->log();
    ASSERT_GE(opened.size(), 5u);
    // The last byte is the sum of those before it: 02 + 38 + 00 + 02 = 3C, and in the next message
    // 02 + 38 + 03 + 01 = 3E.
    EXPECT_EQ((Bytes{0x02, 0x38, 0x00, 0x02, 0x3C}),
              Bytes(opened.begin(), opened.begin() + 5));  // the focus read
    EXPECT_EQ((Bytes{0x02, 0x38, 0x03, 0x01, 0x3E}),
              Bytes(opened.begin() + 5, opened.begin() + 10));  // power mode

    lens->clearLog();
    EXPECT_EQ(GC_ERR_SUCCESS, set("kzLiquidLensSetFocusValue", 0x1234));
    // The value goes out low byte first, so 0x1234 is sent as 34 12. The sum 02 + 37 + 00 + 02 +
    // 34 + 12 gives 81.
    EXPECT_EQ((Bytes{0x02, 0x37, 0x00, 0x02, 0x34, 0x12, 0x81}), lens->log());
    EXPECT_EQ(0x1234u, lens->reg(0));
    EXPECT_EQ("NoError", text("kzLiquidLensStatus"));

    using F = kz::sim::LiquidLensPeer::Fault;
    struct Case {
        F fault;
        const char* status;
    };
    for (const Case c :
         {Case{F::silence, "StatusReadErrorNoAnswer"}, Case{F::wrongCheck, "StatusReadErrorCRC"},
          Case{F::nak, "StatusReadErrorNakAnswer"}, Case{F::wrongStart, "StatusReadErrorInvalidAnswer"}}) {
        lens->setFault(c.fault);
        // Read afresh in each round, so errors that the previous round's status query added do not
        // disturb the comparison with errors + 1.
        const int64_t errors = get("kzLiquidLensErrorCount");
        EXPECT_EQ(GC_ERR_IO, set("kzLiquidLensSetFocusValue", 0x0100)) << c.status;
        EXPECT_EQ(errors + 1, get("kzLiquidLensErrorCount")) << c.status;
        EXPECT_EQ(c.status, text("kzLiquidLensStatus"));  // its own refresh fails alike
    }
}

TEST_F(PcieSerialAravis, TheStepperLensMotors) {
    auto stepper = std::make_shared<kz::sim::StepperPeer>();
    camera().uart().attach(stepper);
    ASSERT_EQ(GC_ERR_SUCCESS, choose("kzSerialInterfaceMode", "OptoEngineeringStepper"));
    ASSERT_EQ(GC_ERR_SUCCESS, flag("kzSerialInterfaceEnable", true));
    // Enabling the interface sends these five commands by itself. The whole log is compared, so an
    // additional or reordered command fails the test.
    EXPECT_EQ("*4 0\r*3 0\r*15\r*-20\r*-21\r", stepper->log());
    ASSERT_EQ(GC_ERR_SUCCESS, choose("kzStepperMotorSelector", "All"));
    EXPECT_EQ(100, get("kzStepperStatus"));  // the "all" slot: the refresh fills the motors' own
    ASSERT_EQ(GC_ERR_SUCCESS, choose("kzStepperMotorSelector", "Focus"));
    EXPECT_EQ(500, get("kzStepperSpeedManual"));
    EXPECT_EQ(12, get("kzStepperFirmwareVersion"));

    ASSERT_EQ(GC_ERR_SUCCESS, set("kzStepperDesiredPosition", 1500));
    bool sawMoving = false;
    EXPECT_TRUE(eventually([&] {
        // The status is read before the position, so a motor on its way is noticed in an earlier
        // poll than the one that finds it standing at 1500.
        sawMoving |= get("kzStepperStatus") == kz::sim::StepperPeer::kMoving;
        return get("kzStepperCurrentPosition") == 1500 &&
               get("kzStepperStatus") == kz::sim::StepperPeer::kStanding;
    }));
    EXPECT_TRUE(sawMoving);

    // Set 2 is saved while the focus stands at 1500. The move home then takes the motors away from
    // there, so the 1500 read after loading the set must come from the saved values.
    EXPECT_EQ(GC_ERR_SUCCESS, set("kzStepperPositionSetSave", 2));
    ASSERT_EQ(GC_ERR_SUCCESS, choose("kzStepperMotorSelector", "All"));
    EXPECT_EQ(GC_ERR_SUCCESS, execute("kzStepperMoveToHome"));
    EXPECT_TRUE(eventually([&] { return stepper->motor(2).position == 0; }));
    ASSERT_EQ(GC_ERR_SUCCESS, choose("kzStepperMotorSelector", "Zoom"));
    ASSERT_EQ(GC_ERR_SUCCESS, set("kzStepperDesiredPosition", 3000));
    EXPECT_EQ(GC_ERR_SUCCESS, execute("kzStepperStop"));
    // The stop has to arrive before the motor reaches 3000. Its target must then equal its
    // position, otherwise it would still have somewhere to go.
    EXPECT_GT(3000, stepper->motor(1).position);
    EXPECT_EQ(stepper->motor(1).position, stepper->motor(1).target);
    EXPECT_EQ(GC_ERR_SUCCESS, set("kzStepperPositionSetLoad", 2));
    ASSERT_EQ(GC_ERR_SUCCESS, choose("kzStepperMotorSelector", "Focus"));
    EXPECT_EQ(1500, get("kzStepperCurrentPosition"));
    EXPECT_EQ(0, get("kzStepperErrorCount"));

    // A mode changed while the interface is open closes and reopens the UART.
    camera().clearAccessLog();
    EXPECT_EQ(GC_ERR_SUCCESS, choose("kzSerialInterfaceMode", "Plain"));
    // 0 is written on closing and 1 on reopening. The divisor is back at 115200 baud: 125000000 /
    // 115200 is 1085, less 1 gives 1084.
    EXPECT_EQ((std::vector<uint32_t>{0, 1}), uartControlWrites());
    EXPECT_EQ(1084u, camera().uart().divisor());
}

TEST_F(PcieSerialAravis, TheUserDeviceOnI2cBus1) {
    ASSERT_EQ(GC_ERR_SUCCESS, set("kzI2cInterfaceDeviceAddress", 2));
    ASSERT_EQ(GC_ERR_SUCCESS, set("kzI2cInterfaceDeviceSubAddress", 0x10));
    setBytes("kzI2cInterfaceBuffer", {1, 2, 3, 4, 5});
    ASSERT_EQ(GC_ERR_SUCCESS, set("kzI2cInterfaceBytesToWrite", 5));
    camera().i2c().clearLog();
    EXPECT_EQ(GC_ERR_SUCCESS, execute("kzI2cInterfaceWrite"));
    // One transfer: start with the device address 02, the sub-address 10, the five data bytes and
    // the stop.
    EXPECT_EQ((std::vector<std::string>{"S 02", "W 10", "W 01", "W 02", "W 03", "W 04", "W 05", "P"}),
              camera().i2c().log());
    setBytes("kzI2cInterfaceBuffer", {});
    ASSERT_EQ(GC_ERR_SUCCESS, set("kzI2cInterfaceBytesToRead", 5));
    EXPECT_EQ(GC_ERR_SUCCESS, execute("kzI2cInterfaceRead"));
    Bytes expected(32, 0);
    for (uint8_t i = 0; i < 5; ++i)
        expected[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(expected, bytes("kzI2cInterfaceBuffer"));

    // The buffer holds 32 bytes, so 33 must be refused for both directions. The bus log is cleared
    // before the read attempt, and its staying empty shows that the refusal comes before any
    // traffic.
    ASSERT_EQ(GC_ERR_SUCCESS, set("kzI2cInterfaceBytesToWrite", 33));
    EXPECT_EQ(GC_ERR_INVALID_PARAMETER, execute("kzI2cInterfaceWrite"));
    EXPECT_EQ(0xFFFFFFFF, get("kzI2cInterfaceWriteReg"));
    ASSERT_EQ(GC_ERR_SUCCESS, set("kzI2cInterfaceBytesToRead", 33));
    camera().i2c().clearLog();
    EXPECT_EQ(GC_ERR_INVALID_PARAMETER, execute("kzI2cInterfaceRead"));
    EXPECT_TRUE(camera().i2c().log().empty());

    // The length is valid again, so the I/O error that follows is due to address 4 and not to the
    // count.
    ASSERT_EQ(GC_ERR_SUCCESS, set("kzI2cInterfaceBytesToWrite", 1));
    ASSERT_EQ(GC_ERR_SUCCESS, set("kzI2cInterfaceDeviceAddress", 4));
    EXPECT_EQ(GC_ERR_IO, execute("kzI2cInterfaceWrite"));
    EXPECT_EQ(GC_ERR_SUCCESS, set("kzI2cInterfaceSpeed", 400));
    EXPECT_EQ(62u, camera().i2c().prescaler());
}

}  // namespace
