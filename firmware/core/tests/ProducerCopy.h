/*
 * Turns the entry points of one firmware copy into plain calls, looking each function up by name.
 * A test calls init, then create, then works with the registers, and finishes with destroy. Calls
 * that return a status leave the check to the caller, whereas those that return data, such as
 * read32 or info, record a failed status as a test failure and still return what they have,
 * starting from zeroed storage.
 */
#pragma once

// A firmware copy as the producer drives it: loaded unbound, then init, create and the register accesses
// through the entry points, bound by name.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/core/EntryPoints.h"
#include "firmware/core/FpgaAccess.h"
#include "firmware/core/StatusLed.h"
#include "tests/e2e/FirmwareRig.h"

namespace fwtest {

// A copy as the producer drives it: loaded unbound, then init and create by name.
struct Camera {
    Camera(FirmwareRig& rig, unsigned n) : rig(rig), n(n), fw(rig.copy(n, false)) {}
    // The index is separate from n, so a test can pass one that differs from the camera whose
    // instance id is used.
    std::int32_t init(unsigned index) {
        return fw.fn<decltype(GenTLInterfaceKzEmbeddedInit)>("GenTLInterfaceKzEmbeddedInit")(
            index, rig.instanceId(n).c_str());
    }
    std::int32_t init() { return init(n); }
    std::int32_t create() {
        return fw.fn<decltype(GenTLInterfaceKzEmbeddedCreate)>("GenTLInterfaceKzEmbeddedCreate")(
            n, rig.instanceId(n).c_str());
    }
    std::int32_t disconnect() {
        return fw.fn<decltype(GenTLInterfaceKzEmbeddedDisconnect)>("GenTLInterfaceKzEmbeddedDisconnect")();
    }
    std::int32_t destroy() {
        return fw.fn<decltype(GenTLInterfaceKzEmbeddedDestroy)>("GenTLInterfaceKzEmbeddedDestroy")();
    }
    CameraInfoRecord info() {
        CameraInfoRecord r{};
        EXPECT_EQ(0, fw.fn<decltype(GetCameraInfo)>("GetCameraInfo")(&r));
        return r;
    }
    std::uint32_t read32(std::uint32_t address) {
        std::uint32_t v = 0;
        EXPECT_EQ(0, fw.fn<decltype(GenTLInterfaceRead)>("GenTLInterfaceRead")(address, &v, 4));
        return v;
    }
    // The buffer has one zero byte more than is read, so text that fills the whole length still
    // ends properly. Shorter text is cut at its first zero byte.
    std::string readText(std::uint32_t address, std::uint32_t length) {
        std::vector<char> text(length + 1, 0);
        EXPECT_EQ(0, fw.fn<decltype(GenTLInterfaceRead)>("GenTLInterfaceRead")(address, text.data(), length));
        return text.data();
    }
    std::uint32_t write(std::uint32_t address, const void* data, std::uint32_t length) {
        return fw.fn<decltype(GenTLInterfaceWrite)>("GenTLInterfaceWrite")(address, data, length);
    }
    std::uint32_t write32(std::uint32_t address, std::uint32_t value) { return write(address, &value, 4); }
    std::uint32_t owner() {
        quill::DriverUserInfo info{};
        EXPECT_EQ(0, fw.fn<decltype(read_user_info)>("read_user_info")(&info));
        return info.ownerProcessId;
    }
    // Replaces the whole record: the field after the process id becomes 0 too.
    void setOwner(std::uint32_t pid) {
        quill::DriverUserInfo info{pid, 0};
        EXPECT_EQ(0, fw.fn<decltype(write_user_info)>("write_user_info")(&info));
    }
    // There is no separate getter here: the status is what LedSetStatus returns when called with
    // kNoneSaved.
    std::uint32_t led() {
        auto set = fw.fn<decltype(LedSetStatus)>("LedSetStatus");
        return set(fw::led::kNoneSaved);
    }
    // What the LED's PWM channels (red, green, blue) hold.
    std::vector<std::uint32_t> ledChannels() {
        auto read = fw.fn<decltype(IoRead32)>("IoRead32");
        const auto base = static_cast<std::int32_t>(fw::led::kBase);
        return {read(base, fw::led::kRed), read(base, fw::led::kGreen), read(base, fw::led::kBlue)};
    }
    FirmwareRig& rig;
    unsigned n;
    FirmwareCopy& fw;
};

}  // namespace fwtest
