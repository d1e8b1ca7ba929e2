/*
 * Checks how events, mutexes and semaphores report failure, sharing and ownership. An object whose
 * creation failed has a null handle, and its calls then return timeout or false instead of
 * throwing.
 */
#include <gtest/gtest.h>

#include "foundation/SyncObj.h"
#include "foundation/Thread.h"
#include "platform/win32/Faults.h"

namespace {

using kz::CSyncObj;

TEST(CEvent, WaitOnAFailedEventReportsTimeout) {
    kz::CEvent e{win32::Handle{}};
    EXPECT_FALSE(e.handle());
    EXPECT_EQ(e.wait(0), CSyncObj::waitTimeout);
    EXPECT_FALSE(e.set());
    EXPECT_FALSE(e.reset());
}

TEST(CSyncObj, FailedCreationsGiveNullHandles) {
    // Set before the constructor runs, since that is where the handle is created.
    win32::failCall(win32::Fault::createMutex);
    kz::CMutex m;
    EXPECT_FALSE(m.handle());
    EXPECT_EQ(m.wait(0), CSyncObj::waitTimeout);
    EXPECT_FALSE(m.release());
    win32::failCall(win32::Fault::createSemaphore);
    kz::CSemaphore s(0, 1);
    EXPECT_FALSE(s.release(1, nullptr));
    EXPECT_EQ(kz::CSemaphore(2, 1).wait(0), CSyncObj::waitTimeout);  // invalid counts
}

TEST(CEvent, BuiltOnAnExistingEventSharesIt) {
    kz::CEvent owner(true, false);
    kz::CEvent other(owner.handle());
    EXPECT_TRUE(other.set());
    EXPECT_EQ(owner.wait(0), CSyncObj::waitSignalled);
}

TEST(CEvent, HandleOfAnotherKindIsNotAnEvent) {
    kz::CMutex m;
    kz::CEvent e(m.handle());
    EXPECT_FALSE(e.handle());
}

TEST(CSemaphore, ReleaseReportsThePreviousCount) {
    kz::CSemaphore s(0, 0x7FFFFFFF);
    int32_t previous = -1;
    EXPECT_TRUE(s.release(1, &previous));
    // The count before the release was 0, and it is now 1: the first wait takes it and the second
    // finds nothing.
    EXPECT_EQ(previous, 0);
    EXPECT_EQ(s.wait(0), CSyncObj::waitSignalled);
    EXPECT_EQ(s.wait(0), CSyncObj::waitTimeout);
}

unsigned holdAndEnd(void* p) {
    // The thread ends while it still owns the mutex, which leaves it abandoned.
    static_cast<kz::CMutex*>(p)->wait(kz::waitInfinite);
    return 0;
}

TEST(CMutex, AbandonedByAnEndedOwner) {
    kz::CMutex m;
    kz::CThread t;
    ASSERT_TRUE(t.beginDefault(&holdAndEnd, &m));
    ASSERT_TRUE(t.end(kz::waitInfinite));
    // An abandoned wait still grants ownership, so the first release succeeds; the second fails
    // because the mutex is no longer held.
    EXPECT_EQ(m.wait(0), CSyncObj::waitAbandoned);
    EXPECT_TRUE(m.release());
    EXPECT_FALSE(m.release());
}

}  // namespace
