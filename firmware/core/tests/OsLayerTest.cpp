/*
 * Checks a firmware copy's interrupt thread, callback manager, timer thread and thin OS wrappers
 * through function pointers looked up by name. The interrupt tests register record with a Seen as
 * its context, raise a source on the simulated camera and poll the count, since delivery happens
 * on another thread. The callback manager tests run their callbacks on the test thread and compare
 * the calls list. The timer test joins two parts: a timer callback feeds a timeout manager, and
 * both log machine time. The globals calls and slowTicks outlive a test, so their users clear them
 * first.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "firmware/core/CallbackManager.h"
#include "firmware/core/FpgaAccess.h"
#include "firmware/core/InterruptThread.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/TimerThread.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "platform/win32/DebugOutput.h"
#include "platform/win32/NamedObject.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

using namespace std::chrono_literals;
using fwtest::eventually;
using fwtest::FirmwareCopy;
using fwtest::FirmwareRig;
namespace sim = kz::sim;

// What one callback slot saw: how often it ran and on which thread.
struct Seen {
    std::atomic<int> calls{0};
    std::mutex lock;
    std::string thread;  // guarded by lock
    // Assigned before the slot is registered, because the interrupt thread reads it without taking
    // the lock.
    std::function<void()> during;  // run inside the first call
    std::atomic<std::int64_t> lastCall{0};  // steady-clock nanoseconds when the last call began
};

std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Stores the time and the thread name before raising the count, so a test that sees the new count
// also finds that call's details filled in.
void record(void* context, std::int32_t) {
    auto* seen = static_cast<Seen*>(context);
    seen->lastCall = steadyNs();
    // Linux thread names hold at most 15 characters plus the terminator, and the 99:Interrupt Th
    // expected below is exactly 15 long.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    {
        std::lock_guard guard(seen->lock);
        seen->thread = name;
    }
    // fetch_add returns the old count, so 0 marks the first call. The hook runs on the interrupt
    // thread after the lock is released, so it may sleep without blocking a test that reads the
    // thread name.
    if (seen->calls.fetch_add(1) == 0 && seen->during) seen->during();
}

struct Irq {
    // Looks the functions up in one particular copy; the decltype of each header declaration
    // supplies the signature, so calls are checked against the real prototypes.
    explicit Irq(const FirmwareCopy& c)
        : registerCallback(c.fn<decltype(osRegisterIRQCallBack)>("osRegisterIRQCallBack")),
          pause(c.fn<decltype(InterruptThreadPause)>("InterruptThreadPause")),
          unpause(c.fn<decltype(InterruptThreadUnpause)>("InterruptThreadUnpause")),
          reRegister(c.fn<decltype(ReRegisterInterruptEvents)>("ReRegisterInterruptEvents")),
          remove(c.fn<decltype(InterruptThreadDelete)>("InterruptThreadDelete")) {}
    decltype(osRegisterIRQCallBack)* registerCallback;
    decltype(InterruptThreadPause)* pause;
    decltype(InterruptThreadUnpause)* unpause;
    decltype(ReRegisterInterruptEvents)* reRegister;
    decltype(InterruptThreadDelete)* remove;
};

// Waits until raises still in flight have arrived: no count changes for 150 ms (at most 5 s). A fixed
// sleep is too short on a loaded machine, where one raise of raiseUntil may take longer than its 200 ms.
void settle(std::initializer_list<const Seen*> seens) {
    auto total = [&] {
        int sum = 0;
        for (const Seen* seen : seens) sum += seen->calls.load();
        return sum;
    };
    const auto until = std::chrono::steady_clock::now() + 5s;
    int last = total();
    auto quietSince = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
        const int now = total();
        // A late call restarts the 150 ms window: the quiet time counts from the last change seen,
        // not from the start.
        if (now != last) {
            last = now;
            quietSince = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - quietSince >= 150ms) {
            return;
        }
    }
}

// Raises the source until its slot has run `calls` times: the thread hands its events to the driver on its
// own time after the first registration.
bool raiseUntil(sim::QuillCamera& camera, sim::InterruptSource source, const Seen& seen, int calls = 1) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (seen.calls.load() < calls) {
        if (std::chrono::steady_clock::now() > until) return false;
        camera.raise(source);
        // Polls for about 200 ms before raising again. If the earlier raise was merely slow, both
        // can still arrive and the count may end above the number asked for, so tests that need an
        // exact count call settle afterwards.
        for (int i = 0; i < 200 && seen.calls.load() < calls; ++i) std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(InterruptThread, EachSourceRunsItsSlotOnTheInterruptThroughTheEventsOfTheCopysIndex) {
    // Two cameras are set up but only copy 1 is opened, so the event names must carry index 1 and
    // IOEvent0 must not exist.
    FirmwareRig rig({.cameras = 2});
    ASSERT_EQ(0, rig.open(1));
    Irq irq(rig.copy(1));
    Seen io, statistic, sensor;
    // Interrupt numbers 1, 2 and 3 go with the Io, Statistic and SensorController sources; the
    // cases table below relies on this pairing.
    ASSERT_EQ(0, irq.registerCallback(1, &io, &record, 0, 0, 0));
    ASSERT_EQ(0, irq.registerCallback(2, &statistic, &record, 0, 0, 0));
    ASSERT_EQ(0, irq.registerCallback(3, &sensor, &record, 0, 0, 0));
    const struct {
        sim::InterruptSource source;
        Seen* seen;
        const Seen* others[2];
    } cases[] = {{sim::InterruptSource::Io, &io, {&statistic, &sensor}},
                 {sim::InterruptSource::Statistic, &statistic, {&io, &sensor}},
                 {sim::InterruptSource::SensorController, &sensor, {&io, &statistic}}};
    for (const auto& c : cases) {
        settle({&io, &statistic, &sensor});  // a raise of the case before that was still in flight arrives
        // Baselines are needed instead of 0, because earlier cases have already run some of these
        // slots.
        const int before[2] = {c.others[0]->calls.load(), c.others[1]->calls.load()};
        ASSERT_TRUE(raiseUntil(rig.camera(1), c.source, *c.seen));
        std::lock_guard guard(c.seen->lock);
        EXPECT_EQ("99:Interrupt Th", c.seen->thread);
        EXPECT_EQ(before[0], c.others[0]->calls.load());
        EXPECT_EQ(before[1], c.others[1]->calls.load());
    }
    for (const char* name : {"IOEvent1", "STATISTICEvent1", "SCEvent1"}) EXPECT_TRUE(win32::openNamedEvent(name));
    EXPECT_FALSE(win32::openNamedEvent("IOEvent0"));
    irq.remove();
    rig.copy(1).fn<decltype(fpgauio_cleanup)>("fpgauio_cleanup")();
    EXPECT_FALSE(win32::openNamedEvent("IOEvent1"));  // closed with the thread, and forgotten by the driver
}

TEST(InterruptThread, PausedInterruptsWaitAndAReopenedHandleNeedsTheEventsAgain) {
    FirmwareRig rig;
    ASSERT_EQ(0, rig.open());
    FirmwareCopy& fw = rig.copy();
    Irq irq(fw);
    Seen io;
    ASSERT_EQ(0, irq.registerCallback(1, &io, &record, 0, 0, 0));
    ASSERT_TRUE(raiseUntil(rig.camera(), sim::InterruptSource::Io, io));
    settle({&io});  // raises still in flight arrive
    // Base for the exact counts below. With 1 delivered so far, the raise made during the pause
    // brings it to 2 after unpausing, and the raise after reRegister to at least 3.
    const int delivered = io.calls.load();

    irq.pause();
    rig.camera().raise(sim::InterruptSource::Io);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(delivered, io.calls.load());
    irq.unpause();
    EXPECT_TRUE(eventually([&] { return io.calls.load() == delivered + 1; }));  // the event stayed set

    // The driver forgets the events when the handle closes; they are handed over again after the reopen.
    fw.fn<decltype(fpgauio_cleanup)>("fpgauio_cleanup")();
    ASSERT_EQ(0, rig.open());
    // This raise is expected to be lost: the reopened handle has not been given the events, so the
    // count stays at delivered + 1 until reRegister has run.
    rig.camera().raise(sim::InterruptSource::Io);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(delivered + 1, io.calls.load());
    irq.reRegister();
    EXPECT_TRUE(raiseUntil(rig.camera(), sim::InterruptSource::Io, io, delivered + 2));
}

TEST(InterruptThread, AnInterruptRaisedInsideItsCallbackIsDelivered) {
    FirmwareRig rig;
    ASSERT_EQ(0, rig.open());
    Irq irq(rig.copy());
    Seen io, probe;
    std::atomic<std::int64_t> raisedInside{0};
    // Runs inside record's first call for io, so the interrupt thread is still busy with this slot
    // when the next interrupt comes in.
    io.during = [&] {
        // Whatever else the first raise brings arrives meanwhile; the raise below comes last.
        std::this_thread::sleep_for(30ms);
        // Stamped before the raise, so a call caused by that raise must begin later. lastCall
        // comes from the same clock, which makes the two comparable.
        raisedInside = steadyNs();
        rig.camera().raise(sim::InterruptSource::Io);
        std::this_thread::sleep_for(30ms);  // its event is set before this call returns
    };
    ASSERT_EQ(0, irq.registerCallback(1, &io, &record, 0, 0, 0));
    // Once the probe's interrupt arrives, the thread listens to all three events.
    ASSERT_EQ(0, irq.registerCallback(3, &probe, &record, 0, 0, 0));
    ASSERT_TRUE(raiseUntil(rig.camera(), sim::InterruptSource::SensorController, probe));
    rig.camera().raise(sim::InterruptSource::Io);
    // An interrupt may come more than once (the stand-in's service routine can queue its DPC twice); what
    // counts is that the raise inside the first call is not lost: a call follows it.
    EXPECT_TRUE(eventually([&] { return raisedInside.load() != 0 && io.lastCall.load() > raisedInside.load(); }));
}

TEST(InterruptThread, ReRegisteringASlotReplacesItsCallback) {
    FirmwareRig rig;
    ASSERT_EQ(0, rig.open());
    Irq irq(rig.copy());
    Seen first, second;
    ASSERT_EQ(0, irq.registerCallback(2, &first, &record, 0, 0, 0));
    ASSERT_TRUE(raiseUntil(rig.camera(), sim::InterruptSource::Statistic, first));
    settle({&first});  // on a loaded machine raiseUntil may have raised more than once
    ASSERT_EQ(0, irq.registerCallback(2, &second, &record, 0, 0, 0));
    // Read after the replacement, so a call that reached the old callback just before the switch
    // is part of the baseline.
    const int firstCalls = first.calls.load();
    ASSERT_TRUE(raiseUntil(rig.camera(), sim::InterruptSource::Statistic, second));
    EXPECT_LE(1, firstCalls);
    EXPECT_EQ(firstCalls, first.calls.load());
}

using InterruptThreadDeathTest = ::testing::Test;

TEST_F(InterruptThreadDeathTest, AnInterruptNumberOutsideOneToThreeEndsTheProcess) {
    // The threadsafe style starts the test binary anew for the child instead of only forking,
    // which matters when other threads may already be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 4 is the first number above the valid range. No camera is opened, so the number is refused
    // without one. The pattern leaves the source line open as [0-9]+, since it moves with edits to
    // the firmware.
    EXPECT_EXIT(
        {
            FirmwareRig rig;
            Seen seen;
            rig.copy().fn<decltype(osRegisterIRQCallBack)>("osRegisterIRQCallBack")(4, &seen, &record, 0, 0, 0);
        },
        ::testing::ExitedWithCode(255),
        "===== TRYING TO REGISTER AN UNKNOWN INTERRUPT NUMBER: 4 \n=+\nFATAL ERROR in function "
        "'osRegisterIRQCallBack' line [0-9]+\n");
}

TEST_F(InterruptThreadDeathTest, AFatalErrorEndsTheProcessWithItsMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FirmwareRig rig;
            rig.copy().fn<decltype(osFatalError)>("osFatalError")("ChunkManagerInit", 321);
        },
        ::testing::ExitedWithCode(255), "FATAL ERROR in function 'ChunkManagerInit' line 321\n");
}

// ---- callback manager and timer ----

struct Cbm {
    explicit Cbm(const FirmwareCopy& c)
        : create(c.fn<decltype(cbmCreateCallbackMgr)>("cbmCreateCallbackMgr")),
          remove(c.fn<decltype(cbmDeleteCallbackMgr)>("cbmDeleteCallbackMgr")),
          add(c.fn<decltype(cbmRegisterCallback)>("cbmRegisterCallback")),
          addAt(c.fn<decltype(cbmRegisterCallbackAtIndex)>("cbmRegisterCallbackAtIndex")),
          drop(c.fn<decltype(cbmUnregisterCallback)>("cbmUnregisterCallback")),
          call(c.fn<decltype(cbmCall)>("cbmCall")),
          callAt(c.fn<decltype(cbmCallAtIndex)>("cbmCallAtIndex")),
          onTimeout(c.fn<decltype(cbmCallOnTimeout)>("cbmCallOnTimeout")) {}
    decltype(cbmCreateCallbackMgr)* create;
    decltype(cbmDeleteCallbackMgr)* remove;
    decltype(cbmRegisterCallback)* add;
    decltype(cbmRegisterCallbackAtIndex)* addAt;
    decltype(cbmUnregisterCallback)* drop;
    decltype(cbmCall)* call;
    decltype(cbmCallAtIndex)* callAt;
    decltype(cbmCallOnTimeout)* onTimeout;
};

// Needs no lock because the manager runs the callbacks on the calling thread before its call
// returns. The entries hold addresses of a test's locals, so both tests clear the list before they
// fill it.
std::vector<std::pair<void*, int>> calls;  // the test thread's own record
void noteA(void* context, std::int32_t argument) { calls.emplace_back(context, argument); }
void noteB(void* context, std::int32_t argument) { calls.emplace_back(context, 100 + argument); }

TEST(CallbackManager, SlotsHoldOneFunctionEachAndCallInSlotOrder) {
    FirmwareRig rig({.cameras = 0});
    Cbm cbm(rig.copy());
    CallbackManager* m = cbm.create(10);
    int a = 0, b = 0, c = 0;
    // The result is a status and not a slot number: further down, ten functions in ten slots all
    // return 0.
    EXPECT_EQ(0, cbm.add(m, &noteA, &a));
    EXPECT_EQ(0, cbm.add(m, &noteA, &b));  // the same function keeps its slot; the context is updated
    calls.clear();
    cbm.call(m, 7);
    EXPECT_EQ((std::vector<std::pair<void*, int>>{{&b, 7}}), calls);
    EXPECT_EQ(-1, cbm.addAt(m, &noteB, 0, &c));  // slot 0 holds another function
    EXPECT_EQ(-1, cbm.addAt(m, &noteB, 10, &c));
    EXPECT_EQ(-1, cbm.addAt(m, &noteB, -1, &c));
    EXPECT_EQ(0, cbm.addAt(m, &noteB, 5, &c));
    calls.clear();
    // call reaches slot 0 with {&b, 1} and slot 5 with {&c, 101}; callAt on slot 5 adds {&c, 102};
    // slot 6 and index 99 add nothing.
    cbm.call(m, 1);
    cbm.callAt(m, 5, 2);
    cbm.callAt(m, 6, 3);   // empty
    cbm.callAt(m, 99, 3);  // out of range
    EXPECT_EQ((std::vector<std::pair<void*, int>>{{&b, 1}, {&c, 101}, {&c, 102}}), calls);
    EXPECT_EQ(0, cbm.drop(m, &noteA));
    EXPECT_EQ(-1, cbm.drop(m, &noteA));
    cbm.remove(m);

    CallbackManager* full = cbm.create(10);
    // Ten distinct functions fill the manager; the eleventh is refused.
    static const CbmFunction distinct[] = {
        [](void*, std::int32_t) {}, [](void*, std::int32_t) {}, [](void*, std::int32_t) {},
        [](void*, std::int32_t) {}, [](void*, std::int32_t) {}, [](void*, std::int32_t) {},
        [](void*, std::int32_t) {}, [](void*, std::int32_t) {}, [](void*, std::int32_t) {},
        [](void*, std::int32_t) {}, [](void*, std::int32_t) {}};
    // The functions have to differ: adding the same one again would reuse its slot and never fill
    // the manager.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(0, cbm.add(full, distinct[i], nullptr)) << i;
    EXPECT_EQ(-1, cbm.add(full, distinct[10], nullptr));
    cbm.remove(full);
}

TEST(CallbackManager, OnTimeoutCallsOnceThePeriodIsPassedAndStartsOver) {
    FirmwareRig rig({.cameras = 0});
    Cbm cbm(rig.copy());
    CallbackManager* m = cbm.create(2);
    CbmTimeoutContext every100{100, 0};
    ASSERT_EQ(0, cbm.add(m, &noteA, &every100));
    calls.clear();
    struct Step {
        std::int32_t elapsed;
        std::size_t callsAfter;
        std::uint32_t accumulated;
    };
    // The sum must exceed the period, not just reach it. 60 stays below; 60 + 60 = 120 is above
    // 100, so the callback runs and the sum restarts at 0, dropping the extra 20. Then 100 alone
    // is not enough, and 1 more makes 101 and the second call.
    for (const Step& s : {Step{60, 0, 60}, Step{60, 1, 0}, Step{100, 1, 100}, Step{1, 2, 0}}) {
        cbm.onTimeout(m, s.elapsed);
        EXPECT_EQ(s.callsAfter, calls.size());
        EXPECT_EQ(s.accumulated, every100.accumulatedMs);
    }
    EXPECT_EQ(0, calls.back().second);
    cbm.remove(m);
}

struct Ticks {
    std::mutex lock;
    std::vector<std::int64_t> at;  // machine time of each call, guarded by lock

    std::size_t count() {
        std::lock_guard guard(lock);
        return at.size();
    }
};

void tick(void* context, std::int32_t) {
    auto* t = static_cast<Ticks*>(context);
    std::lock_guard guard(t->lock);
    t->at.push_back(sim::machineNowNs());
}

// Each timer tick hands 50 ms to a timeout manager, whose callback has a period of 100 ms.
Ticks slowTicks;
struct SlowTimer {
    CallbackManager* manager;
    decltype(cbmCallOnTimeout)* onTimeout;
};
// Its context is the CbmTimeoutContext that the manager updates, so the log cannot be passed in
// and is a global.
void slowTick(void*, std::int32_t) { tick(&slowTicks, 0); }
void handOn(void* context, std::int32_t) {
    auto* slow = static_cast<SlowTimer*>(context);
    // 50 has to match the timer's period, or the accumulated time would drift away from machine
    // time.
    slow->onTimeout(slow->manager, 50);
}

TEST(TimerThread, TicksEvery50MsOfMachineTimeAndDrivesTimeoutsOnIt) {
    FirmwareRig rig({.cameras = 0});
    FirmwareCopy& fw = rig.copy();
    Cbm cbm(fw);
    fwtest::ManualMachineTime manual;
    auto isRunning = fw.fn<decltype(TimerThreadIsRunning)>("TimerThreadIsRunning");
    auto add = fw.fn<decltype(TimerThreadAddCallback)>("TimerThreadAddCallback");
    EXPECT_EQ(0, isRunning());
    EXPECT_EQ(-1, add(nullptr, &tick));  // no thread yet
    fw.fn<decltype(TT_CreateTimerThread)>("TT_CreateTimerThread")();
    EXPECT_EQ(1, isRunning());
    Ticks direct;
    CbmTimeoutContext every100{100, 0};
    SlowTimer slow{cbm.create(1), cbm.onTimeout};
    ASSERT_EQ(0, cbm.add(slow.manager, &slowTick, &every100));
    slowTicks.at.clear();
    ASSERT_EQ(0, add(&slow, &handOn));
    ASSERT_EQ(0, add(&direct, &tick));
    // One slow call takes three ticks of 50 ms, so 4 slow calls go with about 12 direct ones.
    ASSERT_TRUE(eventually([&] { return slowTicks.count() >= 4 && direct.count() >= 12; }));
    // The thread must have stopped before the loops below read both lists without the lock, and
    // before the manager it calls into is removed.
    fw.fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();
    EXPECT_EQ(0, isRunning());
    for (std::size_t i = 1; i < direct.at.size(); ++i) EXPECT_EQ(50'000'000, direct.at[i] - direct.at[i - 1]) << i;
    // The sums run 50, 100, 150. Since 100 does not exceed the period, the call comes at the third
    // tick and the sum restarts at 0, which puts 150 ms between calls and not 100.
    for (std::size_t i = 1; i < slowTicks.at.size(); ++i)
        EXPECT_EQ(150'000'000, slowTicks.at[i] - slowTicks.at[i - 1]) << i;
    cbm.remove(slow.manager);
}

TEST(OsLayer, EventsPollBelowOneMillisecondAndCriticalSectionsAreRecursive) {
    FirmwareRig rig({.cameras = 0});
    FirmwareCopy& fw = rig.copy();
    void* event = fw.fn<decltype(osEventCreate)>("osEventCreate")();
    auto waitFor = fw.fn<decltype(osEventWaitFor)>("osEventWaitFor");
    ASSERT_NE(nullptr, event);
    // 1 means not signalled, 0 signalled. A negative timeout polls just as 0 does.
    for (std::int32_t timeout : {0, -5}) EXPECT_EQ(1, waitFor(event, timeout)) << timeout;
    fw.fn<decltype(osEventSet)>("osEventSet")(event);
    EXPECT_EQ(0, waitFor(event, -5));
    EXPECT_EQ(1, waitFor(event, 0));  // auto-reset
    win32::DebugOutputCapture debug;
    EXPECT_EQ(0, waitFor(nullptr, 10));
    fw.fn<decltype(osEventSet)>("osEventSet")(nullptr);
    EXPECT_NE(std::string::npos, debug.text().find("Invalid event. Could not wait.\n"));
    EXPECT_NE(std::string::npos, debug.text().find("Invalid event. Could not set.\n"));
    fw.fn<decltype(osEventDestroy)>("osEventDestroy")(&event);
    EXPECT_EQ(nullptr, event);

    void* section = fw.fn<decltype(osCriticalSectionCreate)>("osCriticalSectionCreate")();
    auto enter = fw.fn<decltype(osCriticalSectionEnter)>("osCriticalSectionEnter");
    auto leave = fw.fn<decltype(osCriticalSectionLeave)>("osCriticalSectionLeave");
    enter(section);
    // Entering again on the owning thread must not block; two leaves are then needed before
    // another thread gets in.
    enter(section);
    std::atomic<bool> entered{false};
    std::thread other([&] {
        enter(section);
        entered = true;
        leave(section);
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(entered.load());
    // Both leaves have to come before join: the other thread is waiting inside enter, and joining
    // it first would hang the test.
    leave(section);
    leave(section);
    other.join();
    EXPECT_TRUE(entered.load());
    fw.fn<decltype(osCriticalSectionDestroy)>("osCriticalSectionDestroy")(&section);
    EXPECT_EQ(nullptr, section);
}

TEST(OsLayer, DebugOutputIsCutAt511CharactersAndMasksAreSwapped) {
    FirmwareRig rig({.cameras = 0});
    FirmwareCopy& fw = rig.copy();
    win32::DebugOutputCapture debug;
    const std::string longText(600, 'x');
    fw.fn<void(const char*, ...)>("dbgOutput")("%s", longText.c_str());
    EXPECT_EQ(std::string(511, 'x'), debug.text());
    auto setMask = fw.fn<decltype(dbgSetDebugMask)>("dbgSetDebugMask");
    // The setter returns the previous mask: first 0, then the 0x1002 just stored. The flags setter
    // below follows the same contract.
    EXPECT_EQ(0u, setMask(0x1002));
    EXPECT_EQ(0x1002u, setMask(0));
    auto setFlags = fw.fn<decltype(dbgSetDebugFlags)>("dbgSetDebugFlags");
    EXPECT_EQ(0u, setFlags(8));
    EXPECT_EQ(8u, setFlags(0));
}

}  // namespace
