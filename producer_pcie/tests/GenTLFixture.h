#pragma once

// The log test's data directory and namespace, with the debug flags that let the producer's errors and
// standard messages through to the captured debug output, and the build's producer folder in
// "GENICAM_GENTL64_PATH".

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "KzTestPaths.h"
#include "foundation/tests/LogFixture.h"
#include "platform/gentl/GenTLProducer.h"
#include "platform/win32/DebugOutput.h"

class GenTLFixture : public LogTest {
protected:
    void SetUp() override {
        LogTest::SetUp();
        writeFlags(R"(<DebugWriter name="streamgate.PCIe" flags="111110" outputmask="010" />)");
        setenv("GENICAM_GENTL64_PATH", KZ_GENTL_DIR, 1);
        capture_ = std::make_unique<win32::DebugOutputCapture>();
    }

    void TearDown() override {
        capture_.reset();
        LogTest::TearDown();
    }

    std::string log() const { return capture_->text(); }
    void clearLog() { capture_->clear(); }
    std::string ignoreFilePath() const { return logDir_ + "/ignoredInterfaces.pcie.txt"; }

    std::unique_ptr<win32::DebugOutputCapture> capture_;
};

// The header of the ignore file, as a consumer finds it.
inline const char* const kIgnoreFileHeader =
    "# This file can be used to configure the streamgate.PCIe.cti file to:\n"
    "#\n"
    "# 1. Ignore all interfaces of a specific type (by using CSI, PCI, GEV or U3V and the ignore flag 'I')\n"
    "# 2. Ignore specific interfaces (by using the interfaceID of the interfaces and the ignore flag 'I')\n"
    "# 3. Unignore specific interfaces even though their type is ignored (by using the interface ID of the "
    "interfaces and the unignore flag 'U')\n"
    "#\n"
    "# By default i.e. when this file has no valid entries, nothing is ignored.\n"
    "#\n"
    "# Syntax: [interface ID or type]=[I or U] (without the brackets, e.g. AA:BB:CC:DD:EE:FF_{UUID}=I) or "
    "kzPCIe_Interface=U or kzCSI_Interface=U\n";
