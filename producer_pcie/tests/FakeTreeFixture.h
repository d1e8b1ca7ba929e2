/*
 * Drives the producer through its C exports and keeps a direct pointer to the fake interface
 * beside the handles, so a test can change the fake's behaviour and watch the result from outside.
 * A test calls open() first, since the other helpers use the handles it fills; TearDown() closes
 * the library before it drops the enumerator.
 */
#pragma once

// The producer opened over a FakeEnumerator, with the fake interface open, through the exports compiled
// into the test.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FakeDevice.h"
#include "GenTLFixture.h"
#include "platform/gentl/GenTLApi.h"
#include "producer_pcie/GenTLExtensions.h"

namespace fakereg {
// Interface port.
constexpr uint64_t deviceUpdateList = 0x01000118;
constexpr uint64_t deviceUpdateTimeout = 0x0100011C;
constexpr uint64_t deviceSelector = 0x01000124;
constexpr uint64_t deviceSelectorMax = 0x02000008;
constexpr uint64_t deviceID = 0x02000238;
constexpr uint64_t deviceSerialNumber = 0x020002F8;
constexpr uint64_t deviceAccessStatus = 0x0200035C;
// Device port.
constexpr uint64_t streamSelector = 0x01000010;
constexpr uint64_t streamID = 0x02000394;
}  // namespace fakereg

class FakeTree : public GenTLFixture {
protected:
    // The enumerator is installed before the library is opened, so that TLOpen() finds the fake. A
    // failed ASSERT leaves only this function, not the test that called it, and fake_ then stays
    // null.
    void open(std::vector<std::string> deviceIDs) {
        enumerators_ = std::make_unique<FakeEnumerators>(std::move(deviceIDs));
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpen(&tl_), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpenInterface(tl_, "FakeIF0", &if_), GC_ERR_SUCCESS);
        // The handle is a void pointer, so it is first cast to the base port type and from there
        // down to the fake, which lets the compiler adjust the address.
        fake_ = static_cast<FakeInterface*>(static_cast<kz::TransportLayerBasePort*>(if_));
    }

    void TearDown() override {
        if (tl_ != nullptr) {
            GCCloseLib();
        }
        enumerators_.reset();
        GenTLFixture::TearDown();
    }

    // A failure is recorded but does not stop the test, so callers check the handle before they
    // use it.
    DEV_HANDLE openDevice(const std::string& id, DEVICE_ACCESS_FLAGS flags = DEVICE_ACCESS_CONTROL) {
        DEV_HANDLE device = nullptr;
        EXPECT_EQ(IFOpenDevice(if_, id.c_str(), flags, &device), GC_ERR_SUCCESS) << lastErrorText();
        return device;
    }

    static FakeDevice& fakeOf(DEV_HANDLE device) {
        return static_cast<FakeDevice&>(*static_cast<kz::TransportLayerBasePort*>(device));
    }

    GC_ERROR write(void* port, uint64_t address, uint32_t value) {
        size_t size = sizeof value;
        return GCWritePort(port, address, &value, &size);
    }

    uint32_t read(void* port, uint64_t address) {
        uint32_t value = 0;
        size_t size = sizeof value;
        EXPECT_EQ(GCReadPort(port, address, &value, &size), GC_ERR_SUCCESS) << lastErrorText();
        return value;
    }

    std::string readText(void* port, uint64_t address, size_t length) {
        // The extra zero byte ends the text even when the register fills the whole length; the
        // result stops at the first zero.
        std::vector<char> text(length + 1, 0);
        size_t size = length;
        EXPECT_EQ(GCReadPort(port, address, text.data(), &size), GC_ERR_SUCCESS) << lastErrorText();
        return std::string(text.data());
    }

    static std::string lastErrorText() {
        GC_ERROR code = 0;
        char text[1024] = {};
        size_t size = sizeof text;
        GCGetLastError(&code, text, &size);
        return text;
    }

    static GC_ERROR lastErrorCode() {
        GC_ERROR code = 0;
        char text[1024] = {};
        size_t size = sizeof text;
        GCGetLastError(&code, text, &size);
        return code;
    }

    std::unique_ptr<FakeEnumerators> enumerators_;
    TL_HANDLE tl_ = nullptr;
    IF_HANDLE if_ = nullptr;
    FakeInterface* fake_ = nullptr;
};
