/*
 * Checks the two steps that lead from a package description to the product keys fitting a camera.
 * The parser tests feed XML text through parse(), which gathers the status and the messages, and
 * then read the entries and the format version off the parser itself. The key tests skip the XML
 * and build entries with entryOf(), so that format version and keys can be varied freely. The
 * format version links both steps: the parser stores it in the entry, and it later decides whether
 * a key is read as a wildcard or as a regular expression.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/camdesk/handlers/archive/PackageDescriptionFileParser.h"

namespace {

struct Parsed {
    int status;
    std::vector<wxString> messages;
};

// The parser belongs to the caller, so its entries and format version can still be examined after
// the call. Messages are kept in the order in which they arrive.
Parsed parse(PackageDescriptionFileParser& parser, const std::string& text, int64_t length) {
    Parsed parsed;
    parsed.status = parsePackageDescription(parser, text.c_str(), length,
                                            [&](const wxString& m) { parsed.messages.push_back(m); });
    return parsed;
}

// Carries the attributes a file needs and closes itself, so it can stand alone as a whole document
// or be placed inside another element.
const char* const kFile = R"(<File Name="fw.bin" Type="Firmware" Description="Main" Version="2.3.0.17"/>)";

// The frame around the parser's last error. Some of those errors end with a line break of their
// own, which then stands before the closing bracket.
wxString contentError(const char* lastError) {
    return wxString::Format("Package description file parser error(last error: %s).\n", lastError);
}

TEST(PackageDescription, Cases) {
    const std::string file = kFile;
    // Parts absent from a version are -1, except the fourth, which is 0. So Version='1' has minor
    // -1, not 0, and its file is refused as "1.-1". Without a PackageDescription element the
    // format stays 1.0, while one lacking its Version leaves -1.-1. An error in the content does
    // not end the reading: after the orphaned key the file is still entered, giving status 4
    // together with one entry.
    const struct {
        const char* what;
        std::string text;
        int status;
        wxString message;  // empty: none
        size_t entries;
        VersionNumber format;
    } cases[] = {
        {"no PackageDescription reads as 1.0", file, 0, "", 1, {1, 0, -1, 0}},
        {"1.0.7 accepted",
         "<PackageDescription Version='1.0.7'>" + file + "</PackageDescription>",
         0,
         "",
         1,
         {1, 0, 7, 0}},
        {"2.0 is read, later elements refused",
         "<PackageDescription Version='2.0'>" + file + "</PackageDescription>",
         4,
         contentError("Unsupported package description version: 2.0\n"),
         0,
         {2, 0, -1, 0}},
        {"1 gives minor -1",
         "<PackageDescription Version='1'>" + file + "</PackageDescription>",
         4,
         contentError("Unsupported package description version: 1.-1\n"),
         0,
         {1, -1, -1, 0}},
        {"Version missing",
         "<PackageDescription/>",
         4,
         contentError("Version information tag is missing in package format description"),
         0,
         {-1, -1, -1, 0}},
        {"Version missing, then a file",
         "<PackageDescription>" + file + "</PackageDescription>",
         4,
         contentError("Unsupported package description version: -1.-1\n"),
         0,
         {-1, -1, -1, 0}},
        {"orphaned key",
         "<P><SuitableProductKey Name='a' RevisionMin='1' RevisionMax='2'/>" + file + "</P>",
         4,
         contentError("Orphaned 'SuitableProductKey' tag detected"),
         1,
         {1, 0, -1, 0}},
        {"file without Type",
         "<File Name='a' Description='d' Version='1'/>",
         4,
         contentError("At least one required attribute for the file tag is missing"),
         0,
         {1, 0, -1, 0}},
        {"names are case-sensitive",
         "<file Name='a' Type='b' Description='d' Version='1'/>",
         0,
         "",
         0,
         {1, 0, -1, 0}},
        {"not well-formed",
         "<PackageDescription Version='1.0'>" + file,
         4,
         "Package description file parser error(fSuccess: 0, XML error: 3(no element found)).\n",
         1,
         {1, 0, -1, 0}},
        {"empty",
         "",
         4,
         "Package description file parser error(fSuccess: 0, XML error: 3(no element found)).\n",
         0,
         {1, 0, -1, 0}},
        {"external entity in an attribute is never fetched",
         "<!DOCTYPE P [<!ENTITY e SYSTEM 'file:///etc/hostname'>]><P><File Name='&e;' Type='F' "
         "Description='d' Version='1'/></P>",
         4,
         "Package description file parser error(fSuccess: 0, XML error: 16(reference to external entity in "
         "attribute)).\n",
         0,
         {1, 0, -1, 0}},
        {"external entity in content is skipped",
         "<!DOCTYPE P [<!ENTITY e SYSTEM 'file:///etc/hostname'>]><P>&e;" + file + "</P>",
         0,
         "",
         1,
         {1, 0, -1, 0}},
    };
    for (const auto& c : cases) {
        PackageDescriptionFileParser parser;
        const Parsed parsed = parse(parser, c.text, static_cast<int64_t>(c.text.size()));
        EXPECT_EQ(parsed.status, c.status) << c.what;
        // Comparing the whole list also shows that a run reports at most once. A missing Version
        // followed by a file meets two errors, and only the later one, about version -1.-1, is in
        // the message.
        EXPECT_EQ(parsed.messages,
                  c.message.empty() ? std::vector<wxString>{} : std::vector<wxString>{c.message})
            << c.what;
        EXPECT_EQ(parser.entries.size(), c.entries) << c.what;
        EXPECT_EQ(parser.formatVersion, c.format) << c.what;
        // Nothing is logged without a sink, and the result is the same.
        PackageDescriptionFileParser quiet;
        EXPECT_EQ(parsePackageDescription(quiet, c.text.c_str(), static_cast<int64_t>(c.text.size()), {}),
                  c.status)
            << c.what;
    }
}

TEST(PackageDescription, EntriesAndKeys) {
    const std::string text = R"(<?xml version="1.0" encoding="UTF-8"?>
<PackageDescription Version="1.0.2.9">
  <File Name="fw.bin" Type="Firmware" Description="Main firmware" Version="2.3.0.17" Extra="ignored">
    <SuitableProductKey Name="kzOrbaRIDGE*" RevisionMin="1.0" RevisionMax="9.0"/>
    <SuitableProductKey Name="kzOrbaRIDGE*" RevisionMin="5.0" RevisionMax="6.0"/>
    <SuitableProductKey Name="Ärger" RevisionMax="2"/>
    <SuitableProductKey Name="ZNQ CA" RevisionMin="0.1" RevisionMax="3"/>
  </File>
  <File Name="broken" Description="no type" Version="1"/>
  <SuitableProductKey Name="late" RevisionMin="1" RevisionMax="2"/>
</PackageDescription>)";
    PackageDescriptionFileParser parser;
    // The length -1 makes the parser look for the end itself, which works because c_str() ends in
    // a NUL.
    const Parsed parsed = parse(parser, text, -1);
    EXPECT_EQ(parsed.status, 4);
    EXPECT_EQ(
        parsed.messages,
        std::vector<wxString>{contentError("At least one required attribute for the file tag is missing")});
    // Stops the test here if the count is wrong, since the next line takes the first entry. The
    // broken file adds none and does not undo the good one before it.
    ASSERT_EQ(parser.entries.size(), 1u);
    const FirmwareFileEntry& entry = parser.entries[0];
    EXPECT_EQ(entry.name, "fw.bin");
    EXPECT_EQ(entry.type, "Firmware");
    EXPECT_EQ(entry.description, "Main firmware");
    EXPECT_EQ(entry.version, (VersionNumber{2, 3, 0, 17}));
    EXPECT_EQ(entry.archiveFormatVersion, (VersionNumber{1, 0, 2, 9}));
    EXPECT_TRUE(entry.archiveName.empty());
    EXPECT_FALSE(entry.isOnline);
    EXPECT_TRUE(entry.onlineInfo.deviceFamily.empty());
    // The first range of a name stays; a key missing an attribute is dropped without an error; the key
    // after the dropped file joins the previous good one.
    ASSERT_EQ(entry.suitableProducts.size(), 3u);
    const SuitableProductKey& ridge = entry.suitableProducts.at("kzOrbaRIDGE*");
    EXPECT_EQ(ridge.name, "kzOrbaRIDGE*");
    // Taken from the first of the two keys with this name, 1.0 to 9.0; the later 5.0 to 6.0 does
    // not narrow it.
    EXPECT_EQ(ridge.revisionMin, (VersionNumber{1, 0, -1, 0}));
    EXPECT_EQ(ridge.revisionMax, (VersionNumber{9, 0, -1, 0}));
    EXPECT_EQ(entry.suitableProducts.at("late").revisionMax, (VersionNumber{2, -1, -1, 0}));
    EXPECT_EQ(entry.suitableProducts.count("ZNQ CA"), 1u);
    EXPECT_EQ(entry.suitableProducts.count(wxString::FromUTF8("Ärger")), 0u);
    // Plain code-unit order of the names.
    EXPECT_EQ(entry.suitableProducts.begin()->first, "ZNQ CA");

    // A negative length ends the text at its first NUL.
    const std::string cut = std::string(kFile) + '\0' + "<garbage";
    PackageDescriptionFileParser second;
    // With -1 the garbage behind the NUL is not seen; with the full size it reaches the XML
    // parser, which refuses it.
    EXPECT_EQ(parse(second, cut, -1).status, 0);
    EXPECT_EQ(parse(second, cut, static_cast<int64_t>(cut.size())).status, 4);
}

// The revision ranges stay at their defaults, as the key tests look only at names and patterns.
// The keys are sorted by the map, so matches come in key order and not in the order listed here.
FirmwareFileEntry entryOf(VersionNumber format, std::vector<const char*> keys) {
    FirmwareFileEntry entry;
    entry.archiveFormatVersion = format;
    for (const char* key : keys)
        entry.suitableProducts[key] = SuitableProductKey{key, {}, {}};
    return entry;
}

// Keeps order and repeats, since a key may be expected twice.
std::vector<wxString> names(const std::vector<const SuitableProductKey*>& keys) {
    std::vector<wxString> found;
    for (const SuitableProductKey* key : keys)
        found.push_back(key->name);
    return found;
}

TEST(ProductKeys, Patterns) {
    const VersionNumber v10{1, 0, -1, 0};
    const struct {
        VersionNumber format;
        const char* key;
        const char* pattern;
    } cases[] = {
        {v10, "kzOrba*", "kzOrba.*"}, {v10, "RIDGE?X", "RIDGE.X"},
        {v10, "a*?b.c", "a.*.b.c"},   {{1, 0, 0, 0}, "kz*", "kz.*"},
        {{1, 0, 0, 1}, "kz*", "kz*"}, {{1, 0, 1, 0}, "^kz(TARN|RIDGE)$", "^kz(TARN|RIDGE)$"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(productKeyPattern(entryOf(c.format, {}), c.key), c.pattern) << c.key;
}

// A pattern may match anywhere in the product name, and case counts. The same key "kzOrbaRIDGE.*"
// shows the effect of the format: in 1.0 it turns into "kzOrbaRIDGE..*", which needs at least one
// more character and misses "kzOrbaRIDGE", while in 1.0.1 it matches.
TEST(ProductKeys, Matching) {
    const VersionNumber v10{1, 0, -1, 0};
    const VersionNumber v101{1, 0, 1, 0};
    // Long enough that a backtracking matcher would practically never finish "(a+)+$" once a final
    // b spoils the match; the same run without the b must match.
    const std::string longRun(2000, 'a');
    // The bounds on repetition are tried from both sides: "a{1,1024}" is accepted and "[ab]{1025}"
    // is not; "(a|b){1,255}" passes alone but not nested in a second such count. A key that cannot
    // be used is skipped without harming the others, as "(" beside "a" shows.
    const struct {
        VersionNumber format;
        std::vector<const char*> keys;
        wxString product;
        wxString productFromManufacturerInfo;
        std::vector<wxString> found;
    } cases[] = {
        {v10, {"kzOrba*"}, "kzOrbaTARN3", "", {"kzOrba*"}},
        {v10, {"kzOrba*"}, "XkzOrbaY", "", {"kzOrba*"}},
        {v10, {"RIDGE?X"}, "RIDGE-X", "", {"RIDGE?X"}},
        {v10, {"RIDGE?X"}, "kzOrbaRIDGE-XT", "", {"RIDGE?X"}},
        {v10, {"RIDGE?X"}, "RIDGEX", "", {}},
        {v10, {"kzorba*"}, "kzOrbaTARN3", "", {}},
        {v101, {"kzOrbaRIDGE.*"}, "XkzOrbaRIDGE", "", {"kzOrbaRIDGE.*"}},
        {v101, {"kzOrbaRIDGE.*"}, "kzOrbaRIDGE-X", "", {"kzOrbaRIDGE.*"}},
        {v10, {"kzOrbaRIDGE.*"}, "kzOrbaRIDGE", "", {}},
        // The manufacturer's product first, then the product, in key order; a key matching both twice.
        {v10, {"ZNQ*", "RX*", "kz*"}, "kzOrbaRIDGE", "RX-ZNQ", {"RX*", "ZNQ*", "kz*"}},
        {v10, {"A*", "B*"}, "AB", "BA", {"A*", "B*", "A*", "B*"}},
        {v101, {"^kzOrba(TARN3|RIDGE)$"}, "kzOrbaTARN3", "", {"^kzOrba(TARN3|RIDGE)$"}},
        {v101, {"^kzOrba(TARN3|RIDGE)$"}, "kzOrbaTARN", "", {}},
        {v101, {"(a+)+$"}, wxString(longRun + "b"), "", {}},
        {v101, {"(a+)+$"}, wxString(longRun), "", {"(a+)+$"}},
        // Out of bounds or not compiling: nothing.
        {v101, {"(", "a"}, "a(", "", {"a"}},
        {v101, {"((a{1,100}){1,100}){1,100}", "((a|b){1,255}){1,255}", "[ab]{1025}"}, "aaa", "", {}},
        {v101, {"(a|b){1,255}"}, "aaa", "", {"(a|b){1,255}"}},
        {v101,
         {"[[:alpha:]]++++++++++++++++++++++++++++++++++++++++{2,4}", "a+++++++++"},
         "aaa",
         "",
         {"a+++++++++"}},
        {v101, {"a{1,1024}"}, "aaa", "", {"a{1,1024}"}},
    };
    for (const auto& c : cases) {
        const FirmwareFileEntry entry = entryOf(c.format, c.keys);
        // The name is shortened to keep the 2000-character products out of the failure text.
        EXPECT_EQ(names(matchingProductKeys(entry, c.product, c.productFromManufacturerInfo)), c.found)
            << c.keys[0] << " " << c.product.Left(20);
    }
    // The product contains both keys as plain text, so only the length limit can keep the second
    // one, a single byte over it, out of the result.
    const std::string longest(kMaxProductKeyPatternBytes, 'a');
    const std::string tooLong = longest + "a";
    const FirmwareFileEntry bounds = entryOf(v101, {longest.c_str(), tooLong.c_str()});
    EXPECT_EQ(names(matchingProductKeys(bounds, wxString(tooLong), "")), std::vector<wxString>{longest});
}

}  // namespace
