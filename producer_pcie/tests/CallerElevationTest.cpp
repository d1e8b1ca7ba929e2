// The administrator test before a camera reset: the seam forces either answer, the environment only "not
// elevated", and without either the calling thread's effective user decides.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include <cstdlib>

#include "platform/win32/Security.h"
#include "producer_pcie/CallerElevation.h"

namespace {

class CallerElevation : public ::testing::Test {
protected:
    void TearDown() override {
        kz::setElevationOverrideForTest(kz::ElevationOverride::none);
        unsetenv(kz::forceNotElevatedVariable);
    }
};

TEST_F(CallerElevation, TheSeamForcesEitherAnswer) {
    kz::setElevationOverrideForTest(kz::ElevationOverride::elevated);
    setenv(kz::forceNotElevatedVariable, "1", 1);
    EXPECT_TRUE(kz::IsCallerElevated());
    kz::setElevationOverrideForTest(kz::ElevationOverride::notElevated);
    EXPECT_FALSE(kz::IsCallerElevated());
}

TEST_F(CallerElevation, TheEnvironmentForcesOnlyNotElevated) {
    setenv(kz::forceNotElevatedVariable, "yes", 1);
    EXPECT_FALSE(kz::IsCallerElevated());
    setenv(kz::forceNotElevatedVariable, "", 1);
    EXPECT_EQ(kz::IsCallerElevated(), geteuid() == 0);
}

TEST_F(CallerElevation, TheSuperuserIsAnAdministrator) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs to run as root";
    }
    EXPECT_TRUE(win32::isCallerAdministrator());
    EXPECT_TRUE(kz::IsCallerElevated());
    // A thread that takes another effective user for itself (the raw call changes that thread alone) is
    // asked as that user, while this thread stays the superuser.
    bool inThread = true;
    std::thread other([&] {
        ASSERT_EQ(syscall(SYS_setresuid, -1, 65534, -1), 0);
        inThread = kz::IsCallerElevated();
        syscall(SYS_setresuid, -1, 0, -1);
    });
    other.join();
    EXPECT_FALSE(inThread);
    EXPECT_TRUE(kz::IsCallerElevated());
}

TEST_F(CallerElevation, AnotherUserIsNoAdministrator) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "runs as root";
    }
    EXPECT_FALSE(win32::isCallerAdministrator());
    EXPECT_FALSE(kz::IsCallerElevated());
}

}  // namespace
