// The update server's two documents and the archive names their addresses may give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/camdesk/UpdateInformation.h"

namespace {

// One row: name labels a failure, and includes lists the expected pairs in document order. An
// empty list means that nothing may be read from the document.
struct IncludesCase {
    const char* name;
    const char* document;
    std::vector<std::pair<std::string, std::string>> includes;  // family, url
};

TEST(UpdateInfoDocument, Includes) {
    // Reading is all or nothing: the document that is not well formed holds one complete Include
    // and still yields none. XML forbids references to external entities in attribute values, so
    // that document yields nothing either, whereas an external DTD that is merely named leaves the
    // rest readable.
    const IncludesCase cases[] = {
        {"two in order, other children ignored",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><UpdateInfo><Include url=\"http://h/a.xml\" "
         "deviceFamily=\"A\"/><Other url=\"x\"/><Include deviceFamily=\"B\" "
         "url=\"http://h/b.xml\"/></UpdateInfo>",
         {{"A", "http://h/a.xml"}, {"B", "http://h/b.xml"}}},
        {"missing attributes read empty",
         "<UpdateInfo><Include deviceFamily=\"A\"/><Include url=\"u\"/></UpdateInfo>",
         {{"A", ""}, {"", "u"}}},
        {"nested includes are not seen",
         "<UpdateInfo><Group><Include url=\"u\" deviceFamily=\"A\"/></Group></UpdateInfo>",
         {}},
        {"root in other letter case", "<updateinfo><Include url=\"u\" deviceFamily=\"A\"/></updateinfo>", {}},
        {"element names compare by case",
         "<UpdateInfo><include url=\"u\" deviceFamily=\"A\"/></UpdateInfo>",
         {}},
        {"not well formed", "<UpdateInfo><Include url=\"u\" deviceFamily=\"A\"/>", {}},
        {"empty text", "", {}},
        {"not XML at all", "Server says no", {}},
        {"non-ASCII attribute",
         "<UpdateInfo><Include url=\"u\" deviceFamily=\"K\xc3\xa4mera\"/></UpdateInfo>",
         {{"K\xc3\xa4mera", "u"}}},
        // The external subset names a file that would add an include if it were read.
        {"external DTD is not read",
         "<?xml version=\"1.0\"?><!DOCTYPE UpdateInfo SYSTEM \"" KZ_TEST_EXTERNAL_DTD
         "\"><UpdateInfo><Include url=\"u\"/></UpdateInfo>",
         {{"", "u"}}},
        {"external entity is not resolved",
         "<?xml version=\"1.0\"?><!DOCTYPE UpdateInfo [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
         "<UpdateInfo><Include url=\"&x;\" deviceFamily=\"A\"/></UpdateInfo>",
         {}},
    };
    for (const IncludesCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> got;
        for (const UpdateInfoInclude& include : parseUpdateInfo(wxString::FromUTF8(c.document)))
            got.emplace_back(include.deviceFamily, include.url);
        // Comparing whole lists checks order and number as well as content, so an extra include
        // fails too.
        EXPECT_EQ(got, c.includes);
    }
}

// The expected record is written in the order family, update file, release notes, package
// description, timestamp. An empty {} also expects an empty family, which sets a rejected document
// apart from an accepted one with few entries.
struct ProductCase {
    const char* name;
    const char* document;
    OnlineUpdateInfo expected;
};

// Update must be the very first child node of Product: a comment, text or another element ahead of
// it empties the record. Within Update the order is free, and of two UpdateFile elements, "a" then
// "b", the later one stays.
TEST(ProductDocument, Record) {
    const ProductCase cases[] = {
        {"whole record",
         "<Product><Update timestamp=\"2024-05-01\"><UpdateFile url=\"http://h/kzOrbaTARN3_Update.kzu\"/>"
         "<ReleaseNotes url=\"http://h/notes.html\"/><PackageDescription "
         "url=\"http://h/pd.xml\"/></Update></Product>",
         {"F", "http://h/kzOrbaTARN3_Update.kzu", "http://h/notes.html", "http://h/pd.xml", "2024-05-01"}},
        {"the second UpdateFile wins",
         "<Product><Update><UpdateFile url=\"a\"/><UpdateFile url=\"b\"/></Update></Product>",
         {"F", "b", "", "", ""}},
        {"a comment before Update empties the record",
         "<Product><!-- c --><Update timestamp=\"t\"><UpdateFile url=\"a\"/></Update></Product>",
         {}},
        {"only the first child counts", "<Product><Other/><Update timestamp=\"t\"/></Product>", {}},
        {"text before Update empties the record", "<Product>x<Update timestamp=\"t\"/></Product>", {}},
        {"wrong root", "<product><Update timestamp=\"t\"/></product>", {}},
        {"no Update", "<Product/>", {}},
        {"not well formed", "<Product><Update timestamp=\"t\">", {}},
        {"the family is the caller's whatever the document says",
         "<Product deviceFamily=\"X\"><Update timestamp=\"t\" deviceFamily=\"Y\"/></Product>",
         {"F", "", "", "", "t"}},
        {"unknown children are ignored",
         "<Product><Update><Extra url=\"x\"/><ReleaseNotes url=\"n\"/></Update></Product>",
         {"F", "", "n", "", ""}},
    };
    for (const ProductCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The caller passes "F" each time. It comes back only when an Update was accepted, and a
        // deviceFamily in the document does not replace it.
        const OnlineUpdateInfo got = parseProductUpdateInfo("F", wxString::FromUTF8(c.document));
        // Compared field by field, so that a failure tells which one differs.
        EXPECT_EQ(got.deviceFamily, c.expected.deviceFamily);
        EXPECT_EQ(got.updateFileURL, c.expected.updateFileURL);
        EXPECT_EQ(got.releaseNotesURL, c.expected.releaseNotesURL);
        EXPECT_EQ(got.packageDescriptionURL, c.expected.packageDescriptionURL);
        EXPECT_EQ(got.timestamp, c.expected.timestamp);
    }
}

// The name is what follows the last slash, so "../x.kzu" gives "x.kzu" and the climb is dropped.
// Refused are a backslash, a line break or tab, a query, a bare ".kzu", an empty name and any
// ending but lower-case ".kzu".
TEST(OnlineArchiveName, PlainKzuNamesOnly) {
    const struct {
        const char* url;
        const char* name;  // none: refused
    } cases[] = {
        {"http://h/fw/kzOrbaTARN3_Update.kzu", "kzOrbaTARN3_Update.kzu"},
        {"http://h/fw/../x.kzu", "x.kzu"},
        {"x.kzu", "x.kzu"},
        {"http://h/fw/a\\b.kzu", nullptr},
        {"http://h/fw/a\nb.kzu", nullptr},
        {"http://h/fw/a\tb.kzu", nullptr},
        {"http://h/fw/x.kzu?y=1", nullptr},
        {"http://h/fw/.kzu", nullptr},
        {"http://h/fw/", nullptr},
        {"http://h/fw/x.KZU", nullptr},
        {"http://h/fw/x.zip", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Preset so that the check below can tell that a refused address leaves the caller's name
        // untouched.
        wxString name = "unchanged";
        EXPECT_EQ(onlineArchiveFileName(wxString::FromUTF8(c.url), name), c.name != nullptr);
        EXPECT_EQ(name, c.name ? wxString(c.name) : wxString("unchanged"));
    }
}

// An address without a known marker gives an empty folder, which puts the archive straight into
// the data folder, as x.kzu in the fetch tests shows.
TEST(OnlineArchiveName, FolderByFamilyMarker) {
    EXPECT_EQ(onlineArchiveFolder("http://h/kzOrbaRIDGE-X_Update_1.2.kzu"), "FirmwareUpdates/kzOrbaRIDGE/");
    EXPECT_EQ(onlineArchiveFolder("http://h/kzOrbaTARN3_Update.kzu"), "FirmwareUpdates/kzOrbaTARN/");
    // This name also contains the shorter marker kzOrbaRIDGE; the longer one must win, while
    // RIDGE-X above falls back to the shorter.
    EXPECT_EQ(onlineArchiveFolder("http://h/kzOrbaRIDGE-XT_Update.kzu"), "FirmwareUpdates/kzOrbaRIDGE-XT/");
    EXPECT_EQ(onlineArchiveFolder("http://h/other.kzu"), "");
}

}  // namespace
