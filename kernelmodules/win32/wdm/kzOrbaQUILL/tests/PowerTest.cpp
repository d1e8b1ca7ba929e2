/*
 * Checks what the driver does when power or the device itself goes away, and that the owner record
 * is shared between processes. The first two tests park a thread in a buffer wait, take the
 * machine to sleep or pull the camera out, then expect the wait to end, locked pages to be
 * released and later requests to fail with operationAborted. The third brings up a camera that
 * cannot start. The last runs this same binary again as a child that writes the record, then reads
 * it back under the same simulation root.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "kernelmodules/win32/wdm/kzOrbaQUILL/tests/QuillRig.h"
#include "platform/kernel/Dma.h"

extern char** environ;

namespace {

using namespace quilltest;
using namespace std::chrono_literals;

TEST(Power, SleepReleasesTheRingAndTheDeviceRefusesEverythingAfterwards) {
    QuillRig rig;
    rig.camera->dma().setPacing(sim::Pacing::Manual);
    auto file = rig.open();
    PageBuffer buffer(8192);
    ASSERT_EQ(0, rig.queue(file, buffer.address(), 8192));
    WaitResult waited;
    // The lambda writes waited on the other thread, so the test may read it only after join().
    std::thread waiter([&] { waited = rig.wait(file, buffer.address()); });
    while (kk::kernelEventWaiters() == 0) std::this_thread::sleep_for(1ms);
    // Sleeping before the waiter is parked could send its request to a driver that already refuses
    // everything, which is why the loop above comes first.
    rig.kernel().sleep();
    waiter.join();
    EXPECT_EQ(0, waited.status);  // released, not completed
    // QuillRig::wait puts this value in the record beforehand; finding it intact shows that no
    // result sequence was stored.
    EXPECT_EQ(0xDEADBEEFu, waited.record.resultSequence);
    EXPECT_EQ(0u, kk::lockedMdls());
    rig.kernel().wake();

    // Requests on the old handle stay refused even though the machine is awake again.
    std::uint32_t error = 0;
    rig.get32(file, quill::IOCTL_FPGAUIO_READ_FAMILY, &error);
    EXPECT_EQ(win32::error::operationAborted, error);
    std::uint32_t error2 = 0;
    rig.queue(file, buffer.address(), 8192, &error2);
    EXPECT_EQ(win32::error::operationAborted, error2);
    std::uint32_t value = 0, read = 0;
    EXPECT_EQ(win32::error::operationAborted, file.readAt(&value, 4, 0x1000, &read));
}

TEST(Power, SurpriseRemovalWakesWaitersAndCancelsLaterRequests) {
    QuillRig rig;
    rig.camera->dma().setPacing(sim::Pacing::Manual);
    auto file = rig.open();
    PageBuffer buffer(8192);
    ASSERT_EQ(0, rig.queue(file, buffer.address(), 8192));
    WaitResult waited;
    std::thread waiter([&] { waited = rig.wait(file, buffer.address()); });
    while (kk::kernelEventWaiters() == 0) std::this_thread::sleep_for(1ms);
    sim::PciBus::instance().pullOut(rig.camera);
    // Pulling the camera only changes the bus; the rescan lets the kernel notice. The rig's
    // destructor later does both again for the same camera.
    rig.kernel().rescan();
    waiter.join();
    EXPECT_EQ(0, waited.status);
    EXPECT_EQ(0u, kk::lockedMdls());
    std::uint32_t error = 0;
    rig.get32(file, quill::IOCTL_FPGAUIO_READ_FAMILY, &error);
    EXPECT_EQ(win32::error::operationAborted, error);
    EXPECT_TRUE(rig.kernel().interfacePaths(quill::kDeviceInterfaceGuid, rig.instanceId, true).empty());
    file.close();
    // The node may be gone from the list or still be in it; if it is listed, it must not be
    // started.
    for (const auto& node : rig.kernel().deviceNodes()) {
        if (node.instanceId == rig.instanceId) {
            EXPECT_FALSE(node.started);
        }
    }
}

TEST(Power, DeviceWithoutRegisterWindowDoesNotStart) {
    sim::QuillCameraConfig config;
    config.registerWindowLength = 0;
    QuillRig rig(config);
    EXPECT_TRUE(rig.path.empty());
    // Guards against a loop that matches no node and so checks nothing.
    bool found = false;
    for (const auto& node : rig.kernel().deviceNodes()) {
        if (node.instanceId != rig.instanceId) continue;
        found = true;
        EXPECT_FALSE(node.started);
        EXPECT_EQ(kk::STATUS_INSUFFICIENT_RESOURCES, node.problem);
    }
    EXPECT_TRUE(found);
}

// The owner record is state of the machine: a second process sees what the first one wrote.
TEST(OwnerRecord, SecondProcessSeesTheFirstOnesRecord) {
    // The variable selects the role: when it is set, this process is the child and its value is
    // the simulation root to use.
    if (const char* child = std::getenv("KZ_QUILL_OWNER_CHILD")) {
        QuillRig rig({}, child);
        auto file = rig.open();
        quill::DriverUserInfo info{static_cast<std::uint32_t>(::getpid()), 0x0BADF00D};
        std::uint32_t returned = 0;
        ASSERT_EQ(0u, file.control(quill::IOCTL_FPGAUIO_WRITE_USER_INFO, nullptr, 0, &info, sizeof info, &returned));
        return;
    }
    const auto root = std::filesystem::temp_directory_path() / ("kzsim-owner-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    std::vector<std::string> env;
    // gtest's own variables stay behind: a shard setting would filter the child's one test away.
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "GTEST_", 6) != 0) env.emplace_back(*e);
    }
    env.push_back("KZ_QUILL_OWNER_CHILD=" + root.string());
    std::vector<char*> envp;
    // Pointers are taken only once env is complete, since another push_back could move the strings
    // and leave them dangling.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Must match this test's own suite and name, or the child will not run it.
    std::string filter = "--gtest_filter=OwnerRecord.SecondProcessSeesTheFirstOnesRecord";
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(0, ::posix_spawn(&child, exe, nullptr, nullptr, argv, envp.data()));
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    {
        // The inner scope destroys the rig before the root directory is removed.
        QuillRig rig({}, root);
        auto file = rig.open();
        quill::DriverUserInfo info{};
        std::uint32_t returned = 0;
        ASSERT_EQ(0u, file.control(quill::IOCTL_FPGAUIO_READ_USER_INFO, nullptr, 0, &info, sizeof info, &returned));
        // A clean exit alone does not prove that the child wrote anything; its process id in the
        // record does.
        EXPECT_EQ(static_cast<std::uint32_t>(child), info.ownerProcessId);
        EXPECT_EQ(0x0BADF00Du, info.reserved);
    }
    std::filesystem::remove_all(root);
}

}  // namespace
