/*
 * Tests named mutexes, semaphores and events, through the win32 functions and through the kz
 * synchronisation classes. The rule behind most checks is that a name leads to one shared object
 * for as long as some handle to it is open, and that the next creation after that starts afresh.
 * Tests with a child process first read a line from it, so the child is known to hold its object
 * before anything is checked. They then kill it and wait for its end before looking at what
 * remains.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "foundation/SyncObj.h"
#include "platform/win32/NamedObject.h"

using win32::WaitResult;

namespace {

// Each test process gets a namespace of its own, shared with the children it starts.
class NamedObject : public ::testing::Test {
protected:
    // The last argument overwrites an earlier value, which matters after NamespacesAreSeparate has
    // changed the variable in the same process.
    void SetUp() override { setenv("KZ_NAMED_OBJECT_NAMESPACE", ("test-" + std::to_string(getpid())).c_str(), 1); }
};

}  // namespace

TEST_F(NamedObject, CreateSaysWhetherItExisted) {
    bool existed = true;
    auto first = win32::createNamedMutex("m", false, &existed);
    ASSERT_TRUE(first);
    EXPECT_FALSE(existed);
    auto second = win32::createNamedMutex("m", true, &existed);
    ASSERT_TRUE(second);
    EXPECT_TRUE(existed);
    EXPECT_EQ(second->wait(0), WaitResult::signalled);  // initialOwner is ignored for an existing mutex...
    // Ownership was taken through second but is given back through first: it belongs to the
    // thread, not to the handle.
    EXPECT_TRUE(first->release());                          // ...and both handles reach one object
    // Both handles have to be closed before the name disappears; one left open would make the next
    // open succeed.
    first.reset();
    second.reset();
    EXPECT_FALSE(win32::openNamedMutex("m"));
    // The returned handle is a temporary and closes at the end of the statement. Only the existed
    // flag is of interest here.
    win32::createNamedMutex("m", false, &existed);
    EXPECT_FALSE(existed);
}

TEST_F(NamedObject, NameOfAnotherKindFails) {
    auto mutex = win32::createNamedMutex("x", false);
    ASSERT_TRUE(mutex);
    bool existed = false;
    // All kinds share one set of names, so a name held by a mutex refuses the creation or opening
    // of another kind, while the mutex itself stays reachable.
    EXPECT_FALSE(win32::createNamedEvent("x", true, false, &existed));
    EXPECT_FALSE(win32::createNamedSemaphore("x", 0, 1));
    EXPECT_FALSE(win32::openNamedSemaphore("x"));
    EXPECT_TRUE(win32::openNamedMutex("x"));
}

TEST_F(NamedObject, MutexIsRecursiveForItsOwner) {
    // Created owned, so the ownership count starts at 1 and the wait below raises it to 2. Two
    // releases then succeed and the third fails.
    auto mutex = win32::createNamedMutex("r", true);
    ASSERT_TRUE(mutex);
    EXPECT_EQ(mutex->wait(0), WaitResult::signalled);
    // A second thread gets a timeout both when polling and after a real 20 ms wait, and it cannot
    // release what it does not own.
    std::thread other([&] {
        EXPECT_EQ(mutex->wait(0), WaitResult::timeout);
        EXPECT_EQ(mutex->wait(20), WaitResult::timeout);
        EXPECT_FALSE(mutex->release());
    });
    other.join();
    EXPECT_TRUE(mutex->release());
    EXPECT_TRUE(mutex->release());
    EXPECT_FALSE(mutex->release());
}

TEST_F(NamedObject, MutexOfAnEndedThreadIsAbandoned) {
    auto mutex = win32::createNamedMutex("t", false);
    ASSERT_TRUE(mutex);
    // The thread ends without a release, which is what leaves the mutex abandoned.
    std::thread owner([&] { EXPECT_EQ(mutex->wait(win32::infinite), WaitResult::signalled); });
    owner.join();
    // Abandonment is reported once, to the next owner. After that owner's release the mutex
    // behaves normally again, as the plain signalled result below shows.
    EXPECT_EQ(mutex->wait(win32::infinite), WaitResult::abandoned);
    EXPECT_TRUE(mutex->release());
    EXPECT_EQ(mutex->wait(0), WaitResult::signalled);
    EXPECT_TRUE(mutex->release());
}

TEST_F(NamedObject, SemaphoreReportsThePreviousCount) {
    auto semaphore = win32::createNamedSemaphore("s", 1, 3);
    ASSERT_TRUE(semaphore);
    int32_t previous = -1;
    // The count goes from 1 to the maximum of 3, and previous receives the value before the
    // addition.
    EXPECT_TRUE(semaphore->release(2, &previous));
    EXPECT_EQ(previous, 1);
    EXPECT_FALSE(semaphore->release(1, &previous));  // would exceed the maximum: nothing is added
    EXPECT_FALSE(semaphore->release(0, nullptr));
    // Exactly three waits succeed and the fourth times out, so the two refused releases left the
    // count alone.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(semaphore->wait(0), WaitResult::signalled);
    }
    EXPECT_EQ(semaphore->wait(0), WaitResult::timeout);
    EXPECT_TRUE(semaphore->release(1, &previous));
    EXPECT_EQ(previous, 0);
}

TEST_F(NamedObject, SemaphoreCountsAreChecked) {
    // Refused are an initial count above the maximum, a negative one, and a maximum of zero. The
    // largest 32-bit value is still allowed for both.
    EXPECT_FALSE(win32::createNamedSemaphore("c", 2, 1));
    EXPECT_FALSE(win32::createNamedSemaphore("c", -1, 1));
    EXPECT_FALSE(win32::createNamedSemaphore("c", 0, 0));
    EXPECT_TRUE(win32::createNamedSemaphore("c", 0x7FFFFFFF, 0x7FFFFFFF));
}

TEST_F(NamedObject, Events) {
    auto manual = win32::createNamedEvent("manual", true, false);
    auto automatic = win32::createNamedEvent("auto", false, true);
    ASSERT_TRUE(manual && automatic);
    EXPECT_EQ(manual->wait(0), WaitResult::timeout);
    EXPECT_TRUE(manual->set());
    // A manual-reset event stays signalled through any number of waits until reset() is called.
    EXPECT_EQ(manual->wait(0), WaitResult::signalled);
    EXPECT_EQ(manual->wait(0), WaitResult::signalled);
    EXPECT_TRUE(manual->reset());
    EXPECT_EQ(manual->wait(0), WaitResult::timeout);

    // Created signalled. The first wait consumes the signal, so the second one times out.
    EXPECT_EQ(automatic->wait(0), WaitResult::signalled);
    EXPECT_EQ(automatic->wait(0), WaitResult::timeout);

    // The set may come before or after the wait starts. The event keeps its signal until a wait
    // takes it, so neither order can hang.
    std::thread setter([&] { automatic->set(); });
    EXPECT_EQ(automatic->wait(win32::infinite), WaitResult::signalled);
    setter.join();
}

TEST_F(NamedObject, LongNamesAreHashedToFit) {
    const std::string a(400, 'a');
    // Differs from a only in the last of 400 characters, so a name that was merely cut to length
    // would be the same for both.
    const std::string b = std::string(399, 'a') + "b";
    // The extra character allows for the leading slash, which is not part of the file name.
    EXPECT_LE(win32::sharedObjectName(a).size(), static_cast<std::size_t>(NAME_MAX) + 1);
    EXPECT_NE(win32::sharedObjectName(a), win32::sharedObjectName(b));
    // The search starts at 1 to pass over the leading slash. A further slash would not be usable
    // in a shared memory name.
    EXPECT_EQ(win32::sharedObjectName("C:#logs#a.xml").find('/', 1), std::string::npos);
    EXPECT_EQ(win32::sharedObjectName("a/b").find('/', 1), std::string::npos);
    bool existed = true;
    auto first = win32::createNamedMutex(a, false, &existed);
    EXPECT_TRUE(first);
    EXPECT_FALSE(existed);
    // The first mutex is still open here, so existed being false proves that the two long names
    // reach different objects.
    auto second = win32::createNamedMutex(b, false, &existed);
    EXPECT_TRUE(second);
    EXPECT_FALSE(existed);
}

TEST_F(NamedObject, NamespacesAreSeparate) {
    auto mutex = win32::createNamedMutex("ns", false);
    ASSERT_TRUE(mutex);
    // The mutex is still held under the old namespace, so a failed open can only come from the
    // changed one.
    setenv("KZ_NAMED_OBJECT_NAMESPACE", ("other-" + std::to_string(getpid())).c_str(), 1);
    EXPECT_FALSE(win32::openNamedMutex("ns"));
    // Joining with a plain hyphen would turn "a-b" with "c" and "a" with "b-c" into the same
    // "a-b-c".
    setenv("KZ_NAMED_OBJECT_NAMESPACE", "a-b", 1);
    const std::string first = win32::sharedObjectName("c");
    setenv("KZ_NAMED_OBJECT_NAMESPACE", "a", 1);
    EXPECT_NE(first, win32::sharedObjectName("b-c"));
}

TEST_F(NamedObject, KilledOwnerLeavesTheMutexAbandoned) {
    ChildProcess child({"hold-mutex", "kzStdOutWriteLock"});
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.readLine(), "owned");
    // Opened while the child is alive, so the object and its abandoned state outlive the child.
    auto mutex = win32::openNamedMutex("kzStdOutWriteLock");
    ASSERT_TRUE(mutex);
    EXPECT_EQ(mutex->wait(0), WaitResult::timeout);
    child.killHard();
    child.wait();
    EXPECT_EQ(mutex->wait(win32::infinite), WaitResult::abandoned);
    EXPECT_TRUE(mutex->release());
    EXPECT_EQ(mutex->wait(0), WaitResult::signalled);
    EXPECT_TRUE(mutex->release());
}

TEST_F(NamedObject, ObjectGoesWithItsLastHolderEvenWhenItDied) {
    ChildProcess child({"hold-semaphore", "held"});
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.readLine(), "ready");
    {
        // This handle is closed at the end of the block, which leaves the child as the only holder
        // before it is killed.
        auto semaphore = win32::openNamedSemaphore("held");
        ASSERT_TRUE(semaphore);
        int32_t previous = -1;
        // Raises the count to 1, so that a leftover object could be told from the fresh one, whose
        // count is 0.
        EXPECT_TRUE(semaphore->release(1, &previous));
        EXPECT_EQ(previous, 0);
    }
    EXPECT_TRUE(win32::openNamedSemaphore("held"));  // the child still holds it
    child.killHard();
    child.wait();
    EXPECT_FALSE(win32::openNamedSemaphore("held"));
    bool existed = true;
    auto fresh = win32::createNamedSemaphore("held", 0, 10, &existed);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(existed);
    EXPECT_EQ(fresh->wait(0), WaitResult::timeout);  // a new object, not the old count
}

TEST_F(NamedObject, SyncObjectsWithAName) {
    EXPECT_FALSE(kz::namedMutexExists("kz"));
    {
        kz::CMutex first(false, "kz");
        // Asks for initial ownership, which is ignored because the mutex exists already.
        kz::CMutex second(true, "kz");
        EXPECT_FALSE(first.existed());
        EXPECT_TRUE(second.existed());
        EXPECT_TRUE(kz::namedMutexExists("kz"));
        EXPECT_EQ(second.wait(0), kz::CSyncObj::waitSignalled);  // not owned: it existed
        EXPECT_TRUE(second.release());

        kz::CSemaphore semaphore(1, 2, "kzs");
        int32_t previous = -1;
        // The temporary asks for 0 of 9 but reaches the existing 1 of 2. Its release brings the
        // count to 2, so the next release through semaphore is refused.
        EXPECT_TRUE(kz::CSemaphore(0, 9, "kzs").release(1, &previous));  // the existing counts hold
        EXPECT_EQ(previous, 1);
        EXPECT_FALSE(semaphore.release(1));
        EXPECT_FALSE(kz::namedMutexExists("kzs"));  // a semaphore is no mutex

        kz::CEvent event(true, false, "kze");
        // The temporary asks for automatic reset, but the existing event keeps its manual mode:
        // both waits below succeed.
        EXPECT_TRUE(kz::CEvent(false, false, "kze").set());
        EXPECT_EQ(event.wait(0), kz::CSyncObj::waitSignalled);
        EXPECT_EQ(event.wait(0), kz::CSyncObj::waitSignalled);  // manual reset, as created
    }
    // The block has closed every handle to the mutex, so its name is free again.
    EXPECT_FALSE(kz::namedMutexExists("kz"));
    EXPECT_FALSE(kz::namedMutexExists(""));
    EXPECT_FALSE(kz::namedMutexExists(nullptr));
    kz::CMutex unnamed(false, "");
    EXPECT_FALSE(unnamed.existed());
    EXPECT_TRUE(unnamed.handle());
}

TEST_F(NamedObject, ObjectOfAnotherUserIsNeverOpened) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "making a file of another user needs root";
    }
    constexpr uid_t nobody = 65534;
    // sharedObjectName begins with a slash, so it can be appended to the directory as it is.
    const std::string path = "/dev/shm" + win32::sharedObjectName("foreign");
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchown(fd, nobody, nobody), 0);
    // The mode given to open is reduced by the umask. Setting it again opens the file to everyone,
    // so its permission bits are no reason for a refusal.
    ASSERT_EQ(fchmod(fd, 0666), 0);
    close(fd);
    EXPECT_FALSE(win32::createNamedMutex("foreign", false));
    EXPECT_FALSE(win32::openNamedMutex("foreign"));
    // No handle owns this file, so it has to be removed by hand.
    unlink(path.c_str());
}

TEST_F(NamedObject, CreatedOnlyForTheSameUser) {
    auto mutex = win32::createNamedMutex("mine", false);
    ASSERT_TRUE(mutex);
    struct stat info;
    ASSERT_EQ(stat(("/dev/shm" + win32::sharedObjectName("mine")).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, geteuid());
    // The mask strips the file type bits; what is left must be read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}
