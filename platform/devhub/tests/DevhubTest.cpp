/*
 * Drives the devhub C interface from the client's side against fake plug-ins loaded from a test
 * folder. The fixture opens a session before each test and closes it afterwards, while tests
 * without the fixture start with no session. Plug-ins report their calls through
 * devhubTestPluginEvent() into one shared list, and the tests count those events to see what
 * reached the plug-in and in which order. The test seams make a chosen call fail, so that error
 * paths can be reached. Small helpers wrap the calls that need a buffer or a callback.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/devhub/devhub.h"
#include "platform/devhub/devhubTestSeams.h"
#include "platform/devhub/tests/LoadedLibraries.h"
#include "KzTestPaths.h"

namespace {

// Guards gEvents, as plug-in calls arrive from several threads in some tests.
std::mutex gEventsLock;
std::vector<std::string> gEvents;

// Returns a copy, so that callers can walk it without holding the lock.
std::vector<std::string> events() {
    std::lock_guard guard(gEventsLock);
    return gEvents;
}

// Matches by prefix, so "DriverClose" counts the events of every device. Mind that "DriverEnum"
// also matches "DriverEnumClose"; counts of it hold only while the session is open.
size_t countEvents(const std::string& prefix) {
    const auto all = events();
    return static_cast<size_t>(
        std::count_if(all.begin(), all.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
}

// Asks twice: the call without a buffer gives the size, the second fills the text. The size
// includes the terminating zero, which is cut off at the end. It must run on the thread whose call
// failed, as errors are kept per thread.
std::string lastErrorText() {
    size_t size = 0;
    int32_t code = 0;
    EXPECT_EQ(devhubErrorText(&code, nullptr, &size), 0);
    std::string text(size, '\0');
    EXPECT_EQ(devhubErrorText(&code, text.data(), &size), 0);
    text.resize(size - 1);
    return text;
}

std::string readString(HOBJ h, int32_t index = 0) {
    size_t size = 4;  // small on purpose: the first call answers with the size needed
    std::string text(size, '\0');
    int32_t rc = devhubReadStrings(h, text.data(), &size, nullptr, index);
    if (rc == DEVHUB_INPUT_BUFFER_TOO_SMALL) {
        // size now holds what the first call asked for, so the second call has room for the whole
        // value.
        text.assign(size, '\0');
        rc = devhubReadStrings(h, text.data(), &size, nullptr, index);
    }
    EXPECT_EQ(rc, 0) << lastErrorText();
    // Goes through c_str() to drop the terminator and whatever follows it in the buffer.
    return text.c_str();
}

// A name that is not found is no error: the call still answers 0 and the handle becomes -1. Tests
// for a miss therefore compare the handle.
HOBJ find(HOBJ base, const char* name, int32_t mode = 0, int32_t depth = INT32_MAX) {
    HOBJ h = 0;
    EXPECT_EQ(devhubFindComponent(base, name, &h, mode, depth), 0) << lastErrorText();
    return h;
}

std::string nameOf(HOBJ h) {
    char* text = nullptr;
    // The library hands the value to the callback and returns the callback's pointer through text.
    // The copy is made with malloc here, so it is freed here too.
    EXPECT_EQ(devhubGetStringParam(
                  h, dmspName, &text,
                  [](const char* value, size_t size) {
                      char* copy = static_cast<char*>(std::malloc(size));
                      std::snprintf(copy, size, "%s", value);
                      return copy;
                  },
                  0, 0),
              0);
    // text stays null when the call failed, which gives an empty name.
    std::string name = text ? text : "";
    std::free(text);
    return name;
}

// Two results are involved: the code of devhubCallMethod, expected to be 0, and the method's own
// result, which is returned. A method that ran and refused shows up in the second one.
int32_t call(HOBJ method, const char* parameters) {
    int32_t result = 0;
    EXPECT_EQ(devhubCallMethod(method, parameters, " ", &result), 0) << lastErrorText();
    return result;
}

}  // namespace

// Has a C name and default visibility so that a plug-in loaded at run time can find it by name. It
// may be called from any thread, hence the lock.
extern "C" __attribute__((visibility("default"))) void devhubTestPluginEvent(const char* text) {
    std::lock_guard guard(gEventsLock);
    gEvents.emplace_back(text);
}

// Gives each test an open session. device() and openDevice() report a failure without ending the
// test, and their handles then show it in the checks that follow.
class DevhubTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder that does not exist and an empty element are passed by.
        setenv(DEVHUB_PLUGIN_PATH_VARIABLE, (std::string("/nonexistent-devhub-folder::") + KZ_TEST_PLUGIN_DIR).c_str(), 1);
        {
            // Cleared before devhubInit(), because its enumeration already produces events that
            // tests count.
            std::lock_guard guard(gEventsLock);
            gEvents.clear();
        }
        ASSERT_EQ(devhubInit(&deviceList_), 0) << lastErrorText();
    }

    // A test that ends the session itself sets open_ to false, or the close here would answer an
    // error.
    void TearDown() override {
        if (open_) {
            EXPECT_EQ(devhubClose(), 0);
        }
        // Looked at after the close, so that the plug-in calls made by it are covered as well.
        // These two checks hold for every test of the fixture.
        EXPECT_EQ(countEvents("overlap"), 0u);
        EXPECT_EQ(countEvents("enum-close-while-open"), 0u);
    }

    HOBJ device(const char* serial) {
        HOBJ h = -1;
        EXPECT_EQ(devhubFindDevice(&h, dmdsmSerial, serial, 0, '*'), 0) << lastErrorText();
        return h;
    }

    HOBJ openDevice(const char* serial) {
        HOBJ driver = -1;
        EXPECT_EQ(devhubOpenDevice(device(serial), &driver), 0) << lastErrorText();
        return driver;
    }

    HOBJ deviceList_ = -1;
    bool open_ = true;
};

TEST_F(DevhubTest, EnumeratesThePluginsOfTheFolderAndPassesOtherLibrariesBy) {
    uint32_t count = 0;
    ASSERT_EQ(devhubDeviceCount(&count), 0);
    EXPECT_EQ(count, 2u);
    HOBJ first = -1, second = -1;
    ASSERT_EQ(devhubFirstChild(deviceList_, &first), 0);
    ASSERT_EQ(devhubNextSibling(first, &second), 0);
    EXPECT_EQ(nameOf(first), "FK000001");
    EXPECT_EQ(nameOf(second), "FK000002");
    // One enumeration by devhubInit() and none by the calls for count, child and sibling.
    EXPECT_EQ(countEvents("DriverEnum"), 1u);

    size_t size = 0;
    // Without a buffer this call answers "too small" and stores the size needed, unlike
    // devhubErrorText(), which answers 0 for the same question.
    ASSERT_EQ(devhubTestDumpState(nullptr, &size), DEVHUB_INPUT_BUFFER_TOO_SMALL);
    std::string dump(size, '\0');
    ASSERT_EQ(devhubTestDumpState(dump.data(), &size), 0);
    EXPECT_NE(dump.find("plugin fakecam"), std::string::npos) << dump;
    // A library in the folder that lacks one of the needed functions is left out with a reason,
    // and the session starts all the same.
    EXPECT_NE(dump.find("rejected The symbol DriverClose couldn't be found in"), std::string::npos) << dump;

    // A second enumeration asks the plug-in again and adds nothing.
    ASSERT_EQ(devhubUpdateDeviceList(0, 0), 0);
    ASSERT_EQ(devhubDeviceCount(&count), 0);
    EXPECT_EQ(count, 2u);
    // The device list is asked for anew, yet the known devices are not added twice.
    EXPECT_EQ(countEvents("DriverEnum"), 2u);
}

TEST_F(DevhubTest, FindsDevicesBySerialFamilyAndProductWithWildcards) {
    struct Case {
        int32_t mode;
        const char* text;
        int32_t index;
        char wildcard;
        const char* serial;  // null: not found
        int32_t code;
    };
    // The caller picks the wildcard character, and the index counts the matches from 0. In "F?1"
    // the question mark is the wildcard and covers "K00000", several characters at once. With '\0'
    // the text has to match in full, so "FakeDevice" finds one device while "FakeDevice*" finds
    // two. A negative index or an unknown mode is an invalid argument, not a miss.
    const Case cases[] = {
        {dmdsmSerial, "FK000002", 0, '*', "FK000002", 0},
        {dmdsmSerial, "*", 1, '*', "FK000002", 0},
        {dmdsmSerial, "*2", 0, '*', "FK000002", 0},
        {dmdsmSerial, "F?1", 0, '?', "FK000001", 0},
        {dmdsmFamily, "fakecam", 1, '\0', "FK000002", 0},
        {dmdsmProduct, "FakeDevice*", 1, '*', "FK000002", 0},
        {dmdsmProduct, "FakeDevice", 0, '\0', "FK000001", 0},
        {dmdsmProduct, "FakeDevice", 1, '\0', nullptr, DEVHUB_DEVICE_NOT_FOUND},
        {dmdsmSerial, "*", 2, '*', nullptr, DEVHUB_DEVICE_NOT_FOUND},
        {dmdsmSerial, "FK*", -1, '*', nullptr, DEVHUB_INVALID_ARGUMENT},
        {4, "*", 0, '*', nullptr, DEVHUB_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.index));
        // Starts at 0 so that the -1 expected for a miss must have been written by the call.
        HOBJ h = 0;
        EXPECT_EQ(devhubFindDevice(&h, c.mode, c.text, c.index, c.wildcard), c.code);
        if (c.serial) {
            EXPECT_EQ(nameOf(h), c.serial);
        } else {
            EXPECT_EQ(h, -1);
        }
    }
    HOBJ h = 0;
    ASSERT_EQ(devhubFindDevice(&h, dmdsmSerial, "XY*", 0, '*'), DEVHUB_DEVICE_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "No device with Serial 'XY*' found (index 0)");
}

TEST_F(DevhubTest, OpensAndClosesADevice) {
    const HOBJ dev = device("FK000001");
    HOBJ driver = -1;
    // A closed device is no error here: the code is 0 and the handle is -1.
    ASSERT_EQ(devhubGetDriverHandle(dev, &driver), 0);
    EXPECT_EQ(driver, -1);
    ASSERT_EQ(devhubOpenDevice(dev, &driver), 0) << lastErrorText();
    EXPECT_EQ(nameOf(driver), "DriverData");
    HOBJ again = -1;
    ASSERT_EQ(devhubOpenDevice(dev, &again), 0);
    EXPECT_EQ(again, driver);
    // The second open returned the handle of the first without calling the plug-in again.
    EXPECT_EQ(countEvents("DriverInit FK000001"), 1u);
    ASSERT_EQ(devhubGetDriverHandle(dev, &again), 0);
    EXPECT_EQ(again, driver);

    ASSERT_EQ(devhubCloseDevice(driver, dev), 0);
    ASSERT_EQ(devhubGetDriverHandle(dev, &again), 0);
    EXPECT_EQ(again, -1);
    // Closing deletes the driver's lists, so handles kept from before are refused from now on.
    EXPECT_EQ(devhubCheckHandle(driver, DEVHUB_TEST), -2021) << "the driver's lists are gone";
    // The second close is refused before it reaches the plug-in, which the event count on the next
    // line confirms.
    EXPECT_EQ(devhubCloseDevice(driver, dev), DEVHUB_DEVICE_NOT_OPEN);
    EXPECT_EQ(countEvents("DriverClose"), 1u);
}

TEST_F(DevhubTest, FindsTheListsOfAnOpenDeviceByType) {
    const HOBJ driver = openDevice("FK000002");
    struct Case {
        int32_t type;
        const char* name;
        const char* found;  // null: not found
    };
    // Without a name the list of the asked type that comes first is returned, such as "Requests".
    // With a name, lists of the same type further down are found too, such as "Entry 3". Type and
    // name both have to fit: "Other" exists under no setting, and an unknown type gives a miss
    // rather than an argument error.
    const Case cases[] = {
        {dmltSetting, nullptr, "Setting"},
        {dmltSetting, "Base", "Base"},
        {dmltSetting, "Other", nullptr},
        {dmltRequest, nullptr, "Requests"},
        {dmltRequest, "Entry 3", "Entry 3"},
        {dmltRequestCtrl, "Base", "Base"},
        {dmltInfo, nullptr, "Info"},
        {dmltStatistics, nullptr, "Statistics"},
        {dmltSystemSettings, nullptr, "System"},
        {dmltMethods, nullptr, "Methods"},
        {dmltDeviceSpecificData, nullptr, nullptr},
        {99, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        HOBJ list = 0;
        EXPECT_EQ(devhubFindList(driver, c.name, c.type, 0, &list), c.found ? 0 : DEVHUB_LIST_NOT_FOUND);
        if (c.found) {
            EXPECT_EQ(nameOf(list), c.found);
        }
    }
    HOBJ list = 0;
    uint32_t size = 0;
    ASSERT_EQ(devhubFindList(driver, nullptr, dmltRequest, 0, &list), 0);
    ASSERT_EQ(devhubListSize(list, &size), 0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(devhubFindList(-1, "kzGenTLConsumer", dmltDeviceDriverLib, 0, &list), DEVHUB_LIST_NOT_FOUND);
    // The device list is a valid handle, but not one of an open driver, so the answer differs from
    // that for a missing list.
    EXPECT_EQ(devhubFindList(deviceList_, nullptr, dmltInfo, 0, &list), DEVHUB_DEVICE_NOT_OPEN);
}

TEST_F(DevhubTest, LastCloseClosesOpenDriversBeforeDriverEnumClose) {
    openDevice("FK000001");
    openDevice("FK000002");
    HOBJ second = -1;
    // A second devhubInit() joins the running session and gets the same device list. Each one
    // needs its own devhubClose().
    ASSERT_EQ(devhubInit(&second), 0);
    EXPECT_EQ(second, deviceList_);
    ASSERT_EQ(devhubClose(), 0);
    EXPECT_EQ(countEvents("DriverClose"), 0u) << "another session is still open";

    // This close ends the last session, so now both open drivers are closed.
    ASSERT_EQ(devhubClose(), 0);
    open_ = false;
    const auto all = events();
    ASSERT_FALSE(all.empty());
    // The plug-in has to see its devices closed before its enumeration ends, so this event must
    // come last.
    EXPECT_EQ(all.back(), "DriverEnumClose");
    EXPECT_EQ(countEvents("DriverClose"), 2u);
    EXPECT_EQ(devhubCheckHandle(deviceList_, DEVHUB_TEST), -2021) << "the device list is deleted";
    EXPECT_EQ(devhubClose(), DEVHUB_NOT_INITIALISED);
    uint32_t count = 0;
    // After the last close the interface answers as it did before the first devhubInit().
    EXPECT_EQ(devhubDeviceCount(&count), DEVHUB_NOT_INITIALISED);
}

TEST_F(DevhubTest, SerialisesThePluginCallsOfManyThreads) {
    std::vector<std::thread> threads;
    // Two threads share each device, so one can close it while the other is still using it. Codes
    // are therefore not checked; a round that finds no device is skipped, and what counts is that
    // plug-in calls did not overlap.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            const char* serial = t % 2 == 0 ? "FK000001" : "FK000002";
            for (int i = 0; i < 20; ++i) {
                HOBJ dev = -1, driver = -1;
                if (devhubFindDevice(&dev, dmdsmSerial, serial, 0, '*') != 0)
                    continue;
                if (devhubOpenDevice(dev, &driver) == 0)
                    devhubCloseDevice(driver, dev);
                // Rounds 0, 5, 10 and 15 of each thread also enumerate, so that this call competes
                // with opening and closing.
                if (i % 5 == 0)
                    devhubUpdateDeviceList(0, 0);
            }
        });
    }
    // All threads must have ended before the events are judged and before the fixture closes the
    // session.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(countEvents("overlap"), 0u);
}

TEST_F(DevhubTest, ReadsAndWritesPropertiesWithClientRights) {
    const HOBJ dev = device("FK000001");
    const HOBJ serial = find(dev, "Serial");
    const HOBJ load = find(dev, "LoadSettings");
    EXPECT_EQ(readString(serial), "FK000001");
    int32_t type = 0, flags = 0;
    ASSERT_EQ(devhubComponentType(serial, &type), 0);
    // The type is the kind of component combined with the type of its value.
    EXPECT_EQ(type, DEVHUB_CT_PROPERTY | ctPropString);
    ASSERT_EQ(devhubComponentType(dev, &type), 0);
    EXPECT_EQ(type, DEVHUB_CT_LIST);
    ASSERT_EQ(devhubComponentFlags(load, &flags), 0);
    EXPECT_NE(flags & DEVHUB_CF_WRITABLE, 0);
    HOBJ parent = -1;
    ASSERT_EQ(devhubParent(serial, &parent), 0);
    // Serial sits directly in the device's list, so its parent is the handle the search began
    // from.
    EXPECT_EQ(parent, dev);

    uint32_t before = 0, after = 0;
    ASSERT_EQ(devhubChangedCounter(deviceList_, &before), 0);
    // Written as text and read back as a number below: "NoLoad" is the dictionary's name for 1.
    ASSERT_EQ(devhubWriteStrings(load, "NoLoad", 0), 0) << lastErrorText();
    int32_t value = -1;
    ASSERT_EQ(devhubReadInts(load, &value, 0), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(readString(load), "NoLoad");
    ASSERT_EQ(devhubChangedCounter(deviceList_, &after), 0);
    // Compared for being different, not for being larger; the counter says only that something
    // below the list has changed.
    EXPECT_NE(before, after);

    // A text outside the dictionary is refused with the same code as a number outside it, and the
    // message names the text.
    EXPECT_EQ(devhubWriteStrings(load, "Sometimes", 0), -2012);
    EXPECT_NE(lastErrorText().find("Sometimes"), std::string::npos);
    EXPECT_EQ(devhubWriteInts(load, 7, 0), -2012) << "not in the dictionary";
    EXPECT_EQ(devhubWriteStrings(serial, "XX", 0), -2004) << "read-only for clients";
    // Reading a text property as a number is refused, not converted.
    EXPECT_EQ(devhubReadInts(serial, &value, 0), -2016);
    // A property is not a list and has no children to step to.
    EXPECT_EQ(devhubFirstChild(serial, &parent), -2000);
}

TEST_F(DevhubTest, WritesAndReadsBinaryBlocks) {
    const HOBJ block = find(device("FK000002"), "UserBlock");
    // The length is given because the bytes contain zeros; without it the string would end after
    // the first byte.
    const std::string bytes("\x01\0\xff\0\x7f", 5);
    ASSERT_EQ(devhubWriteBinary(block, bytes.data(), bytes.size(), 0), 0) << lastErrorText();
    size_t size = 0;
    ASSERT_EQ(devhubBinaryBufferMaxSize(block, &size), 0);
    ASSERT_EQ(size, 5u);
    std::string read(size, '\0');
    size_t count = 4;
    // With 4 bytes offered for 5, the call stores the needed size in count, and the next call
    // relies on that.
    EXPECT_EQ(devhubReadBinary(block, read.data(), &count, 0), DEVHUB_INPUT_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 5u);
    ASSERT_EQ(devhubReadBinary(block, read.data(), &count, 0), 0);
    EXPECT_EQ(read, bytes);
    // A size without data is refused.
    EXPECT_EQ(devhubWriteBinary(block, nullptr, 3, 0), DEVHUB_MISSING_ARGUMENT);
    EXPECT_EQ(devhubBinaryBufferMaxSize(find(device("FK000002"), "Serial"), &size), 0) << "any text property";
}

TEST_F(DevhubTest, NamesDescribesAndFormatsComponents) {
    const HOBJ load = find(device("FK000001"), "LoadSettings");
    // Returns the text or, on failure, the code in angle brackets, so that values and errors can
    // be compared in the same way.
    const auto text = [](HOBJ h, int32_t selector, int32_t index = 0) {
        char* out = nullptr;
        const int32_t rc = devhubGetStringParam(
            h, selector, &out,
            [](const char* value, size_t size) {
                char* copy = static_cast<char*>(std::malloc(size));
                std::snprintf(copy, size, "%s", value);
                return copy;
            },
            0, index);
        std::string result = rc == 0 && out ? out : "<" + std::to_string(rc) + ">";
        std::free(out);
        return result;
    };
    EXPECT_EQ(text(load, dmspName), "LoadSettings");
    EXPECT_EQ(text(load, dmspDisplayName), "LoadSettings") << "the name when there is no display name";
    EXPECT_EQ(text(load, dmspValueAsString), "Auto");
    EXPECT_EQ(text(load, dmspValueAsString, 1), "<-2014>") << "one value only";
    EXPECT_EQ(text(load, dmspTypeName), "int");
    // A list has a type name as well, though it has no value.
    EXPECT_EQ(text(device("FK000001"), dmspTypeName), "list");
    EXPECT_EQ(text(load, 99), "<-2105>");
    char* out = nullptr;
    // Without a callback the call has no way to hand over the text, so it is refused even for a
    // valid handle.
    EXPECT_EQ(devhubGetStringParam(load, dmspName, &out, nullptr, 0, 0), DEVHUB_MISSING_ARGUMENT);
}

TEST_F(DevhubTest, ReadsDictionariesAndLimits) {
    const HOBJ driver = openDevice("FK000001");
    const HOBJ format = find(driver, "PixelFormat");
    uint32_t n = 0;
    ASSERT_EQ(devhubDictSize(format, &n), 0);
    ASSERT_EQ(n, 4u);
    // Four characters per entry are too few on purpose; "RGB888Packed" needs 13 with its
    // terminator.
    std::vector<std::string> storage(n, std::string(4, '\0'));
    std::vector<char*> texts;
    for (auto& s : storage)
        texts.push_back(s.data());
    std::vector<int32_t> values(n);
    EXPECT_EQ(devhubDictIntValues(format, texts.data(), 4, values.data(), n), DEVHUB_INPUT_BUFFER_TOO_SMALL);
    for (auto& s : storage)
        s.assign(32, '\0');
    // The longer assign() may have moved each string's memory, so the pointers are taken again.
    for (size_t i = 0; i < n; ++i)
        texts[i] = storage[i].data();
    ASSERT_EQ(devhubDictIntValues(format, texts.data(), 32, values.data(), n), 0);
    EXPECT_STREQ(texts[3], "RGB888Packed");
    // The values have gaps, so an entry's position in the dictionary is not its value: position 3
    // holds 9.
    EXPECT_EQ(values, (std::vector<int32_t>{0, 1, 2, 9}));
    std::vector<int64_t> wide(n);
    // The texts may be left out when only the values are wanted, here as 64-bit numbers.
    ASSERT_EQ(devhubDictStrings(format, nullptr, 0, wide.data(), n), 0);
    EXPECT_EQ(wide[3], 9);

    const HOBJ width = find(driver, "Width");
    int32_t defined = -1, value = 0;
    // Negative indices address constants of a property instead of its values. Width has them at -2
    // and -1, and the one at -1 reads 256 through the ordinary read call.
    ASSERT_EQ(devhubIsConstDefined(width, -2, &defined), 0);
    EXPECT_EQ(defined, 1);
    ASSERT_EQ(devhubReadInts(width, &value, -1), 0);
    EXPECT_EQ(value, 256);
    ASSERT_EQ(devhubIsConstDefined(find(driver, "RequestCount"), -1, &defined), 0);
    // RequestCount has no such constant. The question is still answered with code 0.
    EXPECT_EQ(defined, 0);
    // Refused with another code than a value missing from a dictionary, which gives -2012.
    EXPECT_EQ(devhubWriteInts(width, 1000, 0), -2017);
}

TEST_F(DevhubTest, FindsComponentsBreadthFirstAndByPath) {
    const HOBJ driver = openDevice("FK000001");
    HOBJ base = -1;
    ASSERT_EQ(devhubFindList(driver, "Base", dmltSetting, 0, &base), 0);
    // Two entries called PixelFormat lie below Base. The plain name gives the one in Camera; the
    // path further down reaches the other.
    const HOBJ format = find(base, "PixelFormat");
    HOBJ parent = -1;
    ASSERT_EQ(devhubParent(format, &parent), 0);
    EXPECT_EQ(nameOf(parent), "Camera");
    const HOBJ destination = find(base, "ImageDestination/PixelFormat");
    EXPECT_NE(destination, format);
    ASSERT_EQ(devhubParent(destination, &parent), 0);
    EXPECT_EQ(nameOf(parent), "ImageDestination");

    // Both ways lead to the same list: a search for lists through the whole driver, and one
    // limited to the direct entries of Base.
    EXPECT_EQ(find(driver, "Camera", DEVHUB_SEARCH_LISTS_ONLY), find(base, "Camera", 0, 1));
    // PixelFormat exists but is a property, so a search for lists misses it.
    EXPECT_EQ(find(driver, "PixelFormat", DEVHUB_SEARCH_LISTS_ONLY), -1);
    EXPECT_EQ(find(driver, "PixelFormat", 0, 1), -1) << "not a direct entry";
    EXPECT_EQ(find(base, "Camera/Nothing"), -1);
    // The same name is found on the next line without the flag, so it is the flag that hides it.
    EXPECT_EQ(find(driver, "ImageRequestSingle@ii", DEVHUB_SEARCH_SKIP_METHODS), -1);
    EXPECT_NE(find(driver, "ImageRequestSingle@ii"), -1);
}

TEST_F(DevhubTest, CallsMethodsWithParametersFromText) {
    const HOBJ driver = openDevice("FK000002");
    const HOBJ single = find(driver, "ImageRequestSingle@ii");
    const HOBJ waitFor = find(driver, "ImageRequestWaitFor@iii");
    const HOBJ unlock = find(driver, "ImageRequestUnlock@ii");
    // Each call takes the next free request and returns its number, first 0 and then 1.
    ASSERT_EQ(call(single, "0"), 0);
    ASSERT_EQ(call(single, "0"), 1);
    // Waits up to 500 for a request to finish and returns its number. Requests come back in the
    // order they were made.
    ASSERT_EQ(call(waitFor, "500 0"), 0);

    HOBJ request = -1;
    ASSERT_EQ(devhubFindList(driver, "Entry 0", dmltRequest, 0, &request), 0);
    int64_t frameNr = -1, address = 0;
    int32_t size = 0;
    ASSERT_EQ(devhubReadInt64s(find(request, "Info/FrameNr"), &frameNr, 0), 0);
    EXPECT_EQ(frameNr, 0);
    ASSERT_EQ(devhubReadInt64s(find(request, "Image/Data"), &address, 0), 0) << lastErrorText();
    ASSERT_EQ(devhubReadInts(find(request, "Image/Size"), &size, 0), 0);
    ASSERT_EQ(size, 16 * 4);
    // The image address is published as a 64-bit number and has to be turned back into a pointer.
    // The pixels are read before the request is unlocked below.
    const auto* pixels = reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(address));
    // A row is 16 bytes long, so index 19 is column 3 of row 1.
    EXPECT_EQ(pixels[16 + 3], 4) << "pixel (3, 1) of the Mono8 ramp";

    EXPECT_EQ(call(unlock, "0"), 0);
    // The second unlock reaches the method and is refused by it, so the call itself succeeds and
    // the refusal is its result.
    EXPECT_EQ(call(unlock, "0"), -2115);
    EXPECT_EQ(lastErrorText(), "requestNr was already unlocked or is in use");
    int32_t result = 0;
    EXPECT_EQ(devhubCallMethod(waitFor, "500,0", " ", &result), -2029) << "',' is no delimiter here";
    // With the comma as delimiter the same text gives two numbers, and the wait returns request 1,
    // the one still outstanding.
    ASSERT_EQ(devhubCallMethod(waitFor, "500,0", ",", &result), 0);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(devhubCallMethod(unlock, "one", nullptr, &result), -2029);
    // Too large for the 32-bit integer the method takes, so it is refused instead of being cut.
    EXPECT_EQ(devhubCallMethod(unlock, "99999999999", nullptr, &result), -2029);
    EXPECT_EQ(devhubCallMethod(unlock, "0x", nullptr, &result), -2029);
    // With "/" as delimiter "7 z" is a single parameter, and what follows the number makes it
    // invalid.
    EXPECT_EQ(devhubCallMethod(unlock, "7 z", "/", &result), -2029);
    // A number may end with a line break, as text from a stream does.
    EXPECT_EQ(devhubCallMethod(unlock, "0\n", " ", &result), 0);
    // Getting -2115 proves that the number was read and the method ran, as request 0 had been
    // unlocked already.
    EXPECT_EQ(result, -2115);
    // State is a property and cannot be called.
    EXPECT_EQ(devhubCallMethod(find(request, "State"), "", nullptr, &result), -2002);
}

TEST_F(DevhubTest, LoadsAndSavesSettingsThroughTheDriversMethods) {
    const HOBJ driver = openDevice("FK000001");
    ASSERT_EQ(devhubLoadSetting(driver, "Base", 0x1000, 1), 0) << lastErrorText();
    ASSERT_EQ(devhubSaveSetting(driver, "Base", 0xC1000, 0), 0);
    // The event shows the parameters in decimal and in the order the driver's method gets them:
    // 0x1000 is 4096, and 0xC1000 in the next check is 790528.
    EXPECT_EQ(countEvents("LoadSettings@isii Base 4096 1"), 1u);
    EXPECT_EQ(countEvents("SaveSettings@isii Base 790528 0"), 1u);
    // Settings belong to the driver's handle. The device's own handle is refused, even though the
    // device is open.
    EXPECT_EQ(devhubLoadSetting(device("FK000001"), "Base", 0x1000, 1), DEVHUB_DEVICE_NOT_OPEN);
    EXPECT_EQ(devhubLoadSetting(driver, nullptr, 0x1000, 1), DEVHUB_MISSING_ARGUMENT);
}

TEST_F(DevhubTest, AnswersNotSupportedForFirmwareUpdateAndSetID) {
    const HOBJ dev = device("FK000001");
    // Code -2 style guesses do not apply here: the interface names this case DEVHUB_NOT_SUPPORTED,
    // so a client can tell a missing ability from a failed attempt.
    EXPECT_EQ(devhubSetDeviceID(dev, 3), DEVHUB_NOT_SUPPORTED);
    EXPECT_EQ(devhubUpdateFirmware(dev), DEVHUB_NOT_SUPPORTED);
    EXPECT_STREQ(devhubErrorCodeText(DEVHUB_NOT_SUPPORTED), "Operation not supported");
    // The handle is checked first: the device list is no device, so the answer is not "not
    // supported".
    EXPECT_EQ(devhubUpdateFirmware(deviceList_), DEVHUB_INVALID_DEVICE);
}

TEST_F(DevhubTest, ReportsPluginFailuresAndKeepsTheDeviceClosed) {
    const HOBJ dev = device("FK000001");
    // Armed after the device was looked up, so that the next plug-in call is the one made by
    // devhubOpenDevice().
    devhubTestFailPluginCall(1, -2124);
    HOBJ driver = 0;
    EXPECT_EQ(devhubOpenDevice(dev, &driver), -2124);
    EXPECT_EQ(driver, -1);
    EXPECT_EQ(lastErrorText(), "fakecam could not open device FK000001 (-2124)");
    // The fault stands in for the plug-in's answer, so the plug-in itself was not called.
    EXPECT_EQ(countEvents("DriverInit"), 0u);
    // The failed open must leave nothing behind that would stop a second attempt.
    ASSERT_EQ(devhubOpenDevice(dev, &driver), 0) << "the fault fires once";
    // Disarms the seam, so that no fault can reach later tests.
    devhubTestFailPluginCall(0, 0);
}

// A new session with FK000001 open whose plug-in call number `failingCall` from here on fails; true when
// the plug-in is still loaded after the session's end.
bool failCloseAndCheckLoaded(int64_t failingCall, bool closeDeviceFirst) {
    HOBJ list = -1, driver = -1, dev = -1;
    bool ok = devhubInit(&list) == 0 && devhubFindDevice(&dev, dmdsmSerial, "FK000001", 0, 0) == 0 &&
              devhubOpenDevice(dev, &driver) == 0;
    // Armed once the device is open, so that call 1 is the first close that follows.
    devhubTestFailPluginCall(failingCall, -2124);
    if (closeDeviceFirst)
        ok = ok && devhubCloseDevice(driver, dev) == -2124;
    // devhubClose() has to answer 0 even though a plug-in close failed. When ok is already false
    // the close is skipped and the result is false.
    return ok && devhubClose() == 0 && devhub_test::isMapped("fakecam.so");
}

TEST_F(DevhubTest, KeepsAPluginLoadedWhoseCloseFailed) {
    // A plug-in whose every close succeeded goes with the session.
    openDevice("FK000001");
    // The plain case comes first and needs no process of its own, as the plug-in is unloaded at
    // its end.
    ASSERT_EQ(devhubClose(), 0);
    open_ = false;
    EXPECT_FALSE(devhub_test::isMapped("fakecam.so"));

    // One whose close failed may still run code of its own (a driver's threads), so its code stays. In a
    // process of its own: the plug-in stays as it was for the rest of that process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Without a separate close of the device, ending the session makes two plug-in calls,
    // DriverClose and then DriverEnumClose; the number picks the one to fail.
    const struct {
        int64_t failingCall;
        bool closeDeviceFirst;
    } cases[] = {
        {1, false},  // DriverClose of the session's end
        {2, false},  // DriverEnumClose
        {1, true},   // DriverClose of devhubCloseDevice
    };
    for (const auto& c : cases) {
        // In the "threadsafe" style the child process runs this test again from its start, so the
        // session has been closed when the statement runs and the helper can open its own. _Exit()
        // leaves at once, without running destructors or exit handlers, and the exit code carries
        // the verdict.
        EXPECT_EXIT(std::_Exit(failCloseAndCheckLoaded(c.failingCall, c.closeDeviceFirst) ? 0 : 1),
                    testing::ExitedWithCode(0), "")
            << c.failingCall << " " << c.closeDeviceFirst;
    }
}

TEST_F(DevhubTest, ChecksArgumentsAndHandles) {
    EXPECT_EQ(devhubInit(nullptr), DEVHUB_MISSING_ARGUMENT);
    EXPECT_EQ(lastErrorText(), "The argument 'deviceList' is missing");
    // Both arguments are wrong here. The missing pointer is reported before the handle is looked
    // at.
    EXPECT_EQ(devhubOpenDevice(12345, nullptr), DEVHUB_MISSING_ARGUMENT);
    HOBJ driver = 0;
    // The handle exists but belongs to a property, which gives another answer than an unknown
    // handle.
    EXPECT_EQ(devhubOpenDevice(find(device("FK000001"), "Serial"), &driver), DEVHUB_INVALID_DEVICE);
    EXPECT_EQ(devhubCheckHandle(-1, DEVHUB_CHECK), -2021);
    EXPECT_EQ(devhubCheckHandle(deviceList_, DEVHUB_CHECK), 0);
    EXPECT_EQ(devhubCheckHandle(deviceList_, 7), DEVHUB_INVALID_ARGUMENT);

    // The last error stays readable through a buffer that is too small.
    devhubCheckHandle(0x7FFF0001, DEVHUB_CHECK);
    int32_t code = 0;
    char small[4];
    size_t size = sizeof small;
    // The code is delivered although the text does not fit, and asking does not replace the stored
    // error, so the full text can still be fetched.
    EXPECT_EQ(devhubErrorText(&code, small, &size), DEVHUB_INPUT_BUFFER_TOO_SMALL);
    EXPECT_EQ(code, -2021);
    EXPECT_EQ(lastErrorText(), "Invalid component handle 0x7fff0001");
}

TEST_F(DevhubTest, KeepsTheLastErrorPerThread) {
    // A failure of another thread in between does not replace this thread's text.
    std::promise<void> firstFailed, secondFailed;
    std::string firstText;
    std::thread first([&] {
        HOBJ h = -1;
        devhubFindDevice(&h, dmdsmSerial, "FIRST", 0, '*');
        firstFailed.set_value();
        secondFailed.get_future().wait();
        // Read inside the thread, because the main thread has an error text of its own.
        firstText = lastErrorText();
    });
    std::thread second([&] {
        firstFailed.get_future().wait();
        HOBJ h = -1;
        devhubFindDevice(&h, dmdsmSerial, "SECOND", 0, '*');
        secondFailed.set_value();
    });
    first.join();
    second.join();
    EXPECT_EQ(firstText, "No device with Serial 'FIRST' found (index 0)");
}

TEST_F(DevhubTest, AllocatesAndFreesImageBufferRecords) {
    TDevhubImageBuffer* buffer = nullptr;
    ASSERT_EQ(devhubAllocImageBuffer(&buffer, 3), 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->channelCount, 3);
    EXPECT_EQ(buffer->data, nullptr);
    // Writes to the last of the three channels, to use the full length of the array that was asked
    // for.
    buffer->channels[2].linePitch = 7;
    ASSERT_EQ(devhubFreeImageBuffer(&buffer), 0);
    // The call takes the pointer's address so that it can reset it, which guards against a second
    // use.
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(devhubReleaseImageBuffer(&buffer), 0) << "a freed record is nothing to release";
    EXPECT_EQ(devhubAllocImageBuffer(&buffer, -1), DEVHUB_INVALID_ARGUMENT);
}

// Has no fixture, so no session is open. It relies on the tests before it having closed theirs.
TEST(DevhubSession, RefusesDeviceOperationsBeforeInit) {
    HOBJ h = 0;
    EXPECT_EQ(devhubFindDevice(&h, dmdsmSerial, "*", 0, '*'), DEVHUB_NOT_INITIALISED);
    EXPECT_EQ(devhubOpenDevice(h, &h), DEVHUB_NOT_INITIALISED);
    EXPECT_EQ(devhubUpdateDeviceList(0, 0), DEVHUB_NOT_INITIALISED);
}

TEST(DevhubSession, StartsWithoutPluginsWhenTheFolderIsEmpty) {
    setenv(DEVHUB_PLUGIN_PATH_VARIABLE, "", 1);
    HOBJ list = -1;
    ASSERT_EQ(devhubInit(&list), 0);
    // Starts at 7 so that the 0 below must come from the call.
    uint32_t count = 7;
    ASSERT_EQ(devhubDeviceCount(&count), 0);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(devhubClose(), 0);
}

TEST_F(DevhubTest, AnInjectedFaultAnswersTheKthCallOfItsExportOnce) {
    uint32_t count = 0;
    // Counts calls of this one export from here on: the first devhubDeviceCount() passes, the
    // second gets the fault and the third passes again.
    devhubTestFailCall("devhubDeviceCount", 2, -2124, "Injected");
    HOBJ h = -1;
    EXPECT_EQ(devhubFirstChild(deviceList_, &h), 0) << "other exports do not count";
    EXPECT_EQ(devhubDeviceCount(&count), 0);
    count = 7;
    EXPECT_EQ(devhubDeviceCount(&count), -2124);
    EXPECT_EQ(count, 7u) << "the call does nothing else";
    // The injected text is readable like that of a real failure.
    EXPECT_EQ(lastErrorText(), "Injected");
    EXPECT_EQ(devhubDeviceCount(&count), 0) << "once";
    // Any export, and k 0 disarms.
    devhubTestFailCall(nullptr, 1, -2021, "");
    // With no export named, whichever call comes first gets the fault.
    EXPECT_EQ(devhubCheckHandle(deviceList_, DEVHUB_TEST), -2021);
    devhubTestFailCall(nullptr, 1, -2124, "x");
    devhubTestFailCall(nullptr, 0, 0, nullptr);
    EXPECT_EQ(devhubDeviceCount(&count), 0);
}

TEST_F(DevhubTest, TheDumpCountsTheClientCalls) {
    size_t size = 0;
    // The size is asked for before each dump, as the text can grow between the two.
    ASSERT_EQ(devhubTestDumpState(nullptr, &size), DEVHUB_INPUT_BUFFER_TOO_SMALL);
    std::string before(size, '\0');
    ASSERT_EQ(devhubTestDumpState(before.data(), &size), 0);
    uint32_t count = 0;
    devhubDeviceCount(&count);
    ASSERT_EQ(devhubTestDumpState(nullptr, &size), DEVHUB_INPUT_BUFFER_TOO_SMALL);
    std::string after(size, '\0');
    ASSERT_EQ(devhubTestDumpState(after.data(), &size), 0);
    const auto countOf = [](const std::string& dump) {
        const size_t at = dump.find("call devhubDeviceCount ");
        // Skips the 23 characters searched for and reads the number after them. An export without
        // a line counts as 0.
        return at == std::string::npos ? 0ul : std::stoul(dump.substr(at + 23));
    };
    // Compared as a difference, because other tests in the same process may have made such calls
    // before.
    EXPECT_EQ(countOf(after), countOf(before) + 1) << after;
}
