// The system module over test interfaces, through the exports compiled into this test: the interface
// list, TLOpenInterface and the ignore file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GenTLFixture.h"
#include "TestEnumerator.h"
#include "platform/gentl/GenTLApi.h"
#include "producer_pcie/GenTLExtensions.h"
#include "producer_pcie/LiveObjects.h"

namespace {

// First of a row of 4-byte flags indexed by interface type. The tests use index 10, the value the
// type registers give for PCI: 0x0100000C + 4 * 10 = 0x01000034.
constexpr uint64_t kEnableBase = 0x0100000C;
constexpr uint64_t kInterfaceUpdateList = 0x01000038;
constexpr uint64_t kInterfaceSelector = 0x0100003C;
// Applies to the interface chosen by kInterfaceSelector. In the ignore file, 1 becomes "=I", 2
// becomes "=U", and 0 removes the line.
constexpr uint64_t kBehaviour = 0x01000040;
constexpr uint64_t kSelectorMax = 0x02000000;
constexpr uint64_t kInterfaceID = 0x02000314;
constexpr uint64_t kTLType = 0x020002E4;
constexpr uint64_t kInterfaceType = 0x02000514;

class SystemModuleInProcess : public GenTLFixture {
protected:
    // The enumerators must be in place before the library is initialised and the system opened. An
    // ignore file that matters to the test has to be written before this call, since opening reads
    // it.
    void open(std::vector<std::string> ids) {
        enumerators_ = std::make_unique<TestEnumerators>(std::move(ids));
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpen(&tl_), GC_ERR_SUCCESS);
    }

    // A null tl_ means that no system was opened or that the test has closed the library itself,
    // so a second close is skipped.
    void TearDown() override {
        if (tl_ != nullptr) {
            GCCloseLib();
        }
        enumerators_.reset();
        GenTLFixture::TearDown();
    }

    GC_ERROR write(uint64_t address, uint32_t value) {
        size_t size = sizeof value;
        return GCWritePort(tl_, address, &value, &size);
    }

    uint32_t read(uint64_t address) {
        uint32_t value = 0;
        size_t size = sizeof value;
        EXPECT_EQ(GCReadPort(tl_, address, &value, &size), GC_ERR_SUCCESS);
        return value;
    }

    std::string readText(uint64_t address) {
        char text[256] = {};
        size_t size = sizeof text;
        EXPECT_EQ(GCReadPort(tl_, address, text, &size), GC_ERR_SUCCESS);
        // strnlen keeps the read inside the buffer even if the register fills it without a
        // terminator.
        return std::string(text, strnlen(text, sizeof text));
    }

    std::string lastErrorText() {
        GC_ERROR code = 0;
        char text[1024] = {};
        size_t size = sizeof text;
        GCGetLastError(&code, text, &size);
        return text;
    }

    std::unique_ptr<TestEnumerators> enumerators_;
    TL_HANDLE tl_ = nullptr;
};

TEST_F(SystemModuleInProcess, TheInterfaceListAndItsRegisters) {
    open({"IF_A", "IF_B"});
    uint32_t count = 9;
    ASSERT_EQ(TLGetNumInterfaces(tl_, &count), GC_ERR_SUCCESS);
    // The start value 9 shows that the call really stored the zero: opening the system does not
    // fill the list.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(read(kTLType), 10u);
    EXPECT_EQ(read(kInterfaceType), 10u);
    INFO_DATATYPE type = 0;
    char text[256] = {};
    size_t size = sizeof text;
    ASSERT_EQ(TLGetInfo(tl_, TL_INFO_TLTYPE, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "Mixed");
    size = sizeof text;
    ASSERT_EQ(TLGetInfo(tl_, TL_INFO_MODEL, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "HOLVENT GenTL Producer supporting the test series");

    IF_HANDLE iface = nullptr;
    ASSERT_EQ(TLOpenInterface(tl_, "IF_A", &iface), GC_ERR_SUCCESS);  // the list is updated on the way
    EXPECT_NE(iface, nullptr);
    EXPECT_NE(log().find("SystemModule::UpdateInterfaceList: Detected interfaces: [0]IF_A(Type: PCI), "
                         "[1]IF_B(Type: PCI)\n"),
              std::string::npos);
    ASSERT_EQ(TLGetNumInterfaces(tl_, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 2u);
    IF_HANDLE again = nullptr;
    // Opening an interface twice is reported as an error, yet the existing handle is still handed
    // out.
    EXPECT_EQ(TLOpenInterface(tl_, "IF_A", &again), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(again, iface);
    EXPECT_EQ(TLOpenInterface(tl_, "xyz", &again), GC_ERR_INVALID_ID);
    EXPECT_EQ(lastErrorText(), "xyz is not a recognized interface name. Valid interface names: IF_A, IF_B");
    size = sizeof text;
    // With two interfaces the highest index is 1, which is the maximum named in the message.
    EXPECT_EQ(TLGetInterfaceID(tl_, 5, text, &size), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(lastErrorText(), "Invalid value for iIndex parameter(5, max.: 1)");
    size = sizeof text;
    ASSERT_EQ(TLGetInterfaceID(tl_, 1, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "IF_B");
    size = sizeof text;
    ASSERT_EQ(TLGetInterfaceInfo(tl_, "IF_B", INTERFACE_INFO_DISPLAYNAME, &type, text, &size),
              GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "Test interface IF_B");
    EXPECT_EQ(TLGetInterfaceInfo(tl_, nullptr, INTERFACE_INFO_ID, &type, text, &size),
              GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(TLOpenInterface(tl_, "IF_A", nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(TLOpenInterface(tl_, nullptr, &again), GC_ERR_INVALID_PARAMETER);
    // The variable held iface after the second open of IF_A, so a failed open since then has reset
    // it to null.
    EXPECT_EQ(again, nullptr);

    EXPECT_EQ(read(kSelectorMax), 1u);
    EXPECT_EQ(readText(kInterfaceID), "IF_A");
    ASSERT_EQ(write(kInterfaceSelector, 7), GC_ERR_SUCCESS);
    EXPECT_EQ(read(kInterfaceSelector), 1u);  // clamped by the refresh
    EXPECT_EQ(readText(kInterfaceID), "IF_B");
    bool8_t changed = 9;
    ASSERT_EQ(TLUpdateInterfaceList(tl_, &changed, 0), GC_ERR_SUCCESS);
    // The same two interfaces are found again, so the update reports no change and overwrites the
    // 9.
    EXPECT_EQ(changed, 0);
}

TEST_F(SystemModuleInProcess, TheUpdateCommandRebuildsTheListAndGoesIdle) {
    open({"IF_A"});
    // Drops what opening has logged, so the match below can only come from the command.
    clearLog();
    ASSERT_EQ(write(kInterfaceUpdateList, 1), GC_ERR_SUCCESS);
    // The register does not keep the 1 that was written; it reads as all ones once the command has
    // finished.
    EXPECT_EQ(read(kInterfaceUpdateList), 0xFFFFFFFFu);
    uint32_t count = 0;
    ASSERT_EQ(TLGetNumInterfaces(tl_, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_NE(log().find("Detected interfaces: [0]IF_A(Type: PCI)"), std::string::npos);
}

// Each write rewrites the whole file at once. The selector is never set, so the behaviour writes
// concern IF_A, the first entry, and the list must be filled beforehand for them to have a target.
TEST_F(SystemModuleInProcess, TheIgnoreRegistersRewriteTheFile) {
    open({"IF_A", "IF_B"});
    ASSERT_EQ(write(kInterfaceUpdateList, 1), GC_ERR_SUCCESS);
    ASSERT_EQ(write(kBehaviour, 2), GC_ERR_SUCCESS);
    EXPECT_EQ(readFile(ignoreFilePath()), std::string(kIgnoreFileHeader) + "IF_A=U\n");
    ASSERT_EQ(write(kBehaviour, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(readFile(ignoreFilePath()), kIgnoreFileHeader);
    // Ignoring a whole technology is stored under its name, PCI, next to any entries for single
    // interfaces.
    ASSERT_EQ(write(kEnableBase + 4 * 10, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(readFile(ignoreFilePath()), std::string(kIgnoreFileHeader) + "PCI=I\n");
    ASSERT_EQ(write(kEnableBase + 4 * 10, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(readFile(ignoreFilePath()), kIgnoreFileHeader);
    ASSERT_EQ(write(kBehaviour, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(readFile(ignoreFilePath()), std::string(kIgnoreFileHeader) + "IF_A=I\n");
}

// Comparing with a hand-written comment line detects any rewrite, because a rewritten file would
// start with the standard header instead.
TEST_F(SystemModuleInProcess, BehaviourValuesThatAreNotStoredLeaveTheFile) {
    const std::string handWritten = "# kept as the user wrote it\nIF_A=U\n";
    writeFile(ignoreFilePath(), handWritten);
    open({"IF_A"});
    ASSERT_EQ(write(kBehaviour, 1), GC_ERR_SUCCESS);  // the list is still empty
    EXPECT_EQ(readFile(ignoreFilePath()), handWritten);
    ASSERT_EQ(write(kInterfaceUpdateList, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(read(kBehaviour), 2u);  // from the file's U
    // The port accepts the write of 5, but the value is not taken over: the file stays untouched
    // and the register returns to 2.
    ASSERT_EQ(write(kBehaviour, 5), GC_ERR_SUCCESS);
    EXPECT_EQ(readFile(ignoreFilePath()), handWritten);
    EXPECT_EQ(read(kBehaviour), 2u);  // written back by the refresh
}

// If the work ran only after both entries were written, the behaviour could go to the interface
// selected before, IF_A. "IF_B=U" proves that the selector had taken effect first.
TEST_F(SystemModuleInProcess, AStackedWriteRunsEachEntrysWorkBeforeTheNext) {
    open({"IF_A", "IF_B"});
    ASSERT_EQ(write(kInterfaceUpdateList, 1), GC_ERR_SUCCESS);
    uint32_t selector = 1;
    uint32_t behaviour = 2;
    PORT_REGISTER_STACK_ENTRY entries[2] = {{kInterfaceSelector, &selector, 4}, {kBehaviour, &behaviour, 4}};
    size_t count = 2;
    ASSERT_EQ(GCWritePortStacked(tl_, entries, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(readFile(ignoreFilePath()), std::string(kIgnoreFileHeader) + "IF_B=U\n");
}

TEST_F(SystemModuleInProcess, TheFileIsReadByItsSyntaxRules) {
    // Mixes good lines with a comment, an empty line, a doubled equals sign, a missing key, a
    // blank value and a duplicate key. The last line has no line break and must still be read.
    writeFile(ignoreFilePath(),
              "  PCI=I  \n# comment\n\nIF_A = I\nA==B=C\n=X\nblank= \t\nIF_B=U\nIF_B=I\nlast=I");
    open({"IF_A", "IF_B"});
    EXPECT_EQ(read(kEnableBase + 4 * 10), 1u);  // "  PCI=I  " counts as PCI ignored
    EXPECT_NE(
        log().find(
            "SystemModule::FileReadIgnoredInterfacesInfo: Invalid syntax detected(Line 'A==B=C' skipped)!\n"),
        std::string::npos);
    EXPECT_NE(log().find("Invalid syntax detected(Line '=X' skipped)!\n"), std::string::npos);
    EXPECT_NE(log().find("Invalid syntax detected(Line 'blank= \t' skipped)!\n"), std::string::npos);
    ASSERT_EQ(write(kInterfaceUpdateList, 1), GC_ERR_SUCCESS);
    ASSERT_EQ(write(kInterfaceSelector, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(read(kBehaviour), 2u);  // the first IF_B line wins
    // Writing the value already in force still rewrites the file, which exposes everything that
    // was kept from it.
    ASSERT_EQ(write(kBehaviour, 2), GC_ERR_SUCCESS);
    // "IF_A = I" gives the key IF_A with the value " I": trailing blanks go, leading ones of a value stay.
    EXPECT_EQ(readFile(ignoreFilePath()),
              std::string(kIgnoreFileHeader) + "IF_A= I\nIF_B=U\nPCI=I\nlast=I\n");
    ASSERT_EQ(write(kInterfaceSelector, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(read(kBehaviour), 2u);  // " I" is an entry, but not the ignore flag
}

// A missing file must not stop the system from opening; it leaves a log line and the PCI flag at
// 0.
TEST_F(SystemModuleInProcess, AMissingFileIsLoggedAndNothingIsIgnored) {
    open({"IF_A"});
    EXPECT_NE(log().find("SystemModule::FileReadIgnoredInterfacesInfo: Failed to read file '" +
                         ignoreFilePath() + "'.\n"),
              std::string::npos);
    EXPECT_EQ(read(kEnableBase + 4 * 10), 0u);
}

TEST_F(SystemModuleInProcess, CloseLibReportsClassesStillAlive) {
    open({"IF_A"});
    {
        // Deliberately outlives GCCloseLib so that the report has exactly one object to name. The
        // system was left open too, but closing the library disposes of it first, so its class
        // must not appear.
        TestInterface stray("stray");
        GCCloseLib();
        // Keeps TearDown from closing the library a second time.
        tl_ = nullptr;
    }
    EXPECT_NE(log().find("  Class 'InterfaceModule'(1)\n"), std::string::npos) << log();
    EXPECT_EQ(log().find("Class 'SystemModule'"), std::string::npos);
}

}  // namespace
