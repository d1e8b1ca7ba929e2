/*
 * Stores, reads and deletes a hierarchy of settings, a map from each name to its parent, in XML
 * files and in the registry. The fixture points the registry at a directory of the test and
 * captures debug output, so that tests can check messages as well as data. File tests compare the
 * exact text written or feed damaged documents to the reader; registry tests work per scope and
 * per setting name. A missing source is an exception in some cases and only a logged message in
 * others, and the tests pin which.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/DebugOutput.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/SettingHierarchyProcessor.h"
#include "foundation/tests/LogFixture.h"

namespace {

using kz::SettingHierarchy;

constexpr int userScope = 1;
constexpr int machineScope = 0;
// Two lists without a table between them: a store puts the hierarchy after the first list and
// before the second.
const std::string document = "<Settings>\n<PropList name=\"a\"/>\n<PropList name=\"b\"/>\n</Settings>\n";

// Gives each test its own log writer, output capture and registry directory. Names go to the
// processor without ".xml", while the files on disk carry it.
class SettingHierarchyTest : public LogTest {
protected:
    void SetUp() override {
        LogTest::SetUp();
        // Keeps registry data under the test's data directory, away from any real settings.
        setenv("KZ_REGISTRY_ROOT", (dataDir_ + "/registry").c_str(), 1);
        writeFlags(R"(<DebugWriter name="h" flags="1100" outputmask="10" />)");
        writer_ = std::make_unique<LogMsgWriter>("h", "kzDebugFlags.kzd");
        // Drops whatever was printed during set-up, so logged() finds only output of the test
        // itself.
        debug_.clear();
    }
    void TearDown() override {
        // The writer goes before the base class tears down the log environment it was created in.
        writer_.reset();
        unsetenv("KZ_REGISTRY_ROOT");
        LogTest::TearDown();
    }

    bool logged(const std::string& text) const { return debug_.text().find(text) != std::string::npos; }

    // The hierarchy that a document with the given text between its lists reads as.
    SettingHierarchy parse(const std::string& text) {
        writeFile(dataDir_ + "/doc.xml", text);
        // The leftover entry must be gone after the query. If reading only added to the map,
        // "stale" would show up in the comparisons.
        SettingHierarchy out{{"stale", "x"}};
        processor().query(dataDir_ + "/doc", out, 0, userScope);
        return out;
    }

    // Builds a new processor for each call, so what a query returns comes from storage and not
    // from state kept by an earlier store.
    kz::SettingHierarchyProcessor processor() { return kz::SettingHierarchyProcessor(*writer_); }

    kz::DebugOutputCapture debug_;
    std::unique_ptr<LogMsgWriter> writer_;
};

// Base is the root, marked by an empty parent; A and B are its children, and the third name is a
// child of A. That name holds the characters XML reserves plus a tab, so it survives only if it is
// escaped on writing.
const SettingHierarchy tricky{{"Base", ""}, {"A", "Base"}, {"a&<b>\"c'\td", "A"}, {"B", "Base"}};

TEST_F(SettingHierarchyTest, FileRoundTripEscapesNames) {
    const std::string name = dataDir_ + "/cam";
    writeFile(name + ".xml", document);
    processor().store(name, tricky, 0, userScope);
    // Children are nested inside their parent's element, and the text around the table stays as it
    // was. The tab must become &#9; because an XML reader turns a literal tab in an attribute into
    // a space.
    EXPECT_EQ(readFile(name + ".xml"),
              "<Settings>\n<PropList name=\"a\"/>\n<HierarchyTable>\n<HierarchyEntry name=\"Base\">\n"
              "<HierarchyEntry name=\"A\">\n<HierarchyEntry name=\"a&amp;&lt;b&gt;&quot;c&apos;&#9;d\">\n"
              "</HierarchyEntry>\n</HierarchyEntry>\n<HierarchyEntry name=\"B\">\n</HierarchyEntry>\n"
              "</HierarchyEntry>\n</HierarchyTable>\n<PropList name=\"b\"/>\n</Settings>\n");
    SettingHierarchy back;
    processor().query(name, back, 0, userScope);
    EXPECT_EQ(back, tricky);
    // The surrounding lists are reported as unhandled tags but do not stop the reading and do not
    // count as XML errors.
    EXPECT_TRUE(logged("Unhandled XML tag detected: PropList."));
    EXPECT_FALSE(logged("XML error"));
}

TEST_F(SettingHierarchyTest, OnlyReachableEntriesAreWritten) {
    writeFile(dataDir_ + "/one.xml", document);
    // Writing walks down from Base, so an entry whose parent is unknown is left out. Base itself
    // is written even though the map does not contain it, hence the single entry read back.
    processor().store(dataDir_ + "/one", {{"Lost", "Nowhere"}}, 0, userScope);
    EXPECT_EQ(parse(readFile(dataDir_ + "/one.xml")), (SettingHierarchy{{"Base", ""}}));
}

TEST_F(SettingHierarchyTest, NothingIsWrittenWithoutASecondList) {
    // The first two texts have no second list to mark the place for the table. The third has one,
    // but gets an empty hierarchy; in all three cases the file must stay byte for byte the same.
    for (const std::string& text : {std::string("<PropList/>"), std::string("<Settings/>"), document}) {
        writeFile(dataDir_ + "/s.xml", text);
        processor().store(dataDir_ + "/s", text == document ? SettingHierarchy{} : tricky, 0, userScope);
        EXPECT_EQ(readFile(dataDir_ + "/s.xml"), text);
    }
    // Storing to a file that cannot be opened logs the reason and returns; an exception here would
    // fail the test. A query for a missing file does throw.
    processor().store(dataDir_ + "/missing", tricky, 0, userScope);
    EXPECT_TRUE(logged("kz::SettingHierarchyProcessor::store("));
    EXPECT_TRUE(logged("): Cannot open file " + dataDir_ + "/missing.xml for reading.\n"));
}

TEST_F(SettingHierarchyTest, MissingFileNamesTheBareSetting) {
    SettingHierarchy out;
    try {
        processor().query(dataDir_ + "/none", out, 0, userScope);
        // Reached only if the query did not throw.
        FAIL();
    } catch (const kz::ECantAccessData& e) {
        EXPECT_EQ(e.getErrorString(), "Can't access data '" + dataDir_ + "/none'");
        EXPECT_EQ(e.getErrorCode(), -2025);
    }
}

TEST_F(SettingHierarchyTest, ExtensionIsAddedOnlyWhenMissing) {
    // A dot counts as an extension only inside the last path part, with characters on both sides:
    // "dir.d/cam", "cam." and "a/.hidden" all get ".xml". A path without a file name, such as "/"
    // or an empty one, stays as it is.
    const struct {
        const char* name;
        const char* file;
    } cases[] = {{"cam", "cam.xml"},         {"dir.d/cam", "dir.d/cam.xml"}, {"dir\\cam.v2", "dir\\cam.v2"},
                 {"cam.", "cam..xml"},       {"/", "/"},                     {"", ""},
                 {"a/.hidden", "a/.hidden.xml"}};
    for (const auto& c : cases) {
        EXPECT_EQ(kz::addExtensionIfMissing(c.name, ".xml"), c.file) << c.name;
    }
}

TEST_F(SettingHierarchyTest, MalformedDocumentsKeepWhatWasRead) {
    // What was read before an error is kept, so a text that breaks off in "<Hier" still gives Base
    // and A. An entry without a name is skipped, but its child moves up to the nearest named
    // parent: A ends up under Base. A repeated name is skipped in the same way. A null message
    // means that nothing at all may be logged.
    const struct {
        const char* text;
        SettingHierarchy expected;
        const char* message;
    } cases[] = {
        {"<HierarchyTable><HierarchyEntry name=\"Base\"><HierarchyEntry name=\"A\"></HierarchyEntry><Hier",
         {{"Base", ""}, {"A", "Base"}},
         "kz::SettingHierarchyProcessor::query("},
        {"<d><HierarchyTable><HierarchyEntry name=\"Base\"/></HierarchyTable>"
         "<HierarchyTable><HierarchyEntry name=\"X\"/></HierarchyTable></d>",
         {{"Base", ""}, {"X", ""}},
         "kz::SettingHierarchyXMLParser::OnStartElement("},
        {"<HierarchyTable><HierarchyTable/></HierarchyTable>", {}, "): ERROR!!! Nested hierarchy table detected.\n"},
        {"<HierarchyEntry name=\"Base\"><HierarchyEntry id=\"1\"><HierarchyEntry name=\"A\"/></HierarchyEntry>"
         "<HierarchyEntry name=\"B\"/></HierarchyEntry>",
         {{"Base", ""}, {"A", "Base"}, {"B", "Base"}},
         "): ERROR: HierarchyEntry element without a name attribute detected.\n"},
        {"<HierarchyEntry name=\"Base\"><HierarchyEntry name=\"Base\"><HierarchyEntry name=\"A\"/>"
         "</HierarchyEntry></HierarchyEntry>",
         {{"Base", ""}, {"A", "Base"}},
         "Setting Base appears more than once in the hierarchy, the repeated entry is skipped."},
        {"", {}, nullptr},
    };
    for (const auto& c : cases) {
        // Without this, a message from an earlier case could satisfy the check of a later one.
        debug_.clear();
        EXPECT_EQ(parse(c.text), c.expected) << c.text;
        if (c.message) {
            EXPECT_TRUE(logged(c.message)) << debug_.text();
        } else {
            EXPECT_EQ(debug_.text(), "");
        }
    }
    parse("<d><HierarchyTable/><HierarchyTable/></d>");
    EXPECT_TRUE(logged("): ERROR!!! more than one hierarchy tables detected.\n"));
    parse("<HierarchyTable><Hier");
    EXPECT_TRUE(logged("): ERROR!!! XML error: 5(unclosed token).\n")) << debug_.text();
}

TEST_F(SettingHierarchyTest, SelfDerivedBaseIsWrittenOnce) {
    // Base is its own parent, so the walk from Base meets Base again as a child. The repeat is
    // logged and skipped, and after a round trip Base reads back as a plain root.
    const SettingHierarchy looped{{"Base", "Base"}, {"A", "Base"}};
    EXPECT_EQ(kz::buildHierarchyTable(looped, *writer_),
              "<HierarchyTable>\n<HierarchyEntry name=\"Base\">\n<HierarchyEntry name=\"A\">\n</HierarchyEntry>\n"
              "</HierarchyEntry>\n</HierarchyTable>\n");
    EXPECT_TRUE(logged("kz::buildHierarchyTable: ERROR!!! Setting Base appears more than once"));
    processor().store("cam", looped, kz::storageRegistry, userScope);
    SettingHierarchy back;
    processor().query("cam", back, kz::storageRegistry, userScope);
    EXPECT_EQ(back, (SettingHierarchy{{"Base", ""}, {"A", "Base"}}));
}

TEST_F(SettingHierarchyTest, RegistryRoundTripPerScope) {
    processor().store("dev 1", tricky, kz::storageRegistry, userScope);
    // The same name in the other scope, stored as volatile, must leave the user's tree alone. The
    // later query finds it without naming the volatile flag.
    processor().store("dev 1", {{"Base", ""}}, kz::storageRegistry | kz::storageVolatile, machineScope);
    SettingHierarchy user, machine;
    processor().query("dev 1", user, kz::storageRegistry, userScope);
    processor().query("dev 1", machine, kz::storageRegistry, machineScope);
    EXPECT_EQ(user, tricky);
    EXPECT_EQ(machine, (SettingHierarchy{{"Base", ""}}));
    // Looks past the processor at the keys themselves: machine scope lies under localMachine, the
    // setting's name gets the suffix _SettingHierarchy, and entries are nested keys. Base was
    // stored without children here, so it has no subkeys.
    auto key = win32::RegistryKey::open(win32::RootKey::localMachine,
                                        "SOFTWARE\\HOLVENT\\Settings\\dev 1_SettingHierarchy\\Base");
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->subkeyNames().empty());

    // Storing replaces the whole tree.
    processor().store("dev 1", {{"Base", ""}, {"C", "Base"}}, kz::storageRegistry, userScope);
    // A and B are gone rather than merged with C.
    processor().query("dev 1", user, kz::storageRegistry, userScope);
    EXPECT_EQ(user, (SettingHierarchy{{"Base", ""}, {"C", "Base"}}));

    // Location 0 means files, for which nothing is deleted. The next call removes the tree, and
    // the one after it returns false because no tree is left.
    EXPECT_FALSE(processor().deleteHierarchy("dev 1", 0, userScope));
    EXPECT_TRUE(processor().deleteHierarchy("dev 1", kz::storageRegistryForDeletion, userScope));
    EXPECT_FALSE(processor().deleteHierarchy("dev 1", kz::storageRegistry, userScope));
    debug_.clear();
    // The root key still exists after the deletion, so the query only logs and empties the map; it
    // throws when the root key itself is missing.
    processor().query("dev 1", user, kz::storageRegistry, userScope);
    EXPECT_TRUE(user.empty());
    EXPECT_TRUE(logged("kz::SettingHierarchyProcessorImpl::query: Could not open key "
                       "SOFTWARE\\HOLVENT\\Settings\\dev 1_SettingHierarchy. System message: "));
}

TEST_F(SettingHierarchyTest, MissingRootKey) {
    SettingHierarchy out;
    // Nothing has been stored in this test, so the root key does not exist in its registry
    // directory.
    EXPECT_THROW(processor().query("x", out, kz::storageRegistry, machineScope), kz::ECantAccessData);
    EXPECT_TRUE(logged("kz::SettingHierarchyProcessorImpl::query: ERROR!!! Could not open root key "
                       "(SOFTWARE\\HOLVENT\\Settings\\).\n"));
    EXPECT_FALSE(processor().deleteHierarchy("x", kz::storageRegistry, machineScope));
    EXPECT_TRUE(logged("WARNING!!! Couldn't open root key (SOFTWARE\\HOLVENT\\Settings\\).\n"));
}

TEST_F(SettingHierarchyTest, NamedDataGoesThroughTheStore) {
    SettingHierarchy out;
    // For named data an absent name makes both directions throw, unlike files, where a store only
    // logs.
    EXPECT_THROW(processor().query("absent", out, kz::storageNamedData, userScope), kz::ECantAccessData);
    EXPECT_THROW(processor().store("absent", tricky, kz::storageNamedData, userScope), kz::ECantAccessData);
}

}  // namespace
