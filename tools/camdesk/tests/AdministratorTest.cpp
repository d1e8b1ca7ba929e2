// The administrator test: the calling thread's effective user, the producer's variable forcing "not
// elevated".
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "producer_pcie/CallerElevation.h"
#include "tools/camdesk/Administrator.h"

namespace {

TEST(Administrator, TheSuperuserUnlessForced) {
    EXPECT_EQ(isRunningAsAdministrator(), geteuid() == 0);
    setenv(kz::forceNotElevatedVariable, "1", 1);
    EXPECT_FALSE(isRunningAsAdministrator());
    setenv(kz::forceNotElevatedVariable, "", 1);
    EXPECT_EQ(isRunningAsAdministrator(), geteuid() == 0);
    unsetenv(kz::forceNotElevatedVariable);
}

TEST(Administrator, AThreadThatDropsItsOwnEffectiveUserIsAskedAsThatUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to run as root";
    bool inThread = true;
    std::thread other([&] {
        // The raw call changes this thread's credentials alone.
        ASSERT_EQ(syscall(SYS_setresuid, -1, 65534, -1), 0);
        inThread = isRunningAsAdministrator();
        syscall(SYS_setresuid, -1, 0, -1);
    });
    other.join();
    EXPECT_FALSE(inThread);
    EXPECT_TRUE(isRunningAsAdministrator());
}

}  // namespace
