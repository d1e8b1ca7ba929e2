/*
 * Checks that the enumerator loads the FreeImage library when it is constructed and lets go of it
 * when it is destroyed, and that a missing library costs only a log message. The captured debug
 * output is the evidence for both.
 */
#include "virtualdevice/VirtualDeviceEnumerator.h"

#include "driver/tests/DriverTestSupport.h"
#include "foundation/DebugOutput.h"
#include "foundation/LogMsgWriter.h"
#include "virtualdevice/FreeImageAdapter.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kz::test {
namespace {

class EnumeratorFreeImageTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        // The flags file has to be complete before the writer that names it is created; the
        // temporary stream closes it at the end of this statement.
        std::ofstream(dataDir_ / "Logs" / "kzDebugFlags.kzd")
            << "<DebugWriterList><DebugWriter name=\"enum\" flags=\"111110\" "
               "outputmask=\"010\"/></DebugWriterList>\n";
        writer_ = std::make_unique<LogMsgWriter>("enum", "kzDebugFlags.kzd");
    }

    kz::DebugOutputCapture log_;
    std::unique_ptr<LogMsgWriter> writer_;
};

TEST_F(EnumeratorFreeImageTest, LoadsTheLibraryForItsLifetime) {
    {
        // The inner scope ends the enumerator's life, so that the check after it sees the released
        // library.
        VirtualDeviceEnumerator enumerator(hostList_, writer_.get());
        EXPECT_TRUE(FreeImageAdapter::instance().isAvailable());
    }
    EXPECT_FALSE(FreeImageAdapter::instance().isAvailable());
    EXPECT_EQ(log_.text().find("could not be loaded"), std::string::npos) << log_.text();
}

TEST_F(EnumeratorFreeImageTest, WithoutTheLibraryOnlyLogs) {
    // Has to stand before the enumerator, whose constructor does the loading.
    FreeImageAdapter::ScopedHide hidden;
    VirtualDeviceEnumerator enumerator(hostList_, writer_.get());
    EXPECT_FALSE(FreeImageAdapter::instance().isAvailable());
    EXPECT_NE(log_.text().find(
                  "kz::VirtualDeviceEnumerator::VirtualDeviceEnumerator: The 'FreeImage' library could "
                  "not be loaded. Only BMP and PGM support will be available when loading images from "
                  "a user defined directory. Message: Dynamic Library FreeImage not found on the "
                  "system(-2125).\n"),
              std::string::npos)
        << log_.text();
    // Both devices are still found without the library.
    EXPECT_EQ(enumerator.Enumerate(), 2);
}

}  // namespace
}  // namespace kz::test
