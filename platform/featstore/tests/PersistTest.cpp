/*
 * Saves lists to the registry, to named data and to files, loads them back and checks which values
 * return, which are passed over and which calls fail. Most tests build one tree, save it or write
 * a document by hand, set the properties to other values and then load, so that a match can only
 * come from the load. Each test gets a fresh temporary directory that also holds the registry,
 * which keeps tests apart from each other and from the user's settings. The last test needs no
 * store and checks only how file names are completed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/featstore/Persist.h"
#include "platform/featstore/tests/StoreTestSupport.h"
#include "platform/win32/DebugOutput.h"

using namespace storetest;

namespace {

// The same name leads to separate data for each of these places. With kFile the name is a path,
// with the other two it is a key.
constexpr int32_t kRegistry = 0x1, kNamedData = 0x4000, kFile = 0xC0;
constexpr int32_t kUser = 1, kMachine = 0;

// The handles stay -1 until buildTree has run, so a test calls it before writeValues or any use of
// the members.
class Persist : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        char pattern[] = "/tmp/featstore-persist-XXXXXX";
        root_ = mkdtemp(pattern);
        // The last argument overwrites a value already in the environment, so the tests cannot
        // reach a registry directory set from outside.
        setenv("KZ_REGISTRY_ROOT", (root_ + "/registry").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KZ_REGISTRY_ROOT");
        std::filesystem::remove_all(root_);
        StoreTest::TearDown();
    }

    // "Dev" with a few writable values of each type, a read-only one and a nested list.
    void buildTree() {
        // makeList gives the handle of the entry, while properties are created in, and saves work
        // on, the list number that listOf takes from it.
        dev_ = listOf(makeList(0, "Dev"));
        i_ = makeProperty(dev_, "Int", FEAT_TYPE_INT, 0x3);
        d_ = makeProperty(dev_, "Double", FEAT_TYPE_DOUBLE, 0x3);
        t_ = makeProperty(dev_, "Text", FEAT_TYPE_TEXT, 0x3);
        b_ = makeProperty(dev_, "Block", FEAT_TYPE_TEXT, 0x3 | FEAT_FLAG_BINARY);
        ro_ = makeProperty(dev_, "ReadOnly", FEAT_TYPE_INT, 0x1);
        sub_ = listOf(makeList(dev_, "Sub"));
        // Loading obeys client rules, so the stored value count can differ from the current one
        // only because clients may resize this property.
        v_ = makeProperty(sub_, "Vector", FEAT_TYPE_INT64, 0x3 | FEAT_FLAG_RESIZABLE);
    }

    // The length travels in its own record because a block may contain zero bytes and cannot be
    // measured like a string.
    void writeBlock(FeatHandle h, const std::string& bytes) {
        const char* data = bytes.data();
        FeatValueRecord rec{FEAT_TYPE_TEXT, 0, 1, &data};
        FeatInfoRecord length{FEAT_REC_INT64, 0, static_cast<int64_t>(bytes.size())};
        ASSERT_EQ(FeatWriteValues(h, &rec, 0, FEAT_WRITE_BINARY, &length, 1, kOwner), 0) << lastText();
    }

    // Works for blocks of up to 64 bytes. Attribute 36 cuts the buffer to the stored length, so
    // zero bytes inside the block take part in the comparison.
    std::string readBlock(FeatHandle h) {
        char buffer[64] = {};
        EXPECT_EQ(FeatReadBlock(h, buffer, sizeof buffer, 0, kOwner), 0) << lastText();
        return std::string(buffer, static_cast<size_t>(info(h, 36)));
    }

    // The read-only property can be set here because the owner bypasses the write flag. A failing
    // ASSERT leaves only this helper, and the calling test goes on.
    void writeValues(int32_t a, double b, const char* text, const std::string& block, std::vector<int64_t> vector) {
        ASSERT_EQ(writeInt(i_, a), 0);
        ASSERT_EQ(writeDouble(d_, b), 0);
        ASSERT_EQ(writeText(t_, text), 0);
        writeBlock(b_, block);
        ASSERT_EQ(writeInt(ro_, a), 0);
        FeatValueRecord rec{FEAT_TYPE_INT64, 0, static_cast<int64_t>(vector.size()), vector.data()};
        ASSERT_EQ(FeatWriteValues(v_, &rec, 0, FEAT_WRITE_VALUES, nullptr, 0, kOwner), 0) << lastText();
    }

    std::string root_;
    int32_t dev_ = -1, sub_ = -1;
    FeatHandle i_ = -1, d_ = -1, t_ = -1, b_ = -1, ro_ = -1, v_ = -1;
};

struct Place {
    const char* label;
    int32_t flags;
    int32_t scope;
};

class PersistPlaces : public Persist, public ::testing::WithParamInterface<Place> {};

// Runs the whole cycle for each place: save, overwrite, load, compare, delete, and then check that
// the setting is gone.
TEST_P(PersistPlaces, SaveChangeLoadRestoresEveryWritableValue) {
    const Place place = GetParam();
    // The key holds characters that are special in XML, so a place that mishandles them in names
    // would fail here.
    const std::string name = place.flags == kFile ? root_ + "/stored" : std::string("Dev&<\"1\">");
    buildTree();
    // The explicit length of 5 is needed because the block starts with a zero byte; without it the
    // string would be empty.
    const std::string block("\0\x01\xff<&", 5);
    // These values are hard to store as text: 0.1 returns exactly only with enough digits, 1LL <<
    // 40 does not fit 32 bits, and an XML parser turns a bare carriage return into a newline
    // unless it was written escaped.
    writeValues(7, 0.1, "a&b<c>\"d\"\n\te\r", block, {1, -2, 1LL << 40});
    ASSERT_EQ(FeatSaveList(dev_, name.c_str(), place.flags, place.scope, kOwner), 0) << lastText();
    // This call names no list, so it shows that the setting can be found and read before any
    // property is touched.
    EXPECT_EQ(FeatLoadSettings(name.c_str(), place.flags, place.scope, kOwner), 0) << lastText();

    // Every value differs from the saved one and the vector shrinks to one element, so the load
    // must also bring the count back to 3.
    writeValues(9, 2.5, "other", "x", {5});
    ASSERT_EQ(FeatLoadList(dev_, name.c_str(), place.flags | 0x8000, place.scope, kOwner), 0) << lastText();
    EXPECT_EQ(readInt(i_), 7);
    double d = 0;
    FeatValueRecord rec{FEAT_TYPE_DOUBLE, 0, 1, &d};
    ASSERT_EQ(FeatReadValues(d_, &rec, 0, kOwner), 0);
    EXPECT_EQ(d, 0.1);
    EXPECT_EQ(readText(t_), "a&b<c>\"d\"\n\te\r");
    EXPECT_EQ(readBlock(b_), block);
    EXPECT_EQ(readInt(ro_), 9) << "read-only values are neither stored nor loaded";
    EXPECT_EQ(info(v_, 6), 3);
    int64_t v[3] = {};
    FeatValueRecord vr{FEAT_TYPE_INT64, 0, 3, v};
    ASSERT_EQ(FeatReadValues(v_, &vr, 0, kOwner), 0);
    EXPECT_EQ(v[2], 1LL << 40);

    // Once deleted, the setting must be unreachable both with and without a list to load into.
    EXPECT_EQ(FeatDeleteSetting(name.c_str(), place.flags, place.scope, kOwner), 0);
    EXPECT_EQ(FeatLoadSettings(name.c_str(), place.flags, place.scope, kOwner), FEAT_E_CANT_ACCESS_DATA);
    EXPECT_EQ(FeatLoadList(dev_, name.c_str(), place.flags, place.scope, kOwner), FEAT_E_CANT_ACCESS_DATA);
}

INSTANTIATE_TEST_SUITE_P(All, PersistPlaces,
                         ::testing::Values(Place{"RegistryUser", kRegistry, kUser},
                                           Place{"RegistryMachine", kRegistry | 0x2, kMachine},
                                           Place{"NamedData", kNamedData, kUser}, Place{"File", kFile, kMachine}),
                         [](const auto& p) { return std::string(p.param.label); });

// User scope holds 1 and machine scope then gets 2 under the same name. Loading the user setting
// afterwards still gives 1, so the second save did not replace the first.
TEST_F(Persist, ScopesAndPlacesAreApart) {
    buildTree();
    ASSERT_EQ(writeInt(i_, 1), 0);
    ASSERT_EQ(FeatSaveList(dev_, "S", kRegistry, kUser, kOwner), 0);
    EXPECT_EQ(FeatLoadSettings("S", kRegistry, kMachine, kOwner), FEAT_E_CANT_ACCESS_DATA);
    EXPECT_EQ(FeatLoadSettings("S", kNamedData, kUser, kOwner), FEAT_E_CANT_ACCESS_DATA);
    ASSERT_EQ(writeInt(i_, 2), 0);
    ASSERT_EQ(FeatSaveList(dev_, "S", kRegistry, kMachine, kOwner), 0);
    ASSERT_EQ(FeatLoadList(dev_, "S", kRegistry, kUser, kOwner), 0);
    EXPECT_EQ(readInt(i_), 1);
    ASSERT_EQ(FeatLoadList(dev_, "S", kRegistry, kMachine, kOwner), 0);
    EXPECT_EQ(readInt(i_), 2);
}

// A stored document is outside input: what the property could not hold as a client write is logged and
// passed over, the rest loads; the hierarchy table the driver inserts is passed over.
TEST_F(Persist, LoadedValuesObeyLimitsAndDictionary) {
    buildTree();
    ASSERT_EQ(writeInt(i_, 10, kOwner, FEAT_INDEX_MAX), 0);
    FeatHandle mode = makeProperty(dev_, "Mode", FEAT_TYPE_INT, 0x3);
    ASSERT_EQ(addDict(mode, "Off", 0), 0);
    ASSERT_EQ(addDict(mode, "On", 1), 0);
    const std::string path = root_ + "/hand.xml";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the load reads it.
    std::ofstream(path) << "<?xml version=\"1.0\"?>\n<PropList name=\"Dev\">\n"
                           "<HierarchyTable>\n<HierarchyEntry name=\"Base\">\n</HierarchyEntry>\n</HierarchyTable>\n"
                           "<Property name=\"Int\" type=\"int\" count=\"1\"><Value>11</Value></Property>\n"
                           "<Property name=\"Mode\" type=\"int\" count=\"1\"><Value>5</Value></Property>\n"
                           "<Property name=\"Double\" type=\"double\" count=\"1\"><Value>3.5</Value></Property>\n"
                           "<Property name=\"Text\" type=\"int\" count=\"1\"><Value>3</Value></Property>\n"
                           "<Property name=\"Gone\" type=\"int\" count=\"1\"><Value>3</Value></Property>\n"
                           "<PropList name=\"Sub\"><Property name=\"Vector\" type=\"int64\" count=\"2\">"
                           "<Value>4</Value><Value>5</Value></Property></PropList>\n</PropList>\n";
    // Both start values are allowed ones that differ from the file's. Int stays 4 because 11
    // exceeds the maximum of 10, and Mode stays 1 because 5 is not in its dictionary.
    ASSERT_EQ(writeInt(i_, 4), 0);
    ASSERT_EQ(writeInt(mode, 1), 0);
    win32::DebugOutputCapture log;
    // Skipped values do not make the load fail; they show up only in the captured log.
    ASSERT_EQ(FeatLoadList(dev_, path.c_str(), kFile, kUser, kOwner), 0) << lastText();
    EXPECT_EQ(readInt(i_), 4);
    EXPECT_EQ(readInt(mode), 1);
    EXPECT_EQ(info(v_, 6), 2);
    double d = 0;
    FeatValueRecord rec{FEAT_TYPE_DOUBLE, 0, 1, &d};
    ASSERT_EQ(FeatReadValues(d_, &rec, 0, kOwner), 0);
    EXPECT_EQ(d, 3.5);
    const std::string text = log.text();
    EXPECT_NE(text.find("value 'Int' of the stored setting '" + path + "' skipped"), std::string::npos) << text;
    EXPECT_NE(text.find("value 'Mode' of the stored setting"), std::string::npos) << text;
    EXPECT_NE(text.find("value 'Text' of the stored setting"), std::string::npos) << text;
    // A stored name without a matching property is passed over silently, unlike a value that an
    // existing property refuses.
    EXPECT_EQ(text.find("'Gone'"), std::string::npos) << text;
}

TEST_F(Persist, ChangeHandlersRunBetweenLoadedValues) {
    buildTree();
    // "Int" sets the maximum of "Double": a stored Double above the old maximum loads once Int came first.
    static FeatHandle target;
    // The callback is a plain function pointer, so the lambda may not capture; a static variable
    // is reachable without that. It is assigned separately because a static initializer would run
    // only once.
    target = d_;
    FeatMethodCallback raise = [](FeatHandle, int32_t, FeatInfoRecord*, FeatCallContext*, FeatInfoRecord*) {
        double max = 100;
        FeatValueRecord rec{FEAT_TYPE_DOUBLE, 0, 1, &max};
        return FeatWriteValues(target, &rec, FEAT_INDEX_MAX, FEAT_WRITE_VALUES, nullptr, 0, kOwner);
    };
    int32_t slot = FEAT_POS_APPEND;
    ASSERT_EQ(FeatRegisterMethod(dev_, "Raise@ii", raise, nullptr, 0, 0, &slot, kOwner), 0) << lastText();
    ASSERT_EQ(FeatSetChangeHandler(i_, slot, 0, kOwner), 0) << lastText();
    // With this maximum of 1 the stored 50 would be refused. Loading Int first runs the handler,
    // which raises the maximum to 100, so 50 fits only if handlers run before the next value is
    // written.
    ASSERT_EQ(writeDouble(d_, 1, kOwner, FEAT_INDEX_MAX), 0);
    const std::string path = root_ + "/order.xml";
    std::ofstream(path) << "<PropList name=\"Dev\">"
                           "<Property name=\"Int\" type=\"int\"><Value>1</Value></Property>"
                           "<Property name=\"Double\" type=\"double\"><Value>50</Value></Property></PropList>";
    ASSERT_EQ(FeatLoadList(dev_, path.c_str(), kFile, kUser, kOwner), 0) << lastText();
    double d = 0;
    FeatValueRecord rec{FEAT_TYPE_DOUBLE, 0, 1, &d};
    ASSERT_EQ(FeatReadValues(d_, &rec, 0, kOwner), 0);
    EXPECT_EQ(d, 50);
}

TEST_F(Persist, DocumentHoldsTwoListsForTheHierarchyTable) {
    buildTree();
    ASSERT_EQ(FeatSaveList(dev_, "Doc", kNamedData, kUser, kOwner), 0);
    int64_t size = 0;
    // The first call, with a null buffer, only asks for the size; the second fills a string of
    // that length.
    ASSERT_EQ(FeatReadNamedData("Doc", nullptr, &size, 0, kOwner), 0);
    std::string doc(static_cast<size_t>(size), '\0');
    ASSERT_EQ(FeatReadNamedData("Doc", doc.data(), &size, 0, kOwner), 0);
    const size_t first = doc.find("<PropList");
    ASSERT_NE(first, std::string::npos);
    // Searching from one past the first match finds the nested list "Sub", which proves that the
    // document holds a second list element.
    EXPECT_NE(doc.find("<PropList", first + 1), std::string::npos) << doc;
    EXPECT_EQ(doc.find("ReadOnly"), std::string::npos) << doc;
}

TEST_F(Persist, UnreadableDocumentsChangeNothing) {
    buildTree();
    ASSERT_EQ(writeInt(i_, 4), 0);
    // In order: no content, a list that is never closed, an invalid hex digit, hex encoding on an
    // integer, and a document type declaration. The second holds a valid 5 for Int before it
    // breaks off, so Int staying 4 shows that nothing is written until the whole document has been
    // read.
    const std::string cases[] = {
        "",
        "<PropList name=\"Dev\"><Property name=\"Int\" type=\"int\"><Value>5</Value>",
        "<PropList name=\"Dev\"><Property name=\"Text\" type=\"string\"><Value encoding=\"hex\">0g</Value>"
        "</Property></PropList>",
        "<PropList name=\"Dev\"><Property name=\"Int\" type=\"int\"><Value encoding=\"hex\">05</Value>"
        "</Property></PropList>",
        "<!DOCTYPE a [<!ENTITY e \"x\">]><PropList name=\"Dev\"/>",
    };
    for (const std::string& text : cases) {
        const std::string path = root_ + "/bad.xml";
        std::ofstream(path, std::ios::trunc) << text;
        EXPECT_EQ(FeatLoadSettings(path.c_str(), kFile, kUser, kOwner), FEAT_E_INVALID_FILE_CONTENT) << text;
        EXPECT_EQ(FeatLoadList(dev_, path.c_str(), kFile, kUser, kOwner), FEAT_E_INVALID_FILE_CONTENT) << text;
        EXPECT_EQ(readInt(i_), 4);
    }
    EXPECT_EQ(FeatLoadList(dev_, nullptr, kFile, kUser, kOwner), FEAT_E_INVALID_INPUT_PARAMETER);
    EXPECT_EQ(FeatSaveList(12345, "x", kRegistry, kUser, kOwner), FEAT_E_INVALID_LIST_ID);
    // A missing directory is reported as inaccessible data; the save does not create it.
    EXPECT_EQ(FeatSaveList(dev_, (root_ + "/no/such/dir/x").c_str(), kFile, kUser, kOwner), FEAT_E_CANT_ACCESS_DATA);
}

TEST_F(Persist, NamedDataTwoCallsAndRoomCheck) {
    int64_t size = 0;
    EXPECT_EQ(FeatReadNamedData("N", nullptr, &size, 0, kOwner), FEAT_E_CANT_ACCESS_DATA);
    // The size of 5 counts the zero byte in the middle, so the data must be kept by length and not
    // as a C string.
    ASSERT_EQ(FeatWriteNamedData("N", "abc\0d", 5, 0, kOwner), 0) << lastText();
    ASSERT_EQ(FeatReadNamedData("N", nullptr, &size, 0, kOwner), 0);
    EXPECT_EQ(size, 5);
    char small[2];
    int64_t room = sizeof small;
    EXPECT_EQ(FeatReadNamedData("N", small, &room, 0, kOwner), FEAT_E_INPUT_BUFFER_TOO_SMALL);
    // The failed call replaces the room with the size needed, which is why room is set again
    // before the next read.
    EXPECT_EQ(room, 5);
    char buffer[8] = {};
    room = sizeof buffer;
    ASSERT_EQ(FeatReadNamedData("N", buffer, &room, 0, kOwner), 0);
    EXPECT_EQ(std::string(buffer, 5), std::string("abc\0d", 5));
    // A null pointer with a non-zero size and a negative size are both refused as bad input.
    EXPECT_EQ(FeatWriteNamedData("N", nullptr, 3, 0, kOwner), FEAT_E_INVALID_INPUT_PARAMETER);
    EXPECT_EQ(FeatWriteNamedData("N", "x", -1, 0, kOwner), FEAT_E_INVALID_INPUT_PARAMETER);
    // Names stay below their root.
    ASSERT_EQ(FeatWriteNamedData("../../escape", "x", 1, 0, kOwner), 0);
    EXPECT_FALSE(std::filesystem::exists(root_ + "/escape"));
}

// Only the part after the last slash or backslash counts, so the dot in "dir.d/a" is no extension.
// A dot at the start or end of that part does not make one either: "a." becomes "a..xml" and ".a"
// becomes ".a.xml". An empty last part leaves the name as it is.
TEST(PersistNames, XmlExtensionOnlyWhenTheLastPartHasNone) {
    const std::pair<const char*, const char*> cases[] = {
        {"a", "a.xml"},         {"a.txt", "a.txt"},        {"dir.d/a", "dir.d/a.xml"},
        {"dir\\a.b", "dir\\a.b"}, {"a.", "a..xml"},        {".a", ".a.xml"},
        {"", ""},               {"/", "/"},                {"x/a.b/", "x/a.b/"},
    };
    for (const auto& [name, file] : cases) {
        EXPECT_EQ(featstore::withXmlExtension(name), file) << name;
    }
}

}  // namespace
