/*
 * Checks that an interrupt from the simulated camera sets the user event registered for its
 * source, and that the driver gives back what a registration holds. A control request hands over
 * the event's handle, the interrupt queues a DPC, and the DPC sets the event some time after the
 * raise. A test that expects an event to stay unset therefore first needs proof that the DPC has
 * run. Each registration takes one pool block under a common tag, so the number of blocks tells
 * how many events are registered.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kernelmodules/win32/wdm/kzOrbaQUILL/tests/QuillRig.h"
#include "platform/kernel/ObjectReference.h"
#include "platform/kernel/Pool.h"

namespace {

using namespace quilltest;
using namespace std::chrono_literals;

constexpr std::uint32_t kEventTag = kk::poolTag("KZEV");
// Long enough that a slow machine does not fail the test. A passing run returns as soon as the
// event is set.
constexpr std::uint32_t kWaitMs = 10000;

// Pairs the control code that registers an event with the interrupt source that must set it.
struct EventKind {
    const char* name;
    std::uint32_t code;
    sim::InterruptSource source;
};

class UserEvent : public ::testing::TestWithParam<EventKind> {};

TEST_P(UserEvent, InterruptSetsTheEventRegisteredForIt) {
    QuillRig rig;
    auto file = rig.open();
    auto event = win32::createEvent(true, false);
    ASSERT_EQ(0, rig.setEvent(file, GetParam().code, event->id()));
    // One block for the one event registered so far.
    EXPECT_EQ(1u, kk::outstandingPool(kEventTag));
    rig.camera->raise(GetParam().source);
    EXPECT_EQ(win32::WaitResult::signalled, event->wait(kWaitMs));
}

INSTANTIATE_TEST_SUITE_P(Kinds, UserEvent,
                         ::testing::Values(EventKind{"Io", quill::IOCTL_FPGAUIO_SET_IO_EVENT, sim::InterruptSource::Io},
                                           EventKind{"Statistic", quill::IOCTL_FPGAUIO_SET_STATISTIC_EVENT,
                                                     sim::InterruptSource::Statistic},
                                           EventKind{"SensorController", quill::IOCTL_FPGAUIO_SET_SC_EVENT,
                                                     sim::InterruptSource::SensorController}),
                         [](const auto& p) { return std::string(p.param.name); });

// DPCs run one after the other: once the statistic event is set, the DPCs raised before it have run.
void raiseAndDrain(QuillRig& rig, win32::DeviceFile& file, sim::InterruptSource source) {
    // This takes the place of any statistic event registered before. It stays registered after the
    // return, so callers find one more pool block than they registered themselves.
    auto marker = win32::createEvent(true, false);
    ASSERT_EQ(0, rig.setEvent(file, quill::IOCTL_FPGAUIO_SET_STATISTIC_EVENT, marker->id()));
    rig.camera->raise(source);
    // Raised second on purpose: its DPC runs after the one under test, so a set marker means the
    // earlier DPC is done.
    rig.camera->raise(sim::InterruptSource::Statistic);
    ASSERT_EQ(win32::WaitResult::signalled, marker->wait(kWaitMs));
}

// A second registration for the same source replaces the first and frees its block.
TEST(UserEvents, RegisteringAgainKeepsOnlyTheSecondEvent) {
    QuillRig rig;
    auto file = rig.open();
    auto first = win32::createEvent(true, false);
    auto second = win32::createEvent(true, false);
    ASSERT_EQ(0, rig.setEvent(file, quill::IOCTL_FPGAUIO_SET_IO_EVENT, first->id()));
    ASSERT_EQ(0, rig.setEvent(file, quill::IOCTL_FPGAUIO_SET_IO_EVENT, second->id()));
    raiseAndDrain(rig, file, sim::InterruptSource::Io);
    EXPECT_EQ(win32::WaitResult::signalled, second->wait(0));
    // A wait of 0 is enough, because the DPC that could have set this event has already run.
    EXPECT_EQ(win32::WaitResult::timeout, first->wait(0));
    EXPECT_EQ(2u, kk::outstandingPool(kEventTag));  // IO and the statistic marker
}

// A bad handle is refused, but the event registered before it is dropped as well, so the source
// ends up with none.
TEST(UserEvents, HandleThatIsNoEventLeavesNoneRegistered) {
    QuillRig rig;
    auto file = rig.open();
    auto event = win32::createEvent(true, false);
    auto mutex = win32::createMutex(false);
    for (const auto& [handle, status] : std::vector<std::pair<std::uint64_t, std::int32_t>>{
             {0xDEAD0000BEEFull, kk::STATUS_INVALID_HANDLE}, {mutex->id(), kk::STATUS_OBJECT_TYPE_MISMATCH}}) {
        // Registered anew in each round, so that there is something for the failing request to
        // remove.
        ASSERT_EQ(0, rig.setEvent(file, quill::IOCTL_FPGAUIO_SET_IO_EVENT, event->id()));
        EXPECT_EQ(status, rig.setEvent(file, quill::IOCTL_FPGAUIO_SET_IO_EVENT, handle));
        raiseAndDrain(rig, file, sim::InterruptSource::Io);
        EXPECT_EQ(win32::WaitResult::timeout, event->wait(0));
        EXPECT_EQ(1u, kk::outstandingPool(kEventTag));  // the marker only
    }
}

TEST(UserEvents, ShortInputIsRefusedAndKeepsTheRegisteredEvent) {
    QuillRig rig;
    auto file = rig.open();
    auto event = win32::createEvent(true, false);
    ASSERT_EQ(0, rig.setEvent(file, quill::IOCTL_FPGAUIO_SET_IO_EVENT, event->id()));
    // One byte short of a 64-bit handle. Unlike a bad handle, a short input is turned down before
    // the old registration is touched.
    EXPECT_EQ(kk::STATUS_INVALID_PARAMETER, rig.setEvent(file, quill::IOCTL_FPGAUIO_SET_IO_EVENT, event->id(), 7));
    rig.camera->raise(sim::InterruptSource::Io);
    EXPECT_EQ(win32::WaitResult::signalled, event->wait(kWaitMs));
}

// Swaps the registered event while another thread keeps raising its interrupt, so a DPC can be
// using an event just as it is replaced. A reference dropped or kept once too often shows in the
// counts.
TEST(UserEvents, ReRegisteringWhileInterruptsFireNeverLosesTrackOfAReference) {
    QuillRig rig;
    auto file = rig.open();
    std::vector<std::shared_ptr<win32::Event>> events;
    for (int i = 0; i < 4; ++i) events.push_back(win32::createEvent(false, false));
    std::atomic<bool> stop{false};
    std::thread interrupts([&] {
        while (!stop) rig.camera->raise(sim::InterruptSource::Io);
    });
    for (int i = 0; i < 300; ++i) {
        // Goes round the four events, so each one is registered and replaced 75 times.
        ASSERT_EQ(0, rig.setEvent(file, quill::IOCTL_FPGAUIO_SET_IO_EVENT, events[i % events.size()]->id()));
    }
    stop = true;
    // The counts below are steady only when no more interrupts are being raised.
    interrupts.join();
    EXPECT_EQ(1u, kk::outstandingPool(kEventTag));
    // Just the event registered last is still referenced. Closing the handle drops that reference
    // too.
    EXPECT_EQ(1u, kk::referencedObjectCount());
    file.close();
    EXPECT_EQ(0u, kk::outstandingPool(kEventTag));
    EXPECT_EQ(0u, kk::referencedObjectCount());
}

// Closing the last handle removes its registrations. The driver must still claim the device's
// interrupts afterwards, even though there is no one to tell.
TEST(UserEvents, WithoutAnOpenHandleInterruptsAreClaimedAndDropped) {
    QuillRig rig;
    auto event = win32::createEvent(true, false);
    {
        auto file = rig.open();
        ASSERT_EQ(0, rig.setEvent(file, quill::IOCTL_FPGAUIO_SET_IO_EVENT, event->id()));
    }
    EXPECT_EQ(0u, kk::outstandingPool(kEventTag));
    const auto before = rig.kernel().stats();
    rig.camera->raise(sim::InterruptSource::Io);
    const auto after = rig.kernel().stats();
    EXPECT_EQ(before.interrupts + 1, after.interrupts);
    // The interrupt was counted above but not as unclaimed, so the driver recognised it as its
    // own.
    EXPECT_EQ(before.unclaimedInterrupts, after.unclaimedInterrupts);
    EXPECT_EQ(win32::WaitResult::timeout, event->wait(20));
}

// With a single interrupt message the driver cannot tell the source from the message and has to
// read the status bits.
TEST(UserEvents, SingleInterruptModeReadsTheStatusRegister) {
    sim::QuillCameraConfig config;
    config.interruptMessages = 1;
    QuillRig rig(config);
    auto file = rig.open();
    auto statistic = win32::createEvent(true, false);
    ASSERT_EQ(0, rig.setEvent(file, quill::IOCTL_FPGAUIO_SET_STATISTIC_EVENT, statistic->id()));
    // Taken before the raise, so the loop below can wait for two more DPCs, one for each status
    // bit.
    const auto before = rig.kernel().stats();
    rig.camera->raiseStatus(0x5);  // DMA and statistic with one interrupt
    EXPECT_EQ(win32::WaitResult::signalled, statistic->wait(kWaitMs));
    while (rig.kernel().stats().dpcs < before.dpcs + 2) std::this_thread::sleep_for(1ms);
    // An interrupt without a cause in the status register must be left unclaimed, as another
    // device may share the line.
    rig.camera->raiseSpurious();
    EXPECT_EQ(before.unclaimedInterrupts + 1, rig.kernel().stats().unclaimedInterrupts);
}

}  // namespace
