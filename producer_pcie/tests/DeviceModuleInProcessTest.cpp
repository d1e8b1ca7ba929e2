// The device module and its remote port over the fake devices, through the Dev exports, the parameter
// extensions and the port exports.
#include <gtest/gtest.h>

#include <string>

#include "FakeTreeFixture.h"
#include "producer_pcie/ErrorHandler.h"
#include "producer_pcie/EventSlotTable.h"
#include "producer_pcie/ExportFrame.h"
#include "producer_pcie/HandleChecks.h"

namespace {

using DeviceModuleInProcess = FakeTree;

// A null buffer asks for the size and type alone; a real buffer must then hold at least that many
// bytes. The access status takes 4 bytes and the frequency 8.
TEST_F(DeviceModuleInProcess, AccessStatusSizeRules) {
    open({"DevA"});
    const DEV_HANDLE device = openDevice("DevA");
    INFO_DATATYPE type = 0;
    int32_t status = 0;
    size_t size = 0;
    ASSERT_EQ(DevGetInfo(device, DEVICE_INFO_ACCESS_STATUS, &type, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(type, INFO_DATATYPE_INT32);
    // One byte short of an int32_t: the call fails, and the error text names both the size given
    // and the size needed.
    size = 3;
    EXPECT_EQ(DevGetInfo(device, DEVICE_INFO_ACCESS_STATUS, &type, &status, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(lastErrorText(), "Buffer too small. Got 3 while 4 where needed");
    size = 4;
    ASSERT_EQ(DevGetInfo(device, DEVICE_INFO_ACCESS_STATUS, &type, &status, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(status, DEVICE_ACCESS_STATUS_OPEN_READWRITE);
    uint64_t frequency = 0;
    size = sizeof frequency;
    ASSERT_EQ(DevGetInfo(device, DEVICE_INFO_TIMESTAMP_FREQUENCY, &type, &frequency, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(frequency, 1000000u);
    EXPECT_EQ(type, INFO_DATATYPE_UINT64);
    char text[64] = {};
    size = sizeof text;
    ASSERT_EQ(DevGetInfo(device, DEVICE_INFO_LOGMSGWRITER_NAME, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "kzFake0");
}

// DevGetInfo works in two steps, first the type of the command and then its value. The user
// defined name has a known type, so type is already written when the value step refuses it; 4711
// has no type and fails in the first step.
TEST_F(DeviceModuleInProcess, UserDefinedNameIsTypedThenRefusedOnTheBase) {
    open({"DevA"});
    const DEV_HANDLE device = openDevice("DevA");
    INFO_DATATYPE type = 0;
    char text[64] = {};
    size_t size = sizeof text;
    EXPECT_EQ(DevGetInfo(device, DEVICE_INFO_USER_DEFINED_NAME, &type, text, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    EXPECT_EQ(lastErrorText(), "Unsupported value for iInfoCmd(6(DEVICE_INFO_USER_DEFINED_NAME)) in value section");
    EXPECT_EQ(DevGetInfo(device, 4711, &type, text, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_NE(lastErrorText().find("in type section"), std::string::npos);
}

// The table fixes how an ID becomes a channel index. The text is split at underscores and empty
// tokens are dropped; the leading digits of the last token are the index. So "a__3__" leaves "a"
// and "3" and gives 3, and "x_12abc" gives 12. Numbers too large for 32 bits stop at 0xFFFFFFFF.
TEST(StreamIndexOfID, Table) {
    struct Case {
        const char* id;
        // Held in 64 bits so that the negative markers stay distinct from the largest index,
        // 0xFFFFFFFF, which would equal -1 in 32 bits.
        int64_t index;  // -1: not enough tokens, -2: last token not a digit
    };
    const Case cases[] = {
        {"DevA_Stream_0", 0},  {"whatever_0", 0},        {"0", 0},          {"x_12abc", 12},
        {"a__3__", 3},         {"_____", -1},            {"", -1},          {"Dev_Stream_x1", -2},
        {"Dev_", -2},          {"99999999999", 0xFFFFFFFF}, {"s_4294967295", 0xFFFFFFFF},
        {"s_4294967294", 0xFFFFFFFE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        try {
            EXPECT_EQ(static_cast<int64_t>(kz::streamIndexOfID(c.id)), c.index);
        } catch (const kz::ETLInvalidParameter& failure) {
            EXPECT_EQ(failure.getErrorString(),
                      std::string("'") + c.id + "' is not a valid stream identifier(" +
                          (c.index == -1 ? "not enough tokens)" : "last token must start with a digit)"));
            // Catches the opposite mistake: a row with a real index whose ID was refused. A row
            // with a marker that does not throw fails at the comparison in the try block.
            EXPECT_LT(c.index, 0);
        }
    }
}

TEST_F(DeviceModuleInProcess, StreamIDsAndChannels) {
    open({"DevA"});
    const DEV_HANDLE device = openDevice("DevA");
    uint32_t count = 0;
    ASSERT_EQ(DevGetNumDataStreams(device, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    char id[128] = {};
    size_t size = sizeof id;
    ASSERT_EQ(DevGetDataStreamID(device, 0, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "DevA_Stream_0");
    DS_HANDLE stream = nullptr;
    // The number is capped at 0xFFFFFFFF, which the error text shows as the signed value -1. The
    // index is refused because the device has a single channel.
    EXPECT_EQ(DevOpenDataStream(device, "Other_99999999999", &stream), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(lastErrorText(), "Stream channel ID for channel -1 of device 'DevA' could not be queried as the "
                               "device only supports 1 stream channel");
    EXPECT_EQ(DevOpenDataStream(device, "DevA_Stream_1", &stream), GC_ERR_INVALID_INDEX);
    // No token is left between the underscores, so this fails while the ID is parsed and gives an
    // invalid parameter, where a well-formed but unknown channel gives an invalid index.
    EXPECT_EQ(DevOpenDataStream(device, "___", &stream), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(DevOpenDataStream(device, "DevA_Stream_0", nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(lastErrorText(), "invalid phDataStream parameter(NULL)");
    EXPECT_EQ(DevOpenDataStream(device, nullptr, &stream), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(lastErrorText(), "invalid psDataStreamID parameter(NULL)");
    // The part before the index is not compared with the device's own ID: "Whatever_0" opens
    // channel 0 of DevA.
    ASSERT_EQ(DevOpenDataStream(device, "Whatever_0", &stream), GC_ERR_SUCCESS);
    EXPECT_EQ(kz::deviceOfOpenStream(stream), device);
    DS_HANDLE second = nullptr;
    // A different text but the same channel 0, so the stream opened above is in the way.
    EXPECT_EQ(DevOpenDataStream(device, "DevA_Stream_0", &second), GC_ERR_RESOURCE_IN_USE);
    char expected[256];
    // Built at run time because the text holds the address of the open stream, which changes from
    // run to run.
    snprintf(expected, sizeof expected,
             "Stream channel 0 for device 'DevA' has been created already(handle is 0x%p)", stream);
    EXPECT_EQ(lastErrorText(), expected);
    // The selector: 5 is refused and StreamID stays.
    PORT_HANDLE devicePort = device;
    EXPECT_EQ(readText(devicePort, fakereg::streamID, 128), "DevA_Stream_0");
    EXPECT_EQ(write(devicePort, fakereg::streamSelector, 5), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(readText(devicePort, fakereg::streamID, 128), "DevA_Stream_0");
    ASSERT_EQ(write(devicePort, fakereg::streamSelector, 0), GC_ERR_SUCCESS);
}

// A failed close reports the I/O error, yet the device leaves the set of open devices all the
// same. The second close and the parent query therefore get an invalid handle, so a caller cannot
// retry the close with the old one.
TEST_F(DeviceModuleInProcess, ACloseThatFailsGivesIoAndLeavesTheSet) {
    open({});
    // The tree starts without devices so that the option is in place before DevA is added.
    fake_->options.closeFails = true;
    fake_->addDeviceID("DevA");
    const DEV_HANDLE device = openDevice("DevA");
    EXPECT_EQ(DevClose(device), GC_ERR_IO);
    EXPECT_EQ(lastErrorText(), "Failed to close device DevA.");
    EXPECT_EQ(DevClose(device), GC_ERR_INVALID_HANDLE);
    EXPECT_NE(lastErrorText().find("Invalid device handle(source pointer: 0x"), std::string::npos);
    IF_HANDLE parent = nullptr;
    EXPECT_EQ(DevGetParentIF(device, &parent), GC_ERR_INVALID_HANDLE);
}

// A device has two ports: the device handle is itself the port of the module, and DevGetPort gives
// the remote port. The two report different IDs, and asking for the remote port again gives the
// same handle.
TEST_F(DeviceModuleInProcess, ParentAndPort) {
    open({"DevA"});
    const DEV_HANDLE device = openDevice("DevA");
    IF_HANDLE parent = nullptr;
    ASSERT_EQ(DevGetParentIF(device, &parent), GC_ERR_SUCCESS);
    EXPECT_EQ(parent, if_);
    EXPECT_EQ(DevGetParentIF(device, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(lastErrorText(), "Invalid phIface parameter");
    PORT_HANDLE port = nullptr;
    EXPECT_EQ(DevGetPort(device, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(lastErrorText(), "Invalid hPort parameter(NULL)");
    ASSERT_EQ(DevGetPort(device, &port), GC_ERR_SUCCESS);
    PORT_HANDLE again = nullptr;
    ASSERT_EQ(DevGetPort(device, &again), GC_ERR_SUCCESS);
    EXPECT_EQ(port, again);
    // The bytes at addresses 0x10 to 0x13 are 0x10, 0x11, 0x12 and 0x13; with the lowest address
    // in the lowest byte they read as 0x13121110.
    EXPECT_EQ(read(port, 0x10), 0x13121110u);
    INFO_DATATYPE type = 0;
    char text[128] = {};
    size_t size = sizeof text;
    ASSERT_EQ(GCGetPortInfo(port, PORT_INFO_ID, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "Fake_DevA_Port");
    size = sizeof text;
    ASSERT_EQ(GCGetPortInfo(device, PORT_INFO_ID, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "HOLVENT_DevA_Port");
    uint32_t none = 0;
    EXPECT_EQ(DevGetNumDataStreams(device, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(lastErrorText(), "Invalid piNumChannel parameter(NULL)");
    // The address of a local variable is readable memory but not a known device, so the handle has
    // to be refused by looking it up.
    EXPECT_EQ(DevGetNumDataStreams(reinterpret_cast<DEV_HANDLE>(&none), &none), GC_ERR_INVALID_HANDLE);
}

// The remote port: the READONLY write text, one URL fetch until an update finds the device again, and
// the schema part; a closed device's port is refused by the checked form.
TEST_F(DeviceModuleInProcess, RemotePort) {
    open({"DevA"});
    const DEV_HANDLE device = openDevice("DevA", DEVICE_ACCESS_READONLY);
    PORT_HANDLE port = nullptr;
    ASSERT_EQ(DevGetPort(device, &port), GC_ERR_SUCCESS);
    EXPECT_EQ(read(port, 0), 0x03020100u);
    EXPECT_EQ(write(port, 0, 7), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(lastErrorText(), "No write access to device DevA(current access DEVICE_ACCESS_STATUS_READONLY)");
    // The same value as before the write shows that the refused write did not reach the registers.
    EXPECT_EQ(read(port, 0), 0x03020100u);
    FakeDevice& fake = fakeOf(device);
    char url[256] = {};
    size_t size = sizeof url;
    ASSERT_EQ(GCGetPortURL(port, url, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(url, "local:fake.xml;0;100?SchemaVersion=1.1.0");
    size = sizeof url;
    // This query and the URL count below are answered from the cache, so the device has still been
    // asked once.
    ASSERT_EQ(GCGetPortURL(port, url, &size), GC_ERR_SUCCESS);
    uint32_t urls = 0;
    ASSERT_EQ(GCGetNumPortURLs(port, &urls), GC_ERR_SUCCESS);
    EXPECT_EQ(urls, 1u);
    EXPECT_EQ(fake.urlQueries.load(), 1);
    // The update finds DevA again and drops the cached URL; the next query goes to the device and
    // brings the count to 2.
    ASSERT_EQ(IFUpdateDeviceList(if_, nullptr, 0), GC_ERR_SUCCESS);
    size = sizeof url;
    ASSERT_EQ(GCGetPortURL(port, url, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(fake.urlQueries.load(), 2);
    ASSERT_EQ(DevClose(device), GC_ERR_SUCCESS);
    size = sizeof url;
    // Although the URL was fetched before, a closed device's port does not answer from the cache.
    // The text names the port's ID, not the device's.
    EXPECT_EQ(GCGetPortURL(port, url, &size), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(lastErrorText(), "Invalid handle(DeviceModule of device 'Fake_DevA_Port' is currently not open)");
    // Reads reach the closed device as before; writes are refused.
    EXPECT_EQ(write(port, 0, 7), GC_ERR_ACCESS_DENIED);
}

TEST_F(DeviceModuleInProcess, ParameterExtensions) {
    open({"DevA"});
    ASSERT_EQ(IFUpdateDeviceList(if_, nullptr, 0), GC_ERR_SUCCESS);
    uint8_t one = 1;
    size_t size = 1;
    INFO_DATATYPE type = 0;
    // Before the open, under the process lock alone.
    EXPECT_EQ(TLIKZ_IFSetDeviceInfo(if_, "DevA", DEVICE_INFO_DO_FIRMWARE_UPDATE_ORBAQUILL, nullptr, &one, &size),
              GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(lastErrorText(),
              "Unsupported value for iInfoCmd(1037(DEVICE_INFO_DO_FIRMWARE_UPDATE_ORBAQUILL)) in value section");
    // Several arguments are wrong at once in some of these calls, which fixes the order of the
    // checks: a null device ID is reported before a null size, and a null size before an unknown
    // ID.
    EXPECT_EQ(TLIKZ_IFSetDeviceInfo(if_, nullptr, 1037, nullptr, &one, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(lastErrorText(), "Invalid sDeviceID parameter(NULL)");
    EXPECT_EQ(TLIKZ_IFSetDeviceInfo(if_, "Nope", 1037, nullptr, &one, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(lastErrorText(), "Invalid piSize parameter(NULL)");
    EXPECT_EQ(TLIKZ_IFSetDeviceInfo(if_, "Nope", 1037, nullptr, &one, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(lastErrorText(), "Invalid sDeviceID parameter(Nope)");
    // A null buffer is reported before the command is looked at, since 1037 with a buffer was
    // refused above for its command.
    EXPECT_EQ(TLIKZ_IFSetDeviceInfo(if_, "DevA", 1037, nullptr, nullptr, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(lastErrorText(), "Invalid pBuf parameter(NULL)");
    char buffer[16] = {};
    EXPECT_EQ(TLIKZ_IFGetDeviceInterfaceInfo(if_, "Nope", 0, 0, &type, buffer, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(lastErrorText(), "Invalid sDeviceID parameter(Nope)");
    EXPECT_EQ(TLIKZ_IFGetDeviceInterfaceInfo(if_, nullptr, 0, 0, &type, buffer, &size), GC_ERR_INVALID_PARAMETER);
    type = 0;
    // Type and size are set to known values first, so that the checks after the call can show that
    // a refusal leaves both as they were.
    size = sizeof buffer;
    EXPECT_EQ(TLIKZ_IFGetDeviceInterfaceInfo(if_, "DevA", 0, DEVICE_INFO_ID, &type, buffer, &size),
              GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(lastErrorText(), "Unsupported value for iInfoCmd(0(DEVICE_INFO_ID)) in value section");
    EXPECT_EQ(type, 0);
    EXPECT_EQ(size, sizeof buffer);
    // With a type pointer the type step runs first: the interface ID has one, so STRING is written
    // before the value step refuses. Command 5000 has no type and stops in the first step.
    EXPECT_EQ(TLIKZ_IFSetInterfaceParam(if_, INTERFACE_INFO_ID, &type, buffer, 1), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    EXPECT_NE(lastErrorText().find("in value section"), std::string::npos);
    EXPECT_EQ(TLIKZ_IFSetInterfaceParam(if_, 5000, &type, buffer, 1), GC_ERR_INVALID_PARAMETER);
    EXPECT_NE(lastErrorText().find("in type section"), std::string::npos);
    // Without a type pointer the type step is skipped, so the same command 5000 now gets as far as
    // the value step.
    EXPECT_EQ(TLIKZ_IFSetInterfaceParam(if_, 5000, nullptr, buffer, 1), GC_ERR_INVALID_PARAMETER);
    EXPECT_NE(lastErrorText().find("in value section"), std::string::npos);

    const DEV_HANDLE device = openDevice("DevA");
    EXPECT_EQ(TLIKZ_DevSetParam(device, 1037, nullptr, 1), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(lastErrorText(), "Invalid pBuf parameter(NULL)");
    EXPECT_EQ(TLIKZ_DevSetParam(device, 1037, &one, 1), GC_ERR_INVALID_PARAMETER);
    EXPECT_NE(lastErrorText().find("in value section"), std::string::npos);
    size = sizeof buffer;
    EXPECT_EQ(TLIKZ_DevGetInterfaceParam(device, 0, 0, &type, buffer, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(TLIKZ_DevSetInterfaceParam(device, 0, 0, buffer, 1), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(lastErrorText(), "Unsupported value for iInfoCmd(0(DEVICE_INFO_ID))");
    // The same command with a null buffer reports the buffer, so here too the buffer is checked
    // before the command.
    EXPECT_EQ(TLIKZ_DevSetInterfaceParam(device, 0, 0, nullptr, 1), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(lastErrorText(), "Invalid pBuf parameter(NULL)");
    ASSERT_EQ(DevClose(device), GC_ERR_SUCCESS);
    // The arguments are those used while the device was open, so the changed error code comes from
    // the closed handle alone, which is checked before the command.
    EXPECT_EQ(TLIKZ_DevSetParam(device, 1037, &one, 1), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(lastErrorText(), "Invalid device handle(Operation is only permitted for an open device)");
    EXPECT_EQ(TLIKZ_DevGetInterfaceParam(device, 0, 0, &type, buffer, &size), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(TLIKZ_DevSetInterfaceParam(device, 0, 0, buffer, 1), GC_ERR_INVALID_HANDLE);
    ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    // The fixture's library handle ended with GCCloseLib, so it is cleared here. The interface
    // handle is stale as well, but the next call reports the closed library because that is
    // checked before any handle.
    tl_ = nullptr;
    EXPECT_EQ(TLIKZ_IFSetInterfaceParam(if_, 0, &type, buffer, 1), GC_ERR_NOT_INITIALIZED);
}

// At the class level: the slot freed by the unregistration is the next registration's.
TEST_F(DeviceModuleInProcess, AnErrorEventSlotIsReusedAfterRelease) {
    open({"DevA", "DevB"});
    const DEV_HANDLE a = openDevice("DevA");
    const DEV_HANDLE b = openDevice("DevB");
    // The methods are called directly and not through the exports, so the test holds the process
    // lock itself.
    kz::CLockGuard<kz::CCriticalSection> lock(kz::processLock());
    FakeDevice& first = fakeOf(a);
    FakeDevice& second = fakeOf(b);
    const EVENT_HANDLE handleA = first.RegisterErrorEvent();
    // The bits above the low 16 are exactly 1, so the handle lies between 0x10000 and 0x1FFFF.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(handleA) >> 16, 1u);
    // A device holds at most one error event registration; a second is refused until the first is
    // taken back.
    EXPECT_THROW(first.RegisterErrorEvent(), kz::ETLResourceAlreadyInUse);
    const EVENT_HANDLE handleB = second.RegisterErrorEvent();
    // The first slot is still held, so the second device has to get another one.
    EXPECT_NE(handleA, handleB);
    first.UnregisterErrorEvent();
    EXPECT_EQ(first.errorHandler(), nullptr);
    EXPECT_THROW(first.UnregisterErrorEvent(), kz::ETLModuleNotInitialised);
    // The new registration has the same handle value as the old. A copy kept from before the
    // release cannot be told apart from it, so callers must drop a handle once it is unregistered.
    EXPECT_EQ(first.RegisterErrorEvent(), handleA);
    first.UnregisterErrorEvent();
    second.UnregisterErrorEvent();
}

// A stream whose close throws is still deleted with its thread ended, and the tear-down ends.
TEST_F(DeviceModuleInProcess, ATearDownWhoseStreamCloseThrowsEnds) {
    open({});
    // Set while the tree has no devices, so that DevA is added with the option already in force.
    fake_->options.streamCloseThrows = true;
    fake_->addDeviceID("DevA");
    const DEV_HANDLE device = openDevice("DevA");
    DS_HANDLE stream = nullptr;
    ASSERT_EQ(DevOpenDataStream(device, "DevA_Stream_0", &stream), GC_ERR_SUCCESS);
    // One stream and one thread exist before the close, which gives the zeros below their meaning.
    EXPECT_EQ(FakeDataStream::alive().load(), 1);
    EXPECT_EQ(FakeDataStream::threadsRunning().load(), 1);
    // The interface is closed with the device and its stream still open, so the whole branch is
    // torn down in this call. The exception from the stream must not get out or turn the result
    // into an error.
    ASSERT_EQ(IFClose(if_), GC_ERR_SUCCESS);
    EXPECT_EQ(FakeDataStream::alive().load(), 0);
    EXPECT_EQ(FakeDataStream::threadsRunning().load(), 0);
    // The stream is deleted by now; its old handle serves as a value to look up and finds no
    // device.
    EXPECT_EQ(kz::deviceOfOpenStream(stream), nullptr);
}

}  // namespace

namespace {

// The refusals that the exports cannot reach yet, at the class level under the process lock.
TEST_F(DeviceModuleInProcess, ClassLevelRefusals) {
    open({});
    fake_->options.errorEvents = false;
    fake_->addDeviceID("DevA");
    const DEV_HANDLE device = openDevice("DevA");
    kz::CLockGuard<kz::CCriticalSection> lock(kz::processLock());
    FakeDevice& fake = fakeOf(device);
    try {
        // Each refusal is tested in this pattern: if the call returns, ADD_FAILURE marks the test
        // as failed, and an exception of another type is not caught here and fails it too.
        fake.RegisterErrorEvent();
        ADD_FAILURE() << "registered";
    } catch (const kz::ETLNotImplemented& refusal) {
        EXPECT_EQ(refusal.getErrorString(), "Device 'DevA' does not support error events");
    }
    // Built directly and not through the device, so the device has no record of it. It lives on
    // the stack, so the refusal has to come before the stream would be deleted.
    FakeDataStream stranger(fake, false);
    try {
        fake.CloseDataStream(&stranger);
        ADD_FAILURE() << "closed";
    } catch (const kz::ETLInvalidParameter& refusal) {
        EXPECT_EQ(refusal.getErrorString(), "Invalid stream handle(not registered)");
    }
    try {
        // Throws here because openDevice has already opened DevA.
        fake.EnsureNotOpen();
        ADD_FAILURE() << "not open";
    } catch (const kz::ETLResourceAlreadyInUse& refusal) {
        EXPECT_EQ(refusal.getErrorString(), "Device 'DevA' is open already");
    }
    // Taken out twice: the second time is logged.
    clearLog();
    // The first removal finds the device and logs nothing. The second finds it gone and writes a
    // log line instead of throwing, so taking a device out twice does not stop a tear-down.
    kz::DeviceModule::RemoveDeviceFromListOfOpenDevices(kz::producerLog(), fake);
    EXPECT_EQ(log(), "");
    kz::DeviceModule::RemoveDeviceFromListOfOpenDevices(kz::producerLog(), fake);
    EXPECT_NE(log().find("RemoveDeviceFromListOfOpenDevices: This device was open but was not registered in the "
                         "list of open devices.\n"),
              std::string::npos);
}

}  // namespace
