/*
 * Writes XML text to temporary files, imports them with FeatImportList and checks either the tree
 * that results or the failure. The successful import is walked through first-child and next-entry
 * attributes, so it also fixes the order in which entries appear. The failing imports check the
 * number of lists in the store, because an import that stops halfway has to take back the lists it
 * already made. The fixture keeps the path of each file it writes and removes them after the test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "platform/featstore/tests/StoreTestSupport.h"

using namespace storetest;

namespace {

class Import : public StoreTest {
protected:
    // mkstemp fills in the X characters in place, so the array must be writable and holds the real
    // name only after the call. The checks are EXPECT because gtest's ASSERT macros cannot be used
    // in a function that returns a value.
    std::string write(const std::string& text) {
        char path[] = "/tmp/featstore-import-XXXXXX";
        int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
        paths_.push_back(path);
        return path;
    }
    void TearDown() override {
        for (const std::string& p : paths_) {
            std::remove(p.c_str());
        }
        StoreTest::TearDown();
    }
    std::vector<std::string> paths_;
};

TEST_F(Import, FeaturesFile) {
    std::string path = write(R"(<?xml version="1.0"?>
<PropList name="phantomcam">
  <Property name="DeviceCount" type="int" flags="0x7"><Value>3</Value><Min>0</Min><Max>16</Max></Property>
  <PropList name="More" flags="0x81">
    <Property name="Names" type="string" count="2"><Value>a</Value><Value>b&amp;c</Value></Property>
    <Property name="Mode" type="int"><Dict text="Off" value="0"/><Dict text="On" value="1"/><Value>1</Value></Property>
    <Property name="Gain" type="double" format="%.2f dB"><Value>-1.5</Value></Property>
  </PropList>
</PropList>)");
    FeatHandle parent = makeList(0, "Host");
    int32_t slot = FEAT_POS_ANY;
    ASSERT_EQ(FeatLockLookup(-1), 0);
    ASSERT_EQ(FeatImportList(listOf(parent), &slot, path.c_str(), 40, 0, kOwner), 0) << lastText();
    FeatUnlockLookup();
    // The slot went in as FEAT_POS_ANY and comes back as the handle of the imported list's entry,
    // from which the walk below starts.
    EXPECT_EQ(infoText(slot, 11), "phantomcam");
    FeatHandle count = info(slot, 34);
    EXPECT_EQ(infoText(count, 11), "DeviceCount");
    EXPECT_EQ(readInt(count), 3);
    // The file's flags 0x7 include the write bit, so the refusal comes from the Max of 16. The
    // write has to be a client's, as the owner bypasses limits.
    EXPECT_EQ(writeInt(count, 17, kClient), FEAT_E_VAL_TOO_LARGE);
    FeatHandle more = info(count, 13);
    EXPECT_EQ(info(more, 20), 0x81);
    FeatHandle names = info(more, 34);
    EXPECT_EQ(readText(names, 1), "b&c");
    FeatHandle mode = info(names, 13);
    char text[32];
    // The size goes in by pointer as the room in the buffer, so it is set again before the second
    // call.
    int64_t size = sizeof text;
    ASSERT_EQ(FeatGetValueAsString(mode, nullptr, text, &size, 0, kOwner), 0);
    EXPECT_STREQ(text, "On");
    size = sizeof text;
    ASSERT_EQ(FeatGetValueAsString(info(mode, 13), nullptr, text, &size, 0, kOwner), 0);
    // The property's own format "%.2f dB" applies when the call passes a null format: -1.5 becomes
    // "-1.50 dB".
    EXPECT_STREQ(text, "-1.50 dB");
    // Host, phantomcam and More; the root list is not counted.
    EXPECT_EQ(FeatTestListCount(), 3);
}

struct Malformed {
    const char* what;
    const char* text;
};

class MalformedImport : public Import, public ::testing::WithParamInterface<Malformed> {};

// The import must report a line of the document, leave the list count unchanged and leave the
// parent without an entry, so that neither a stray list nor a dangling entry remains.
TEST_P(MalformedImport, GivesCodeAndTextAndLeavesNothing) {
    std::string path = write(GetParam().text);
    FeatHandle parent = makeList(0, "Host");
    int before = FeatTestListCount();
    int32_t slot = FEAT_POS_ANY;
    EXPECT_EQ(FeatImportList(listOf(parent), &slot, path.c_str(), 40, 0, kOwner), FEAT_E_INVALID_FILE_CONTENT)
        << GetParam().what;
    EXPECT_NE(lastText().find("Invalid file content"), std::string::npos) << lastText();
    EXPECT_NE(lastText().find("line "), std::string::npos) << lastText();
    EXPECT_EQ(FeatTestListCount(), before);
    EXPECT_EQ(info(parent, 34), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Store, MalformedImport,
    ::testing::Values(
        Malformed{"empty", ""}, Malformed{"not xml", "hello"},
        Malformed{"unclosed", "<PropList name=\"a\">"},
        Malformed{"no name", "<PropList><Property type=\"int\"/></PropList>"},
        Malformed{"bad type", "<PropList name=\"a\"><Property name=\"p\" type=\"float\"/></PropList>"},
        Malformed{"bad number", "<PropList name=\"a\"><Property name=\"p\" type=\"int\"><Value>1x</Value></Property></PropList>"},
        Malformed{"too big", "<PropList name=\"a\"><Property name=\"p\" type=\"int\"><Value>99999999999</Value></Property></PropList>"},
        Malformed{"too many values", "<PropList name=\"a\"><Property name=\"p\" type=\"int\"><Value>1</Value><Value>2</Value></Property></PropList>"},
        Malformed{"bad format", "<PropList name=\"a\"><Property name=\"p\" type=\"int\" format=\"%s\"/></PropList>"},
        Malformed{"unknown element", "<PropList name=\"a\"><Thing/></PropList>"},
        Malformed{"two roots", "<PropList name=\"a\"/><PropList name=\"b\"/>"},
        Malformed{"entity", "<!DOCTYPE a [<!ENTITY x \"y\">]><PropList name=\"a\"/>"},
        Malformed{"list in property", "<PropList name=\"a\"><Property name=\"p\" type=\"int\"><PropList name=\"b\"/></Property></PropList>"}),
    [](const ::testing::TestParamInfo<Malformed>& p) {
        std::string name = p.param.what;
        for (char& c : name) {
            // gtest accepts only letters, digits and underscores here, so "not xml" becomes
            // "not_xml". The cast matters because isalnum is undefined for negative char values.
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

TEST_F(Import, StoreFailureLeavesNoPartialList) {
    // Two entries of one name: the second is refused by the store after the first lists were made.
    std::string path = write(R"(<PropList name="a"><PropList name="b"><PropList name="c"/></PropList>
<PropList name="b"/></PropList>)");
    int32_t slot = FEAT_POS_ANY;
    EXPECT_EQ(FeatImportList(0, &slot, path.c_str(), 40, 0, kOwner), FEAT_E_COMPONENT_ALREADY_REGISTERED);
    // The import went straight into the root list of an empty store, so any count above zero would
    // be a leftover of a, b or c.
    EXPECT_EQ(FeatTestListCount(), 0);
}

TEST_F(Import, MissingFile) {
    int32_t slot = FEAT_POS_ANY;
    EXPECT_EQ(FeatImportList(0, &slot, "/nonexistent/features.xml", 40, 0, kOwner), FEAT_E_CANT_ACCESS_DATA);
    EXPECT_NE(lastText().find("/nonexistent/features.xml"), std::string::npos);
    // A directory exists but cannot be read as a document, and gives the same code as a missing
    // path.
    EXPECT_EQ(FeatImportList(0, &slot, "/tmp", 40, 0, kOwner), FEAT_E_CANT_ACCESS_DATA);
}

}  // namespace
