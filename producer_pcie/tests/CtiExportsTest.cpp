// The export frame, the system port and the TL exports through the built producer, loaded as a consumer
// loads it.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "GenTLFixture.h"
#include "producer_pcie/GenTLExtensions.h"

namespace {

// Loads the built producer and drives its C exports, checking result codes, last-error texts and
// log lines against each other. The fixture loads the producer anew for each test, while the
// scoped Library and System helpers bracket initialisation and the open system. Their order of
// declaration matters: the library comes first and the system lives inside it, so they are undone
// in reverse. The last error is kept per thread and replaced by later stored failures, so tests
// read it straight after the call they check.
constexpr uint64_t kDescriptionAddress = 0x100000000ULL;

class CtiExports : public GenTLFixture {
protected:
    void SetUp() override {
        GenTLFixture::SetUp();
        // A fatal assertion in SetUp skips the test body but still runs TearDown, which copes
        // because resetting an empty pointer does nothing.
        const std::string path = gentl::findInGenTLPath("streamgate.PCIe.cti");
        ASSERT_FALSE(path.empty());
        producer_ = std::make_unique<gentl::Producer>(path);
        // This export is an extension that is not taken from the api() table, so it is looked up
        // by name and cast to its function type.
        setParam_ = reinterpret_cast<PTLIKZ_GCSetParam>(producer_->resolve("TLIKZ_GCSetParam"));
        ASSERT_NE(setParam_, nullptr);
    }

    void TearDown() override {
        // The producer is released before the base class cleans up, so it never outlives the
        // surroundings the base set up for it.
        producer_.reset();
        GenTLFixture::TearDown();
    }

    const gentl::GenTLFunctions& api() const { return producer_->api(); }

    // Asks twice: a null buffer yields the size, then the second call fills a string of that size.
    // The size counts the terminating zero, which is cut off at the end, so "HOLVENT" is reported
    // as 8 bytes and returned as 7 characters.
    std::string stringInfo(TL_HANDLE system, int32_t cmd) {
        INFO_DATATYPE type = 0;
        size_t size = 0;
        EXPECT_EQ(api().TLGetInfo(system, cmd, &type, nullptr, &size), GC_ERR_SUCCESS);
        std::string text(size, '\0');
        EXPECT_EQ(api().TLGetInfo(system, cmd, &type, text.data(), &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, INFO_DATATYPE_STRING);
        return text.substr(0, size - 1);
    }

    // A failed read is recorded as a test failure and gives back whatever is in value, which
    // starts as 0, so the caller's own comparison may fail as well.
    uint32_t readU32(PORT_HANDLE port, uint64_t address) {
        uint32_t value = 0;
        size_t size = sizeof value;
        EXPECT_EQ(api().GCReadPort(port, address, &value, &size), GC_ERR_SUCCESS);
        return value;
    }

    std::string systemURL(PORT_HANDLE port) {
        size_t size = 0;
        EXPECT_EQ(api().GCGetPortURL(port, nullptr, &size), GC_ERR_SUCCESS);
        std::string list(size, '\0');
        EXPECT_EQ(api().GCGetPortURL(port, list.data(), &size), GC_ERR_SUCCESS);
        // The list ends in more than one zero byte. Going through c_str() cuts at the first, so
        // the result is the first entry without padding.
        return list.c_str();
    }

    std::unique_ptr<gentl::Producer> producer_;
    PTLIKZ_GCSetParam setParam_ = nullptr;
};

TEST_F(CtiExports, BeforeInitEveryExportRefusesLogsAndKeepsTheLastError) {
    {
        gentl::Library library(*producer_);
        INFO_DATATYPE type = 0;
        size_t size = 0;
        // Plants a stored error first, so that the next two lines can tell a refusal that is
        // stored from one that is only returned.
        ASSERT_EQ(api().GCGetInfo(999, &type, nullptr, &size), GC_ERR_INVALID_PARAMETER);
        ASSERT_EQ(api().TLClose(nullptr), GC_ERR_NOT_INITIALIZED);  // not stored
        EXPECT_EQ(gentl::lastError(*producer_).code, GC_ERR_INVALID_PARAMETER);
    }
    // Starts from an empty log, because the loop below counts exact occurrences of each refusal.
    clearLog();
    struct Case {
        const char* name;
        GC_ERROR result;
    };
    TL_HANDLE system = nullptr;
    uint32_t value = 0;
    size_t size = 4;
    size_t entries = 0;
    uint8_t one = 1;
    INFO_DATATYPE type = 0;
    // The calls run while this array is being built, in the order written, so all the results
    // exist before the log is read. The names are those used in the log: plain port reads appear
    // as portAccess and stacked writes as stackedPortAccess, not under the name of the export
    // called.
    const Case cases[] = {
        {"GCGetInfo", api().GCGetInfo(TL_INFO_ID, &type, nullptr, &size)},
        {"GCGetLastError", api().GCGetLastError(nullptr, nullptr, nullptr)},
        {"TLOpen", api().TLOpen(&system)},
        {"TLClose", api().TLClose(nullptr)},
        {"TLGetNumInterfaces", api().TLGetNumInterfaces(nullptr, &value)},
        {"portAccess", api().GCReadPort(nullptr, 0, &value, &size)},
        {"stackedPortAccess", api().GCWritePortStacked(nullptr, nullptr, &entries)},
        {"GCGetPortURL", api().GCGetPortURL(nullptr, nullptr, &size)},
        {"TLIKZ_GCSetParam", setParam_(TL_INFO_LEGACY_MODE, &type, &one, &size)},
        {"IFClose", api().IFClose(nullptr)},
        {"DSClose", api().DSClose(nullptr)},
        {"GCCloseLib", api().GCCloseLib()},
    };
    // The log is copied before the library is initialised again, so it holds the refusals and
    // nothing from the later cycle.
    const std::string text = log();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, GC_ERR_NOT_INITIALIZED);
        const std::string name = std::string("GenTL::") + c.name;
        EXPECT_EQ(occurrences(text, name + ": 'GCInitLib' must be called before calling '" + name + "'.\n"),
                  1u);
    }
    // After a fresh initialisation the last error reads as success. Neither the refusals above nor
    // the invalid parameter planted in the earlier library cycle has survived.
    gentl::Library library(*producer_);
    const gentl::LastError last = gentl::lastError(*producer_);
    EXPECT_EQ(last.code, GC_ERR_SUCCESS);
    EXPECT_EQ(last.text, "No error");
}

TEST_F(CtiExports, ASecondInitIsRefusedAndTheLibraryStaysUsable) {
    gentl::Library library(*producer_);
    EXPECT_EQ(api().GCInitLib(), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(gentl::lastError(*producer_).text, "GenTL::GCInitLib should only be called once");
    // Opening a system after the refused call shows that the second initialisation did not undo
    // the first.
    gentl::System system(*producer_);
    EXPECT_EQ(system.openResult(), GC_ERR_SUCCESS);
}

TEST_F(CtiExports, TheLastErrorKeepsTheFirst8191CharactersOfALongMessage) {
    gentl::Library library(*producer_);
    gentl::System system(*producer_);
    // The text in front of the ID takes 26 characters, so 8165 of the 9000 letters fit into the
    // 8191 that are kept and the words after the ID are lost.
    const std::string id(9000, 'x');
    INFO_DATATYPE type = 0;
    size_t size = 0;
    EXPECT_EQ(api().TLGetInterfaceInfo(system.handle(), id.c_str(), INTERFACE_INFO_ID, &type, nullptr, &size),
              GC_ERR_INVALID_ID);
    const gentl::LastError last = gentl::lastError(*producer_);
    EXPECT_EQ(last.code, GC_ERR_INVALID_ID);
    const std::string full = "The interface with the ID " + id + " could not be found";
    EXPECT_EQ(last.text, full.substr(0, 8191));
}

TEST_F(CtiExports, EachThreadKeepsItsOwnLastError) {
    gentl::Library library(*producer_);
    gentl::LastError first;
    gentl::LastError second;
    std::thread a([&] {
        INFO_DATATYPE type = 0;
        size_t size = 0;
        api().GCGetInfo(999, &type, nullptr, &size);
        // The last error has to be fetched inside the thread that failed, since any other thread
        // would see its own.
        first = gentl::lastError(*producer_);
    });
    // The first thread ends before the second starts, so the different answers come from separate
    // storage and not from timing.
    a.join();
    std::thread b([&] {
        uint32_t value = 0;
        size_t size = sizeof value;
        api().GCReadPort(nullptr, 0, &value, &size);
        second = gentl::lastError(*producer_);
    });
    b.join();
    EXPECT_EQ(first.code, GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(
        first.text,
        "Unsupported value for iInfoCmd(999(UNKNOWN OR CUSTOM TL_INFO_CMD(999))) in value type section");
    EXPECT_EQ(second.code, GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(gentl::lastError(*producer_).code, GC_ERR_SUCCESS);  // this thread never failed
}

TEST_F(CtiExports, GetLastErrorCopiesOutByTheStringRule) {
    gentl::Library library(*producer_);
    INFO_DATATYPE type = 0;
    size_t size = 0;
    ASSERT_EQ(api().GCGetInfo(999, &type, nullptr, &size), GC_ERR_INVALID_PARAMETER);
    const std::string text = gentl::lastError(*producer_).text;
    GC_ERROR code = 0;
    size = 0;
    // With a null buffer only the size is reported, and it includes the terminating zero.
    EXPECT_EQ(api().GCGetLastError(&code, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, text.size() + 1);
    std::string small(text.size(), '\0');
    // One byte short: the text would fit but its terminating zero would not, and that is refused
    // instead of being cut.
    size = text.size();
    EXPECT_EQ(api().GCGetLastError(&code, small.data(), &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_NE(log().find("GenTL::GCGetLastError: Buffer too small. Got " + std::to_string(text.size()) +
                         " while " + std::to_string(text.size() + 1) + " where needed.\n"),
              std::string::npos);
    // The failure of GCGetLastError itself goes to the log but does not replace the stored error,
    // so the original text can still be fetched with a larger buffer.
    EXPECT_EQ(gentl::lastError(*producer_).text, text);
    // The code pointer and the size pointer are both required, and these refusals leave the stored
    // error alone too.
    EXPECT_EQ(api().GCGetLastError(nullptr, nullptr, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(api().GCGetLastError(&code, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(gentl::lastError(*producer_).text, text);
}

// The copy-out rules as GCGetInfo answers through them: (command, type, size given, result, size after).
TEST_F(CtiExports, InfoValuesGoOutByTheCopyOutRules) {
    gentl::Library library(*producer_);
    struct Case {
        int32_t cmd;
        INFO_DATATYPE type;
        size_t given;
        GC_ERROR result;
        size_t after;
        const char* refusal;
    };
    // A buffer that is too small leaves the size as given, and one that is too large has it
    // reduced to what was written: 8 bytes offered for a 32-bit value come back as 4. The vendor
    // string has 7 letters and so needs 8 bytes.
    const Case cases[] = {
        {TL_INFO_LEGACY_MODE, INFO_DATATYPE_BOOL8, 0, GC_ERR_BUFFER_TOO_SMALL, 0,
         "Buffer too small. Got 0 while 1 where needed"},
        {TL_INFO_LEGACY_MODE, INFO_DATATYPE_BOOL8, 1, GC_ERR_SUCCESS, 1, nullptr},
        {TL_INFO_GENTL_VER_MAJOR, INFO_DATATYPE_UINT32, 0, GC_ERR_BUFFER_TOO_SMALL, 0,
         "Buffer too small. Got 0 while 4 where needed"},
        {TL_INFO_GENTL_VER_MAJOR, INFO_DATATYPE_UINT32, 3, GC_ERR_BUFFER_TOO_SMALL, 3,
         "Buffer too small. Got 3 while 4 where needed"},
        {TL_INFO_GENTL_VER_MINOR, INFO_DATATYPE_UINT32, 8, GC_ERR_SUCCESS, 4, nullptr},
        {TL_INFO_CHAR_ENCODING, INFO_DATATYPE_INT32, 4, GC_ERR_SUCCESS, 4, nullptr},
        {TL_INFO_VENDOR, INFO_DATATYPE_STRING, 7, GC_ERR_BUFFER_TOO_SMALL, 7,
         "Buffer too small. Got 7 while 8 where needed"},
        {TL_INFO_VENDOR, INFO_DATATYPE_STRING, 8, GC_ERR_SUCCESS, 8, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        clearLog();
        uint8_t buffer[16] = {};
        INFO_DATATYPE type = 0;
        size_t size = c.given;
        EXPECT_EQ(api().GCGetInfo(c.cmd, &type, buffer, &size), c.result);
        // The type is expected in the refused rows as well, so a caller learns it even when the
        // buffer is too small.
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.after);
        if (c.refusal != nullptr) {
            EXPECT_NE(log().find(std::string("GenTL::GCGetInfo: ") + c.refusal + ".\n"), std::string::npos)
                << log();
        }
    }
    INFO_DATATYPE type = 0;
    size_t size = 0;
    EXPECT_EQ(api().GCGetInfo(TL_INFO_VENDOR, &type, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 8u);
    // A mere size query still needs the type pointer. Each of the two missing pointers has its own
    // text.
    EXPECT_EQ(api().GCGetInfo(TL_INFO_VENDOR, nullptr, nullptr, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(gentl::lastError(*producer_).text, "The data type pointer(piType) is invalid");
    EXPECT_EQ(api().GCGetInfo(TL_INFO_VENDOR, &type, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(gentl::lastError(*producer_).text, "The pointer to receive the size(piSize) is invalid");
}

TEST_F(CtiExports, GetInfoBeforeOpenAnswersFromATemporarySystemAndLeavesItClosed) {
    gentl::Library library(*producer_);
    INFO_DATATYPE type = 0;
    char id[64] = {};
    size_t size = sizeof id;
    // No system is open here, yet the ID is answered; the log line from the SystemModule
    // constructor shows that a module was created for the call.
    ASSERT_EQ(api().GCGetInfo(TL_INFO_ID, &type, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "{1206042c-86c3-11e9-83c9-83c961567ca1}");
    EXPECT_NE(log().find("SystemModule::SystemModule: Using version "), std::string::npos);
    uint32_t count = 0;
    // The temporary module must not count as open, so an export that needs a system is still
    // refused.
    EXPECT_EQ(api().TLGetNumInterfaces(nullptr, &count), GC_ERR_NOT_INITIALIZED);
    EXPECT_NE(log().find("GenTL::TLGetNumInterfaces: 'TLOpen' must be called before calling "
                         "'GenTL::TLGetNumInterfaces'.\n"),
              std::string::npos);
    // Opening would answer "resource in use" if the temporary module had left the open flag set.
    gentl::System system(*producer_);
    EXPECT_EQ(system.openResult(), GC_ERR_SUCCESS);
}

TEST_F(CtiExports, TheTLInformationAndTheSystemRegistersAgree) {
    gentl::Library library(*producer_);
    gentl::System system(*producer_);
    TL_HANDLE tl = system.handle();
    // realpath needs room for PATH_MAX bytes when it is given a buffer. Resolving links first
    // gives the form in which the producer reports its own path.
    char real[PATH_MAX];
    ASSERT_NE(realpath(KZ_CTI_FILE, real), nullptr);
    EXPECT_EQ(stringInfo(tl, TL_INFO_ID), "{1206042c-86c3-11e9-83c9-83c961567ca1}");
    EXPECT_EQ(stringInfo(tl, TL_INFO_VENDOR), "HOLVENT");
    EXPECT_EQ(stringInfo(tl, TL_INFO_MODEL), "HOLVENT GenTL Producer supporting PCIe");
    EXPECT_EQ(stringInfo(tl, TL_INFO_VERSION), KZ_CTI_VERSION);
    EXPECT_EQ(stringInfo(tl, TL_INFO_TLTYPE), "Mixed");
    EXPECT_EQ(stringInfo(tl, TL_INFO_NAME), "streamgate.PCIe.cti");
    EXPECT_EQ(stringInfo(tl, TL_INFO_PATHNAME), real);
    EXPECT_EQ(stringInfo(tl, TL_INFO_DISPLAYNAME), "HOLVENT GenTL Producer");
    EXPECT_EQ(readU32(tl, 0x020002E4), 10u);  // TLType: PCI, the one enumerator's
    EXPECT_EQ(readU32(tl, 0x02000514), 10u);  // InterfaceType likewise
    EXPECT_EQ(readU32(tl, 0x020002E8), 1u);
    EXPECT_EQ(readU32(tl, 0x020002EC), 6u);
    EXPECT_EQ(readU32(tl, 0x01000038), 0xFFFFFFFFu);
}

TEST_F(CtiExports, WithoutThePathListTheProducerFindsItselfAmongTheLoadedLibraries) {
    // The producer was already loaded in SetUp, so this change affects only how it looks for its
    // own file, not how the test found it.
    setenv("GENICAM_GENTL64_PATH", "/nonexistent-kz-folder", 1);
    gentl::Library library(*producer_);
    gentl::System system(*producer_);
    char real[PATH_MAX];
    ASSERT_NE(realpath(KZ_CTI_FILE, real), nullptr);
    char loaded[PATH_MAX];
    // On this route the reported path may still contain links, so both sides are resolved before
    // they are compared.
    ASSERT_NE(realpath(stringInfo(system.handle(), TL_INFO_PATHNAME).c_str(), loaded), nullptr);
    EXPECT_STREQ(loaded, real);
    EXPECT_EQ(stringInfo(system.handle(), TL_INFO_VERSION), KZ_CTI_VERSION);
}

TEST_F(CtiExports, TheTLExportsRefuseAsTheyShould) {
    gentl::Library library(*producer_);
    TL_HANDLE none = nullptr;
    // Without an open system TLClose is refused as not initialised, whatever the handle. TLOpen
    // needs no open system, so it gets as far as checking its pointer.
    EXPECT_EQ(api().TLClose(none), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(api().TLOpen(nullptr), GC_ERR_INVALID_PARAMETER);
    gentl::System system(*producer_);
    TL_HANDLE second = nullptr;
    EXPECT_EQ(api().TLOpen(&second), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(gentl::lastError(*producer_).text, "GenTL::TLOpen should only be called once");
    // Starts at 7 so that the expected 0 must have been written by the call.
    uint32_t count = 7;
    EXPECT_EQ(api().TLGetNumInterfaces(system.handle(), &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(api().TLGetNumInterfaces(system.handle(), nullptr), GC_ERR_INVALID_PARAMETER);
    size_t size = 0;
    // This has to run before the TLOpenInterface call below. The list is still empty at this
    // point, which selects the text without a maximum.
    EXPECT_EQ(api().TLGetInterfaceID(system.handle(), 0, nullptr, &size), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(gentl::lastError(*producer_).text,
              "Invalid value for iIndex parameter(0). No interfaces have been detected");
    // A non-null start value shows that the export clears the handle before it fails.
    IF_HANDLE iface = reinterpret_cast<IF_HANDLE>(1);
    EXPECT_EQ(api().TLOpenInterface(system.handle(), "xyz", &iface), GC_ERR_INVALID_ID);
    EXPECT_EQ(iface, nullptr);
    // The unknown name made the export refresh the list, so an interface is named here although
    // the count was 0 a few lines earlier.
    EXPECT_EQ(gentl::lastError(*producer_).text,
              "xyz is not a recognized interface name. Valid interface names: kzPCIe_Interface");
    // The type pointer is null as well, but the invented handle is what gets reported, so the
    // handle is checked first.
    EXPECT_EQ(api().TLGetInfo(reinterpret_cast<TL_HANDLE>(0x10), TL_INFO_ID, nullptr, nullptr, &size),
              GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(gentl::lastError(*producer_).text, "Invalid transport layer handle");
}

TEST_F(CtiExports, HandleZeroAndAClosedSystemAreRefusedUnfollowed) {
    gentl::Library library(*producer_);
    TL_HANDLE closed = nullptr;
    {
        // The inner scope closes the system, so the handle kept outside it refers to a module that
        // no longer exists.
        gentl::System system(*producer_);
        closed = system.handle();
    }
    uint32_t value = 0;
    size_t size = sizeof value;
    // The cast gives both list elements the same type, without which the type of the braced list
    // could not be deduced.
    for (PORT_HANDLE port : {static_cast<PORT_HANDLE>(nullptr), closed}) {
        EXPECT_EQ(api().GCReadPort(port, 0x02000000, &value, &size), GC_ERR_INVALID_HANDLE);
        char expected[128];
        // How %p prints a pointer, null above all, depends on the C library, so the expected text
        // is formatted at run time instead of being written out.
        std::snprintf(expected, sizeof expected,
                      "Invalid handle(source pointer: 0x%p, destination pointer: 0x%p)", port,
                      static_cast<void*>(nullptr));
        EXPECT_EQ(gentl::lastError(*producer_).text, expected);
        EXPECT_EQ(api().GCWritePort(port, 0x01000000, &value, &size), GC_ERR_INVALID_HANDLE);
        INFO_DATATYPE type = 0;
        EXPECT_EQ(api().GCGetPortInfo(port, PORT_INFO_ID, &type, nullptr, &size), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(api().GCGetPortURL(port, nullptr, &size), GC_ERR_INVALID_HANDLE);
    }
    // A null buffer alone would be an invalid parameter, so this answer shows that the handle is
    // judged before the buffer.
    EXPECT_EQ(api().GCReadPort(closed, 0x02000000, nullptr, &size), GC_ERR_INVALID_HANDLE);
}

// Event handles are a kind above bit 16 and a slot below it: none here names a registered event, and each
// export refuses it by its own texts without following it.
TEST_F(CtiExports, EventHandlesOfNoRegistrationAreRefusedByKind) {
    gentl::Library library(*producer_);
    gentl::System system(*producer_);
    const auto handle = [](uintptr_t value) { return reinterpret_cast<EVENT_HANDLE>(value); };
    struct Row {
        uintptr_t handle;
        const char* getData;
        const char* getInfo;
        const char* flush;
    };
    // The event type in the texts is the kind minus one: 0x30000 is kind 3, slot 0, and is
    // reported as type 2, while 0x70000 gives type 6, which is not a valid one. The slots vary on
    // purpose, up to 0xFFFF in 0x2FFFF.
    const Row rows[] = {
        {0, "Invalid hEvent parameter(NULL)", "Invalid hEvent parameter(NULL)",
         "Invalid hEvent parameter(NULL)"},
        {0x10000, "Invalid error event handle", "Invalid error event handle", "Invalid error event handle"},
        {0x2FFFF, "Invalid data stream handle", "Invalid data stream handle", "Invalid data stream handle"},
        {0x50007, "Invalid device-Event container handle", "Invalid device-Event container handle",
         "Invalid device-Event container handle"},
        {0x30000, "Unsupported event type(2)",
         "Unsupported event type(2(EVENT_FEATURE_INVALIDATE)) for this operation(1)",
         "Unsupported event type(2(EVENT_FEATURE_INVALIDATE))."},
        {0x60001, "Unsupported event type(5)",
         "Unsupported event type(5(EVENT_MODULE)) for this operation(1)",
         "Unsupported event type(5(EVENT_MODULE))."},
        {0x70000, "Invalid event type(6)", "Invalid/unsupported event type(6) for this operation(1)",
         "Invalid event type(6)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.handle);
        uint8_t data[1024] = {};
        size_t size = sizeof data;
        // Each call sets the size afresh and offers 1024 bytes, so the handle is the reason for
        // the refusal and not the room.
        EXPECT_EQ(api().EventGetData(handle(row.handle), data, &size, 0), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(gentl::lastError(*producer_).text, row.getData);
        INFO_DATATYPE type = 0;
        size = sizeof data;
        EXPECT_EQ(api().EventGetInfo(handle(row.handle), EVENT_NUM_IN_QUEUE, &type, data, &size),
                  GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(gentl::lastError(*producer_).text, row.getInfo);
        EXPECT_EQ(api().EventFlush(handle(row.handle)), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(gentl::lastError(*producer_).text, row.flush);
        EXPECT_EQ(api().EventKill(handle(row.handle)), GC_ERR_INVALID_HANDLE);
    }
    uint8_t record[516] = {};
    INFO_DATATYPE type = 0;
    int32_t code = 0;
    size_t size = sizeof code;
    EXPECT_EQ(
        api().EventGetDataInfo(handle(0x70000), record, sizeof record, EVENT_DATA_ID, &type, &code, &size),
        GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(gentl::lastError(*producer_).text, "Unsupported event type(6)");
    // The same error-event kind with a record of 100 bytes is refused for its size, so for this
    // kind the length is checked before any registration matters.
    EXPECT_EQ(api().EventGetDataInfo(handle(0x10000), record, 100, EVENT_DATA_ID, &type, &code, &size),
              GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(gentl::lastError(*producer_).text, "Invalid iInSize parameter(needed at least: 516, got: 100)");
}

// The system module is no source of any event kind.
TEST_F(CtiExports, TheSystemRegistersNoEvent) {
    gentl::Library library(*producer_);
    gentl::System system(*producer_);
    struct Row {
        EVENT_TYPE type;
        GC_ERROR code;
        const char* text;
    };
    // Event types that exist but do not belong to the system are "not implemented", whereas
    // numbers outside the range, on either side, are invalid parameters.
    const Row rows[] = {
        {EVENT_ERROR, GC_ERR_NOT_IMPLEMENTED, "Unsupported event type(0(EVENT_ERROR))"},
        {EVENT_NEW_BUFFER, GC_ERR_NOT_IMPLEMENTED,
         "The event type(1(EVENT_NEW_BUFFER)) is only supported for the data stream module"},
        {EVENT_REMOTE_DEVICE, GC_ERR_NOT_IMPLEMENTED, "Unsupported event type(4(EVENT_REMOTE_DEVICE))"},
        {EVENT_MODULE, GC_ERR_NOT_IMPLEMENTED, "Unsupported event type(5(EVENT_MODULE))"},
        {6, GC_ERR_INVALID_PARAMETER, "Invalid event type(6)"},
        {-1, GC_ERR_INVALID_PARAMETER, "Invalid event type(-1)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // Set to null in each round, so the last check shows that a refused registration hands out
        // no event.
        EVENT_HANDLE event = nullptr;
        EXPECT_EQ(api().GCRegisterEvent(system.handle(), row.type, &event), row.code);
        EXPECT_EQ(gentl::lastError(*producer_).text, row.text);
        EXPECT_EQ(event, nullptr);
    }
    // EVENT_MODULE alone would give "not implemented", so the missing output pointer is noticed
    // before the type is looked at.
    EXPECT_EQ(api().GCRegisterEvent(system.handle(), EVENT_MODULE, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(gentl::lastError(*producer_).text, "Invalid input parameter(NULL for phEvent)");
    EXPECT_EQ(api().GCUnregisterEvent(system.handle(), EVENT_MODULE), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(gentl::lastError(*producer_).text, "Unsupported event type(5(EVENT_MODULE))");
    EXPECT_EQ(api().GCUnregisterEvent(system.handle(), 7), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(gentl::lastError(*producer_).text, "Invalid event type(7)");
}

TEST_F(CtiExports, TheSystemPortsWindowsServeAndRefuse) {
    gentl::Library library(*producer_);
    gentl::System system(*producer_);
    PORT_HANDLE port = system.handle();
    EXPECT_EQ(readU32(port, 0x02000000), 0u);  // interfaces - 1, 0 when none
    // This full read of four bytes succeeds, which places the end of the range at 0x02000534 or
    // later. The next read starts two bytes further on and can get only two.
    readU32(port, 0x02000530);
    uint8_t bytes[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    size_t size = 4;
    EXPECT_EQ(api().GCReadPort(port, 0x02000532, bytes, &size), GC_ERR_INVALID_ADDRESS);
    // The failed read reports how many bytes were possible, 2 of the 4 asked for, but copies
    // nothing: the 0xAA filling is still there.
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(bytes[2], 0xAA);
    EXPECT_EQ(gentl::lastError(*producer_).text,
              "Too much data requested (wanted: 4, possible at address 0x2000532: 2)");
    uint32_t value = 5;
    size = 4;
    EXPECT_EQ(api().GCWritePort(port, 0x02000000, &value, &size), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(gentl::lastError(*producer_).text,
              "Attempt to write to a read-only location (address: 0x2000000) ");
    // The text already ends in a space and the log adds its own full stop, hence the space before
    // it.
    EXPECT_NE(
        log().find("GenTL::portAccess: Attempt to write to a read-only location (address: 0x2000000) .\n"),
        std::string::npos);
    // The size is set again before each access because the exports write to it, as the refused
    // read above did.
    size = 4;
    EXPECT_EQ(api().GCWritePort(port, kDescriptionAddress, &value, &size), GC_ERR_INVALID_ADDRESS);
    // The description can be read at this address but not written. The text shows 0x0, which is
    // what the low 32 bits of 0x100000000 amount to.
    EXPECT_EQ(gentl::lastError(*producer_).text, "Invalid address(0x0) or size(4) for this port");
    size = 8;
    uint8_t wide[8] = {};
    // A write that runs past its register is refused as a whole, and the size comes back as the 4
    // bytes that would have fitted.
    EXPECT_EQ(api().GCWritePort(port, 0x01000040, wide, &size), GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(gentl::lastError(*producer_).text,
              "attempt to write too much data (attempted: 8, possible at address 0x1000040: 4");
    size = 4;
    EXPECT_EQ(api().GCReadPort(port, 0x03000000, &value, &size), GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(gentl::lastError(*producer_).text, "Invalid address(0x3000000) or size(4) for this port");
    size = 4;
    // With a valid port and address a null buffer is an invalid parameter. On a closed handle the
    // same call reports the handle instead.
    EXPECT_EQ(api().GCReadPort(port, 0x02000000, nullptr, &size), GC_ERR_INVALID_PARAMETER);
}

TEST_F(CtiExports, TheSystemDescriptionIsServedAtItsURL) {
    gentl::Library library(*producer_);
    gentl::System system(*producer_);
    PORT_HANDLE port = system.handle();
    const std::string list = systemURL(port);
    size_t size = 0;
    EXPECT_EQ(api().GCGetPortURL(port, nullptr, &size), GC_ERR_SUCCESS);
    // One zero byte ends the URL and a second ends the list, which makes two bytes more than the
    // text.
    EXPECT_EQ(size, list.size() + 2);
    const std::string suffix = "?SchemaVersion=1.0.0";
    ASSERT_GT(list.size(), suffix.size());
    EXPECT_EQ(list.substr(list.size() - suffix.size()), suffix);
    // The schema suffix must come off first, so that what follows the prefix is nothing but the
    // length field.
    const std::string url = list.substr(0, list.size() - suffix.size());
    const std::string prefix = "Local:HOLVENT_GenTL_System_10_1_0.xml;100000000;";
    ASSERT_EQ(url.substr(0, prefix.size()), prefix);
    // The address and the length in the URL are both hexadecimal without a prefix, so a length
    // field of 1F40 would mean 8000 bytes.
    const size_t length = std::stoul(url.substr(prefix.size()), nullptr, 16);

    std::string whole(length, '\0');
    size = length;
    ASSERT_EQ(api().GCReadPort(port, kDescriptionAddress, whole.data(), &size), GC_ERR_SUCCESS);
    // Searching backwards from position 0 can match only at the start, so this tests that the text
    // begins with the element and has no XML declaration in front.
    EXPECT_EQ(whole.rfind("<RegisterDescription ", 0), 0u);
    EXPECT_EQ(whole.find("<?xml"), std::string::npos);
    std::string first(length / 2, '\0');
    // The second half takes the odd byte: a length of 9 is split into 4 and 5. Joined again, the
    // parts must equal the whole, which proves that reads may start inside the description.
    std::string second(length - length / 2, '\0');
    size = first.size();
    ASSERT_EQ(api().GCReadPort(port, kDescriptionAddress, first.data(), &size), GC_ERR_SUCCESS);
    size = second.size();
    ASSERT_EQ(api().GCReadPort(port, kDescriptionAddress + length / 2, second.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(first + second, whole);

    // The buffer really has room for the extra byte, so the refusal concerns the length of the
    // description and not the caller's memory.
    std::string more(length + 1, '\0');
    size = length + 1;
    EXPECT_EQ(api().GCReadPort(port, kDescriptionAddress, more.data(), &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(gentl::lastError(*producer_).text,
              "Too much data requested(asked for: " + std::to_string(length + 1) +
                  ", max: " + std::to_string(length) + ")");
    size = 4;
    // Asking for too much from the start is an invalid parameter, but starting beyond the
    // description is an invalid address, both far behind it and just past its end.
    EXPECT_EQ(api().GCReadPort(port, 0x101000000ULL, more.data(), &size), GC_ERR_INVALID_ADDRESS);
    size = 1;
    EXPECT_EQ(api().GCReadPort(port, kDescriptionAddress + length + 1, more.data(), &size),
              GC_ERR_INVALID_ADDRESS);
}

TEST_F(CtiExports, StackedReadsStopAtTheFirstFailure) {
    gentl::Library library(*producer_);
    gentl::System system(*producer_);
    uint32_t a = 0;
    // A recognisable value that must survive, since the third entry is not to be reached.
    uint32_t c = 0x12345678;
    // The middle entry has a null buffer and fails between two good ones. The first is still
    // served, so a has its value, while c stays untouched.
    PORT_REGISTER_STACK_ENTRY entries[3] = {
        {0x020002E8, &a, 4}, {0x020002EC, nullptr, 4}, {0x020002EC, &c, 4}};
    size_t count = 3;
    EXPECT_EQ(api().GCReadPortStacked(system.handle(), entries, &count), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(c, 0x12345678u);
    // The count stays at 3 after the failure, so it does not tell the caller how many entries were
    // served.
    EXPECT_EQ(count, 3u);
    EXPECT_NE(log().find("GenTL::stackedPortAccess: Invalid input parameter(s)(NULL) passed to port"),
              std::string::npos);
    EXPECT_EQ(api().GCReadPortStacked(system.handle(), nullptr, &count), GC_ERR_INVALID_PARAMETER);
}

TEST_F(CtiExports, PortInfoAndURLInfoOfTheSystemPort) {
    gentl::Library library(*producer_);
    gentl::System system(*producer_);
    PORT_HANDLE port = system.handle();
    INFO_DATATYPE type = 0;
    char text[128] = {};
    size_t size = sizeof text;
    EXPECT_EQ(api().GCGetPortInfo(port, PORT_INFO_MODEL, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "HOLVENT_Mixed_TLSystem_Port");
    size = sizeof text;
    EXPECT_EQ(api().GCGetPortInfo(port, PORT_INFO_ID, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "HOLVENT_TLSystem__Port");
    size = sizeof text;
    EXPECT_EQ(api().GCGetPortInfo(port, PORT_INFO_PORTNAME, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "TLPort");
    // Neither 0 nor 1, so the check on the flag cannot pass unless the call wrote it.
    uint8_t flag = 9;
    size = 1;
    EXPECT_EQ(api().GCGetPortInfo(port, PORT_INFO_LITTLE_ENDIAN, &type, &flag, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_BOOL8);
    EXPECT_EQ(flag, 1);
    size = sizeof text;
    EXPECT_EQ(api().GCGetPortInfo(port, 13, &type, text, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(gentl::lastError(*producer_).text,
              "Unsupported value for iInfoCmd(13(UNKNOWN OR CUSTOM PORT_INFO_CMD(13))) in type section");

    size = 20;
    uint8_t hash[20];
    EXPECT_EQ(api().GCGetPortURLInfo(port, 0, URL_INFO_FILE_SHA1_HASH, &type, hash, &size),
              GC_ERR_NOT_IMPLEMENTED);
    size = sizeof text;
    EXPECT_EQ(api().GCGetPortURLInfo(port, 0, URL_INFO_FILENAME, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 1u);
    int32_t number = 0;
    size = sizeof number;
    EXPECT_EQ(api().GCGetPortURLInfo(port, 0, URL_INFO_FILE_VER_MINOR, &type, &number, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(number, 1);
    // The number still holds 1 from the call before, so reading 0 afterwards proves that it was
    // written.
    EXPECT_EQ(api().GCGetPortURLInfo(port, 0, URL_INFO_SCHEMA_VER_MINOR, &type, &number, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(number, 0);
    uint64_t address = 0;
    // The register address is a 64-bit value and needs 8 bytes, unlike the version numbers before
    // it.
    size = sizeof address;
    EXPECT_EQ(api().GCGetPortURLInfo(port, 0, URL_INFO_FILE_REGISTER_ADDRESS, &type, &address, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(address, kDescriptionAddress);
    size = sizeof text;
    // Indexes start at 0 and this port has one URL, so 1 is the first index to be refused.
    EXPECT_EQ(api().GCGetPortURLInfo(port, 1, URL_INFO_URL, &type, text, &size), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(gentl::lastError(*producer_).text,
              "The max. URL index for this port is 1 while the URL for index 1 has been requested");
    size = sizeof text;
    EXPECT_EQ(api().GCGetPortURLInfo(port, 0, URL_INFO_URL, &type, text, &size), GC_ERR_SUCCESS);
    // The URL given here lacks the schema suffix. GCGetPortURL is the call that adds it.
    EXPECT_EQ(systemURL(port), std::string(text) + "?SchemaVersion=1.0.0");
    uint32_t urls = 0;
    EXPECT_EQ(api().GCGetNumPortURLs(port, &urls), GC_ERR_SUCCESS);
    EXPECT_EQ(urls, 1u);
    // Both arguments are null and the text names the count pointer, so it is checked before the
    // port handle.
    EXPECT_EQ(api().GCGetNumPortURLs(nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(gentl::lastError(*producer_).text, "Invalid piNumURLs parameter(NULL)");
}

TEST_F(CtiExports, ProducerFlagsHoldForTheLibraryCycle) {
    const uint8_t one = 1;
    // Asks for the flag through TLGetInfo while a system is open and through GCGetInfo otherwise,
    // so both routes must agree. The start value 9 exposes a call that succeeds without writing.
    auto flag = [&](bool open, TL_HANDLE tl) {
        uint8_t value = 9;
        INFO_DATATYPE type = 0;
        size_t size = 1;
        const GC_ERROR result = open ? api().TLGetInfo(tl, TL_INFO_LEGACY_MODE, &type, &value, &size)
                                     : api().GCGetInfo(TL_INFO_LEGACY_MODE, &type, &value, &size);
        EXPECT_EQ(result, GC_ERR_SUCCESS);
        EXPECT_EQ(type, INFO_DATATYPE_BOOL8);
        return value;
    };
    {
        gentl::Library library(*producer_);
        INFO_DATATYPE type = 0;
        size_t size = 1;
        ASSERT_EQ(setParam_(TL_INFO_LEGACY_MODE, &type, &one, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(flag(false, nullptr), 1);
        {
            // This system is closed again at the end of the scope. The flag must still be set in
            // the next one, since it belongs to the library cycle and not to the system.
            gentl::System system(*producer_);
            EXPECT_EQ(flag(true, system.handle()), 1);
        }
        gentl::System again(*producer_);
        EXPECT_EQ(flag(true, again.handle()), 1);
        const uint8_t zero = 0;
        // Clearing the flag takes effect on the system that is already open, without opening it
        // again.
        ASSERT_EQ(setParam_(TL_INFO_LEGACY_MODE, &type, &zero, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(flag(true, again.handle()), 0);
        // Set once more so that the library is closed with the flag on. Otherwise the 0 expected
        // in the next cycle would prove nothing.
        ASSERT_EQ(setParam_(TL_INFO_LEGACY_MODE, &type, &one, &size), GC_ERR_SUCCESS);
        // The ID cannot be set through this call, and a settable flag still needs a value to read
        // from.
        EXPECT_EQ(setParam_(TL_INFO_ID, &type, &one, &size), GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(setParam_(TL_INFO_LEGACY_MODE, &type, nullptr, &size), GC_ERR_INVALID_PARAMETER);
    }
    // A new initialisation starts with the flag off, although the previous cycle ended with it on.
    gentl::Library library(*producer_);
    EXPECT_EQ(flag(false, nullptr), 0);
}

TEST_F(CtiExports, CloseLibReportsNoLiveObjectsAfterAClosedTree) {
    {
        gentl::Library library(*producer_);
        gentl::System system(*producer_);
        // The system is closed explicitly and its result is dropped, because this test looks only
        // at what the log says once the library has closed too.
        static_cast<void>(system.close());
    }
    // Read after the scope has ended, so that the log includes whatever closing the library wrote.
    // If the check fails, the whole log is printed.
    EXPECT_EQ(log().find("Class '"), std::string::npos) << log();
}

}  // namespace
