// The frame's pieces on their own: exception mapping, the last error, the copy-out rules, the name tables.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/win32/DebugOutput.h"
#include "producer_pcie/CopyOut.h"
#include "producer_pcie/ExportFrame.h"
#include "producer_pcie/GenTLExtensions.h"
#include "producer_pcie/GenTLNames.h"
#include "producer_pcie/LiveObjects.h"
#include "producer_pcie/ProducerExceptions.h"

namespace {

// Exercises the helpers around a GenTL export: turning an exception into an error code and
// message, keeping the thread's last error, copying results into a caller's buffer, and naming
// command numbers. The template serves the exception test: it runs a callable and maps what it
// throws from inside the catch block, because the mapping needs an exception that is still being
// handled. A callable that throws nothing yields an untouched outcome. The other tests call the
// helpers directly, and with no fixture to tidy up, those that change the environment or the live
// counts undo it themselves.
template <class Throw>
kz::ExportOutcome outcomeOf(Throw&& raise) {
    kz::ExportOutcome outcome;
    try {
        raise();
    } catch (...) {
        kz::outcomeOfCurrentException(outcome);
    }
    return outcome;
}

TEST(ExportFrame, ExceptionsBecomeCodesAndMessages) {
    struct Case {
        kz::ExportOutcome outcome;
        GC_ERROR code;
        const char* message;
    };
    // The producer's own exceptions bring their code with them, standard ones become
    // GC_ERR_INVALID_PARAMETER with their what() text, and a thrown value of any other type has no
    // text to offer and gets a fixed one.
    const Case cases[] = {
        {outcomeOf([] { throw kz::ETLBusy("busy"); }), GC_ERR_BUSY, "busy"},
        {outcomeOf([] { throw kz::EContainerFull(); }), GC_ERR_ERROR, "Can't store any more data"},
        {outcomeOf([] { throw std::length_error("too long"); }), GC_ERR_INVALID_PARAMETER, "too long"},
        {outcomeOf([] { throw std::bad_alloc(); }), GC_ERR_INVALID_PARAMETER, "std::bad_alloc"},
        {outcomeOf([] { throw 42; }), GC_ERR_ERROR, "Unknown exception"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.outcome.code, c.code);
        EXPECT_EQ(c.outcome.message, c.message);
    }
}

TEST(ExportFrame, TheLastErrorKeeps8191Characters) {
    // Longer than the limit on purpose: 809 of the 9000 characters are dropped, without an error.
    kz::storeThreadLastError(GC_ERR_IO, std::string(9000, 'm'));
    EXPECT_EQ(kz::threadLastErrorCode(), GC_ERR_IO);
    EXPECT_EQ(kz::threadLastErrorText(), std::string(8191, 'm'));
    kz::storeThreadLastError(GC_ERR_SUCCESS, "No error");
    // The short text replaces the long one whole, with no remains behind it.
    EXPECT_EQ(kz::threadLastErrorText(), "No error");
}

TEST(CopyOut, ScalarRulesRefuseSmallSizes) {
    // Lambdas without captures convert to this one pointer type, which lets copiers of different
    // value types share the loop below.
    struct Case {
        void (*copy)(void*, size_t*);
        size_t needed;
        size_t smallestAccepted;
    };
    const Case cases[] = {
        {[](void* b, size_t* s) { kz::CopyOutBool8(true, b, s); }, 1, 1},
        {[](void* b, size_t* s) { kz::CopyOutInt32(-5, b, s); }, 4, 4},
        {[](void* b, size_t* s) { kz::CopyOutUInt64(7, b, s); }, 8, 8},
        {[](void* b, size_t* s) { kz::CopyOutSizeT(7, b, s); }, 8, 8},
    };
    for (const Case& c : cases) {
        // Runs from nothing to one byte more than the widest value, so each copier meets sizes
        // that are too small, exact and too large.
        for (size_t given = 0; given <= 9; ++given) {
            uint8_t buffer[16] = {};
            size_t size = given;
            if (given < c.smallestAccepted) {
                EXPECT_THROW(c.copy(buffer, &size), kz::ETLBufferTooSmall) << given;
                // A refusal leaves the caller's size as it was; the needed size is not written
                // back.
                EXPECT_EQ(size, given);
            } else {
                c.copy(buffer, &size);
                // On success the size becomes the bytes used: 9 given for an Int32 comes back as
                // 4.
                EXPECT_EQ(size, c.needed);
            }
        }
        // A null buffer asks for the size only, so the incoming 0 is not held against it.
        size_t size = 0;
        c.copy(nullptr, &size);
        EXPECT_EQ(size, c.needed);
    }
    try {
        size_t size = 3;
        uint8_t buffer[4];
        kz::CopyOutInt32(1, buffer, &size);
        FAIL();
    } catch (const kz::ETLBufferTooSmall& e) {
        EXPECT_EQ(e.getErrorString(), "Buffer too small. Got 3 while 4 where needed");
    }
}

TEST(CopyOut, StringsAndStringLists) {
    size_t size = 0;
    kz::CopyOutString("abc", nullptr, &size);
    // The terminator counts: three characters need 4 bytes.
    EXPECT_EQ(size, 4u);
    char text[4];
    size = 3;
    try {
        kz::CopyOutString("abc", text, &size);
        FAIL();
    } catch (const kz::ETLBufferTooSmall& e) {
        EXPECT_EQ(e.getErrorString(), "Buffer too small. Got 3 while 4 where needed");
    }
    // Without a size pointer there is nothing to check or report, which is a bad parameter and not
    // a small buffer.
    EXPECT_THROW(kz::CopyOutString("abc", text, nullptr), kz::ETLInvalidParameter);

    size = 77;
    kz::CopyOutStringList({}, text, &size);
    // An empty list leaves the size alone, so the marker 77 is still there. A caller cannot read
    // it as a length.
    EXPECT_EQ(size, 77u);
    char list[8];
    std::memset(list, 'x', sizeof list);
    size = sizeof list;
    kz::CopyOutStringList({"a", "bc"}, list, &size);
    // Two bytes for "a", three for "bc" and one more null that closes the list.
    EXPECT_EQ(size, 6u);
    // Bytes 6 and 7 held 'x' and now read 0: the rest of the given buffer is cleared too, beyond
    // the 6 bytes reported.
    EXPECT_EQ(std::string(list, 8), std::string("a\0bc\0\0\0\0", 8));
    // Room for both strings with their terminators, but not for the closing null.
    size = 5;
    EXPECT_THROW(kz::CopyOutStringList({"a", "bc"}, list, &size), kz::ETLBufferTooSmall);
}

TEST(CopyOut, FieldsAreCutAndTerminated) {
    char field[5];
    std::memset(field, 'x', sizeof field);
    kz::CopyToField(field, sizeof field, "abcdefgh");
    // Text that is too long is cut without an error, to four characters here, as the last byte is
    // kept for the terminator.
    EXPECT_EQ(std::string(field, 5), std::string("abcd\0", 5));
    kz::CopyToField(field, sizeof field, "ab");
    // The unused tail is zeroed, so nothing of the earlier "abcd" stays in the field.
    EXPECT_EQ(std::string(field, 5), std::string("ab\0\0\0", 5));
    // No terminator lies within the three bytes, so the field's size ends the text.
    EXPECT_EQ(kz::TextOfField("abcdefgh", 3), "abc");
}

TEST(CopyOut, InfoPointerChecks) {
    INFO_DATATYPE type = 0;
    size_t size = 0;
    EXPECT_THROW(kz::CheckInfoPointers(nullptr, &size), kz::ETLInvalidParameter);
    EXPECT_THROW(kz::CheckInfoPointers(&type, nullptr), kz::ETLInvalidParameter);
    // With both pointers present the check must return quietly; an exception here would fail the
    // test.
    kz::CheckInfoPointers(&type, &size);
    EXPECT_THROW(kz::CheckInfoBuffer(nullptr), kz::ETLInvalidParameter);
}

TEST(GenTLNames, KnownMakerAndUnknownValues) {
    EXPECT_STREQ(kz::tlInfoCmdName(TL_INFO_PATHNAME), "TL_INFO_PATHNAME");
    EXPECT_STREQ(kz::tlInfoCmdName(TL_INFO_PRODUCTION_FEATURES_UNLOCKED),
                 "TL_INFO_PRODUCTION_FEATURES_UNLOCKED");
    // A number without a name gets a text that includes it. Each table has its own numbering: 11
    // is unknown here but names a payload type below.
    EXPECT_STREQ(kz::tlInfoCmdName(11), "UNKNOWN OR CUSTOM TL_INFO_CMD(11)");
    EXPECT_STREQ(kz::deviceInfoCmdName(1043), "DEVICE_INFO_PARENT_INTERFACE_IP_ADDRESS_NETMASK");
    EXPECT_STREQ(kz::deviceInfoCmdName(1003), "UNKNOWN OR CUSTOM DEVICE_INFO_CMD(1003)");
    EXPECT_STREQ(kz::bufferInfoCmdName(31), "BUFFER_INFO_IS_COMPOSITE");
    EXPECT_STREQ(kz::streamInfoCmdName(1004), "STREAM_INFO_DO_RESET_STATISTICS");
    EXPECT_STREQ(kz::interfaceInfoCmdName(1011), "INTERFACE_INFO_UNUSED_IP_STRING");
    EXPECT_STREQ(kz::portInfoCmdName(12), "PORT_INFO_PORTNAME");
    EXPECT_STREQ(kz::payloadTypeInfoIdName(11), "PAYLOAD_TYPE_GENDC");
    // The number is printed with its sign.
    EXPECT_STREQ(kz::eventTypeName(-1), "UNKNOWN OR CUSTOM EVENT_TYPE(-1)");
    EXPECT_STREQ(kz::acqQueueTypeName(4), "ACQ_QUEUE_ALL_DISCARD");
    EXPECT_STREQ(kz::deviceAccessStatusName(6), "DEVICE_ACCESS_STATUS_OPEN_READONLY");
    EXPECT_STREQ(kz::eventDataInfoCmdName(2), "EVENT_DATA_NUMID");
    EXPECT_STREQ(kz::eventInfoCmdName(4), "EVENT_INFO_DATA_SIZE_MAX");
    EXPECT_STREQ(kz::flowInfoCmdName(1), "UNKNOWN OR CUSTOM FLOW_INFO_CMD(1)");
    EXPECT_STREQ(kz::segmentInfoCmdName(4), "SEGMENT_INFO_DATA_SIZE");
}

TEST(GenTLNames, TransportLayerTypeNumbers) {
    // Matching is exact, including case: "PCI" gives 10 while "pci" and "PCIe" give -1. Unknown
    // text cannot answer 0, because that is the number of "Mixed".
    const std::pair<const char*, int32_t> cases[] = {
        {"Mixed", 0}, {"Custom", 1}, {"GEV", 2},      {"CL", 3},   {"IIDC", 4}, {"UVC", 5},   {"CXP", 6},
        {"CLHS", 7},  {"U3V", 8},    {"Ethernet", 9}, {"PCI", 10}, {"pci", -1}, {"PCIe", -1}, {"", -1}};
    for (const auto& [text, number] : cases) {
        EXPECT_EQ(kz::TLTypeIndex(text), number) << text;
    }
}

TEST(GenTLNames, ProducerPathListSplitsLikeEveryPathList) {
    // Starts with an entry to show that the call replaces the list and does not append to it.
    std::vector<std::string> list{"old"};
    setenv("GENICAM_GENTL64_PATH", "/a::/b/c:", 1);
    // The value splits at the colons into "/a", an empty piece, "/b/c" and another empty piece;
    // the empty ones are dropped, which leaves 2.
    EXPECT_EQ(kz::GetGenTLPathList(list), 2u);
    EXPECT_EQ(list, (std::vector<std::string>{"/a", "/b/c"}));
    unsetenv("GENICAM_GENTL64_PATH");
    // An unset variable also empties the list, so paths from the earlier call do not linger.
    EXPECT_EQ(kz::GetGenTLPathList(list), 0u);
    EXPECT_TRUE(list.empty());
}

TEST(LiveObjects, TheReportListsOnlyClassesStillAlive) {
    // Must exist before the report runs, or its output would be missed.
    win32::DebugOutputCapture capture;
    // The counts belong to the process, so the test compares with this starting value instead of
    // assuming 0.
    const long before = kz::liveObjectCount("ReportTestClass");
    kz::reportLiveObjects("reporter");
    kz::liveObjectCreated("ReportTestClass");
    kz::liveObjectCreated("ReportTestClass");
    EXPECT_EQ(kz::liveObjectCount("ReportTestClass"), before + 2);
    kz::liveObjectDeleted("ReportTestClass");
    kz::liveObjectDeleted("ReportTestClass");
    EXPECT_EQ(kz::liveObjectCount("ReportTestClass"), before);
    // The report ran before the two objects were counted, so with a starting count of 0 it had
    // nothing of this class to list.
    EXPECT_EQ(capture.text().find("Class 'ReportTestClass'"), std::string::npos);
}

}  // namespace
