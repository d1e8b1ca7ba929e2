// The read-only word that locks ReverseX while the transport layer holds the parameters locked: set by each
// IMX family that can mirror its rows, left clear by those that cannot.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "firmware/core/RegisterMap.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/tests/ImxTestSupport.h"

namespace {

namespace sreg = fw::sreg;

TEST(ImxReverseXLock, SetByEveryFamilyThatMirrorsItsRows) {
    struct Opening {
        std::uint8_t type;
        const char* name;
        std::uint32_t lock;
    };
    // The IMX183 family (IMX226, IMX183) and the polarised IMX250 offer no ReverseX.
    const Opening cases[] = {
        {39, "IMX174", 1}, {65, "IMX178", 1},     {70, "IMX226", 0}, {71, "IMX183", 0},
        {46, "IMX250", 1}, {68, "IMX250_POL", 0}, {56, "IMX253", 1}, {63, "IMX420", 1},
    };
    for (const Opening& c : cases) {
        SCOPED_TRACE(c.name);
        imxtest::OpenImxCamera open(std::vector<std::uint8_t>{c.type, 0, 0, 0, 3, 0, 0, 0, 0, 0});
        fwtest::Camera& cam = open.camera;
        EXPECT_EQ(c.name, cam.readText(fw::reg::kCommonReadOnly + sreg::cro::kSensorName, 32));
        EXPECT_EQ(c.lock, cam.read32(fw::reg::kCommonReadOnly + sreg::cro::kReverseXLock));
    }
}

}  // namespace
