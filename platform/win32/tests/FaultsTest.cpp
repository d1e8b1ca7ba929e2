/*
 * Checks the ways a test can make calls fail, and the registry of live objects behind the state
 * dump and the lookup by number. Faults are armed before the call they are meant for and are used
 * up by it, while scripted faults are read from an environment variable.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/win32/Faults.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Thread.h"

namespace {

TEST(Faults, TheKthCallFailsOnce) {
    // Armed for the second call: the first succeeds, the second returns null, and the third
    // succeeds again because the fault fires once.
    win32::failCall(win32::Fault::createEvent, 2);
    EXPECT_TRUE(win32::createEvent(true, false));
    EXPECT_FALSE(win32::createEvent(true, false));
    EXPECT_TRUE(win32::createEvent(true, false));
    win32::failCall(win32::Fault::startThread);
    EXPECT_FALSE(win32::startThread([](void*) -> unsigned { return 0; }, nullptr, 0));
    // Armed and then cleared before any mutex is created, so the creation below succeeds.
    win32::failCall(win32::Fault::createMutex);
    win32::clearFaults();
    EXPECT_TRUE(win32::createMutex(false));
}

TEST(Faults, StateDumpListsLiveObjects) {
    auto e = win32::createEvent(false, true);
    auto s = win32::createSemaphore(1, 4);
    const std::string dump = win32::dumpState();
    EXPECT_NE(dump.find(std::to_string(e->id()) + " event auto signalled\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find(std::to_string(s->id()) + " semaphore 1/4\n"), std::string::npos) << dump;
    // The number is copied first, since the handle is null after the reset. Dropping the last
    // handle removes the object from the dump.
    const uint64_t id = e->id();
    e.reset();
    EXPECT_EQ(win32::dumpState().find(std::to_string(id) + " event"), std::string::npos);
}

TEST(ObjectById, OfOneKind) {
    auto e = win32::createEvent(true, false);
    EXPECT_EQ(win32::objectById<win32::Event>(e->id()), e);
    EXPECT_FALSE(win32::objectById<win32::Mutex>(e->id()));
    win32::objectById<win32::Event>(e->id())->set();  // as a component outside would set it
    EXPECT_EQ(e->wait(0), win32::WaitResult::signalled);
}

TEST(Faults, ScriptedFaultsOfTheStandInLibraries) {
    // Entries are separated by semicolons and read function#call=value. Without "=" the value is
    // empty, as for Read#1, and an entry without "#" matches nothing. Names match whole, so "Re"
    // does not find "Read".
    setenv("KZ_TEST_FAULTS", "DSA_GetDeviceCount#2=-7;Read#1;ReadMore#3=x;Broken;#1=5", 1);
    struct Case {
        const char* function;
        int64_t call;
        std::optional<std::string> value;
    } cases[] = {{"DSA_GetDeviceCount", 2, "-7"},
                 {"DSA_GetDeviceCount", 1, std::nullopt},
                 {"Read", 1, ""},
                 {"Re", 1, std::nullopt},
                 {"ReadMore", 3, "x"},
                 {"Broken", 1, std::nullopt},
                 {"", 1, "5"}};
    for (const Case& c : cases)
        EXPECT_EQ(win32::scriptedFault("KZ_TEST_FAULTS", c.function, c.call), c.value)
            << c.function << c.call;
    unsetenv("KZ_TEST_FAULTS");
    EXPECT_EQ(win32::scriptedFault("KZ_TEST_FAULTS", "Read", 1), std::nullopt);
}

}  // namespace
