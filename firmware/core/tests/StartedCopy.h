#pragma once

// A copy after the start-up steps that reach the FLASH (the FPGA access, the cores, the I2C buses and the
// file access), with the device's capability store open and the file manager registered and initialised and
// the dispatcher's running flags set.

#include <gtest/gtest.h>

#include <cstdint>

#include "firmware/core/Capabilities.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/FileAccess.h"
#include "firmware/core/FpgaCore.h"
#include "firmware/core/I2cBuses.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "tests/e2e/FirmwareRig.h"

namespace fwtest {

inline void startFileAccess(FirmwareRig& rig, unsigned n = 0) {
    ASSERT_EQ(0, rig.open(n));
    FirmwareCopy& fw = rig.copy(n);
    fw.fn<decltype(alt_sys_init)>("alt_sys_init")();
    EXPECT_EQ(0, fw.fn<decltype(I2CDriverInit)>("I2CDriverInit")());
    EXPECT_EQ(0u, fw.fn<decltype(InitializeFileAccess)>("InitializeFileAccess")());
    EXPECT_EQ(0, fw.fn<decltype(FileManagerRegister)>("FileManagerRegister")());
    fw.fn<decltype(CAPS_STD_Open)>("CAPS_STD_Open")(&fw.data<CapsStore>("g_DeviceCapsStore"));
    fw.fn<decltype(DM_CallAllInitializeFunctions)>("DM_CallAllInitializeFunctions")(0);
    markDispatcherRunning(fw);
    rig.camera(n).flashCore().clearFlashLog();
}

}  // namespace fwtest
