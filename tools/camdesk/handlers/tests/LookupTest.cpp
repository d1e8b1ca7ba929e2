// The Orba handlers' archive names and folders, the newest local archive of a folder and the firmware file
// chosen from it, over simulated devices and archives made by Info-ZIP zip.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include "ArchiveMaker.h"
#include "HandlerTestEnvironment.h"
#include "tools/camdesk/handlers/DeviceHandlerOrbaDevice.h"
#include "tools/camdesk/handlers/DeviceHandlerOrbaQUILL.h"
#include "tools/camdesk/handlers/FirmwareArchiveFolder.h"
#include "tools/camdesk/handlers/FirmwareChoice.h"
#include "tools/common/DeviceManager.h"

namespace {

namespace fs = std::filesystem;
using handlers_test::makeArchive;
using kzKESTO::acquire::Device;

// Sets or clears environment variables for one scope, restoring what was there.
class Environment {
public:
    // The environment is process-wide, so each old value is noted before the new one is set. A
    // name should stand once in the list: a second entry would note the value the first had just
    // set, and that value would then be restored.
    Environment(std::initializer_list<std::pair<const std::string, std::optional<std::string>>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            // The copy into a string is needed because the pointer from getenv may go stale with
            // the setenv or unsetenv that follows. A variable that was not set is kept as nullopt,
            // so that it is removed again later and not left behind empty.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            set(name, value);
        }
    }
    // The restoring happens at the end of the scope, so the object needs a name; an unnamed
    // temporary would undo its settings at the end of its own statement.
    ~Environment() {
        for (const auto& [name, value] : saved_)
            set(name, value);
    }

private:
    // An empty string and no value are different here: the first leaves the variable set to "",
    // the second removes it. FolderRules has a row for each, with different folders expected.
    static void set(const std::string& name, const std::optional<std::string>& value) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    // The values from before the constructor ran, by variable name; nullopt stands for a variable
    // that was not set.
    std::map<std::string, std::optional<std::string>> saved_;
};

// The device manager is shared by the whole suite, while handler() builds a new handler at each
// call. Folders and names set on one handler are therefore gone with it, and a test that needs
// them again must keep the handler.
class Lookup : public testing::Test {
protected:
    // The scenario's variables are set before the manager is created, so that they are in place by
    // the time it looks for plug-ins and devices.
    static void SetUpTestSuite() {
        handlers_test::useScenario("ArchiveLookup.xml");
        const char* build = std::getenv("KZ_TEST_BUILD_DIR");
        // The process id keeps test processes that run side by side out of each other's archives.
        // The removal that follows clears what an earlier process with the same id may have left.
        root_ = std::string(build ? build : "/tmp") + "/camdesk-lookup-" + std::to_string(getpid());
        fs::remove_all(root_);
        manager_ = new kzKESTO::acquire::DeviceManager;
    }
    static void TearDownTestSuite() {
        delete manager_;
        fs::remove_all(root_);
    }
    // A missing serial fails the test without stopping it and gives null, which handler() would go
    // on to dereference; the serials used must be in the scenario.
    static Device* device(const char* serial) {
        Device* found = manager_->findDevice(dmdsmSerial, serial);
        EXPECT_NE(found, nullptr) << serial;
        return found;
    }
    // Picks the handler class as the tests need it: the family kzOrbaTARN3, or a product name with
    // "U2" in it, gives the TARN3 handler, and the rest, CEDAR002 among them, the RIDGE handler.
    static std::unique_ptr<DeviceHandlerOrbaDevice> handler(const char* serial) {
        Device* d = device(serial);
        if (d->family.readS() == "kzOrbaTARN3" || d->product.readS().find("U2") != std::string::npos)
            return std::make_unique<DeviceHandlerOrbaTARN3>(d);
        return std::make_unique<DeviceHandlerOrbaRIDGE>(d);
    }
    static std::string root_;
    static kzKESTO::acquire::DeviceManager* manager_;
};
std::string Lookup::root_;
kzKESTO::acquire::DeviceManager* Lookup::manager_ = nullptr;

// One row per naming rule. The folder does not follow from the kind alone: RX000001 and RS000001
// are both built by the RIDGE handler, but the second gets the bare data folder.
TEST_F(Lookup, KindsNamesAndFolders) {
    // Set before the first handler is made, since the folders compared below are those a handler
    // has straight after its construction.
    const Environment environment({{"KZKESTO_ZEVERIV_DATA_DIR", "/data"}});
    const struct {
        const char* serial;
        int32_t kind;
        const char* archive;
        // The archive name with a star before its extension, so that a version may follow the
        // name: "kzOrbaRIDGE-X_Update*.kzu" also takes in "kzOrbaRIDGE-X_Update-2.9.kzu".
        const char* patterns;
        const char* folder;
    } cases[] = {
        {"RX000001", 2, "kzOrbaRIDGE-X_Update.kzu", "kzOrbaRIDGE-X_Update*.kzu",
         "/data/FirmwareUpdates/kzOrbaRIDGE"},
        {"RXT00001", 3, "kzOrbaRIDGE-XT_Update.kzu", "kzOrbaRIDGE-XT_Update*.kzu",
         "/data/FirmwareUpdates/kzOrbaRIDGE-XT"},
        {"RXZ00001", 2, "ZNQ_CA_Update.kzu", "ZNQ_CA_Update*.kzu", "/data/FirmwareUpdates/kzOrbaRIDGE"},
        {"CEDAR002", 2, "kzOrbaCEDAR_Update.kzu", "kzOrbaCEDAR_Update*.kzu",
         "/data/FirmwareUpdates/kzOrbaRIDGE"},
        {"RS000001", 1, "kzOrbaRIDGE-S-640_Update.fpg", "kzOrbaRIDGE-S-640_Update*.fpg", "/data/"},
        {"RS000002", 1, "kzOrbaRIDGE-S-640_R001_Update.fpg", "kzOrbaRIDGE-S-640_R001_Update*.fpg", "/data/"},
        {"RY000001", 4, "kzOrbaRIDGE-Y_Update.kzu", "kzOrbaRIDGE-Y_Update*.kzu", "/data/"},
        {"RK000000", 0, "", "", "/data/"},
        {"T3000001", 5, "kzOrbaTARN3_Update.kzu", "kzOrbaTARN3_Update*.kzu",
         "/data/FirmwareUpdates/kzOrbaTARN"},
        {"T3ZNQ001", 5, "ZNQ_CA_Update.kzu", "ZNQ_CA_Update*.kzu", "/data/FirmwareUpdates/kzOrbaTARN"},
    };
    for (const auto& c : cases) {
        const auto h = handler(c.serial);
        EXPECT_EQ(h->deviceKind, c.kind) << c.serial;
        EXPECT_EQ(h->archiveName, c.archive) << c.serial;
        EXPECT_EQ(h->archivePatterns, c.patterns) << c.serial;
        EXPECT_EQ(h->firmwareFolder, c.folder) << c.serial;
        EXPECT_EQ(h->firmwareFolderNative, c.folder) << c.serial;
        // An empty archive name, as for RK000000, means that the handler knows no package for the
        // device; neither the local update nor the verification may then be offered.
        EXPECT_EQ(h->isLocalPackageUpdateSupported(), *c.archive != '\0') << c.serial;
        EXPECT_EQ(h->isFirmwareVerificationSupported(), *c.archive != '\0') << c.serial;
        wxString folder;
        EXPECT_EQ(h->getFirmwareDownloadFolder(folder), 0);
        EXPECT_EQ(folder, c.folder);
    }
    // The frame's options replace the archive name and folder, an empty one does not; the folder for
    // messages stays as constructed.
    const auto h = handler("RX000001");
    h->setFirmwareFile("");
    h->setFirmwarePath("");
    EXPECT_EQ(h->archiveName, "kzOrbaRIDGE-X_Update.kzu");
    h->setFirmwareFile("mine.kzu");
    h->setFirmwarePath("/elsewhere");
    EXPECT_EQ(h->archiveName, "mine.kzu");
    EXPECT_EQ(h->firmwareFolder, "/elsewhere");
    EXPECT_EQ(h->firmwareFolderNative, "/data/FirmwareUpdates/kzOrbaRIDGE");
    // Unlike the archive name and the folder, this setting takes an empty string as a value: it
    // clears the file set before.
    h->setCustomGenICamFile("custom.xml");
    EXPECT_EQ(h->customGenICamFile, "custom.xml");
    h->setCustomGenICamFile("");
    EXPECT_EQ(h->customGenICamFile, "");
    // Start and end are compared apart, so the address between them may change without breaking
    // the test.
    EXPECT_TRUE(h->getFirmwareUpdateHint().StartsWith("Firmware updates can be downloaded from https://"));
    EXPECT_TRUE(h->getFirmwareUpdateHint().EndsWith(
        ". When copied into $(KZKESTO_ZEVERIV_DATA_DIR)/FirmwareUpdates/<productFamily> this tool will "
        "automatically check if the firmware archive contains an update for this device."));
}

// The data folder wins when it is set, and gets a separator unless it ends with a slash or
// backslash. Otherwise the profile comes before the home folder, with Downloads below it. The
// constructed folder goes to Downloads when the source variable is set and starts at the root if
// not, while firmwareSearchDirectories uses Downloads in both cases. A data folder set to "" still
// counts as set, hence "/x".
TEST_F(Lookup, FolderRules) {
    const std::optional<std::string> unset;
    const struct {
        // The four variables of a row, where unset removes the variable and "" sets it to nothing.
        std::optional<std::string> data, source, profile, home;
        const char* constructed;  // a RIDGE-X handler's folder
        const char* search;       // firmwareSearchDirectories("x")
    } cases[] = {
        {"/d", unset, unset, "/h", "/d/FirmwareUpdates/kzOrbaRIDGE", "/d/x"},
        {"/d/", "/s", "/p", "/h", "/d/FirmwareUpdates/kzOrbaRIDGE", "/d/x"},
        {"C:\\d\\", unset, unset, unset, "C:\\d\\FirmwareUpdates/kzOrbaRIDGE", "C:\\d\\x"},
        {unset, unset, "/p", "/h", "/FirmwareUpdates/kzOrbaRIDGE", "/p/Downloads/x"},
        {unset, "/s", "/p", "/h", "/p/Downloads/FirmwareUpdates/kzOrbaRIDGE", "/p/Downloads/x"},
        {unset, "/s", unset, "/h", "/h/Downloads/FirmwareUpdates/kzOrbaRIDGE", "/h/Downloads/x"},
        {unset, "/s", unset, unset, "/Downloads/FirmwareUpdates/kzOrbaRIDGE", "/Downloads/x"},
        {"", unset, unset, "/h", "/FirmwareUpdates/kzOrbaRIDGE", "/x"},
    };
    for (const auto& c : cases) {
        // All four variables are set or removed for each row, so the values of the machine that
        // runs the test cannot reach the result. The object ends with the loop's turn, which
        // restores them before the next row.
        const Environment environment({{"KZKESTO_ZEVERIV_DATA_DIR", c.data},
                                       {"KZKESTO_ZEVERIV_SOURCE_DIR", c.source},
                                       {"USERPROFILE", c.profile},
                                       {"HOME", c.home}});
        // The handler is made inside the loop because it works out its folder while this row's
        // variables are in force.
        EXPECT_EQ(handler("RX000001")->firmwareFolder, c.constructed) << c.constructed;
        EXPECT_EQ(firmwareSearchDirectories("x"), c.search) << c.search;
    }
}

TEST(ArchiveOrder, Names) {
    const struct {
        const char* a;
        const char* b;
        int order;  // <0: a first
    } cases[] = {
        {"/f/kzOrbaRIDGE-X_Update.kzu", "/f/kzOrbaRIDGE-X_Update-2.30.kzu", -1},
        {"/f/kzOrbaRIDGE-X_Update-2.10.kzu", "/f/kzOrbaRIDGE-X_Update-2.9.kzu", -1},
        {"/f/kzOrbaRIDGE-X_Update-2.9.0.0.kzu", "/f/kzOrbaRIDGE-X_Update-2.9.0.kzu", 0},
        {"/f/kzOrbaRIDGE-X_Update-2.9.kzu", "/f/kzOrbaRIDGE-X_Update-2.9.0.kzu", 1},
        {"/f/kzOrbaRIDGE-X_Update-b.kzu", "/f/kzOrbaRIDGE-X_Update-A.kzu", -1},
        {"/f/kzOrbaRIDGE-X_Update-a.kzu", "/f/kzOrbaRIDGE-X_Update-A.kzu", 0},
        {"/f/x_Update-1.2.kzu", "/f/x_Update-1.3.kzu", 1},
    };
    for (const auto& c : cases) {
        const int order = compareArchiveFileNames(c.a, c.b);
        // Just the sign of the result is compared, since a comparison may return any negative or
        // positive number.
        EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.order) << c.a << " " << c.b;
    }
    // The version is the text between the dash after "_Update" and the extension. A name without
    // such a part gives an empty text, and so does one without any extension.
    EXPECT_EQ(archiveVersionText("/f/kzOrbaRIDGE-X_Update-2.9.kzu"), "2.9");
    EXPECT_EQ(archiveVersionText("/f/kzOrbaRIDGE-X_Update.kzu"), "");
    EXPECT_EQ(archiveVersionText("/f/name"), "");
}

TEST_F(Lookup, NewestArchiveOfAFolder) {
    const std::string data = root_ + "/order";
    const Environment environment({{"KZKESTO_ZEVERIV_DATA_DIR", data}});
    const std::string folder = data + "/FirmwareUpdates/kzOrbaRIDGE/";
    // The product pattern with the lowest and the highest device version it suits; the range 1.0
    // to 9.0 holds the device used here.
    const std::vector<std::string> key{"kzOrbaRIDGE-X*", "1.0", "9.0"};
    // Gives the fields of one firmware file in the order makeArchive takes them, the key last. The
    // version differs in each archive, so the version read tells which archive was opened.
    auto file = [&](const char* version) {
        std::vector<std::string> f{"fw.bin", "Firmware", "Main", version};
        f.insert(f.end(), key.begin(), key.end());
        return f;
    };
    makeArchive(folder + "kzOrbaRIDGE-X_Update-2.9.kzu", {file("2.9.0.0")});
    makeArchive(folder + "kzOrbaRIDGE-X_Update-2.10.kzu", {file("2.10.0.0")});
    makeArchive(folder + "kzOrbaRIDGE-X_Update.kzu", {file("2.0.0.0")});
    // This name and the next carry higher versions than 2.10. They matter for the second lookup,
    // when the archive without a version is gone: either would come before 2.10 if it were
    // counted.
    makeArchive(folder + ".kzOrbaRIDGE-X_Update-9.9.kzu", {file("9.9.0.0")});  // hidden
    fs::create_directories(folder + "kzOrbaRIDGE-X_Update-9.8.kzu");           // a folder
    ArchiveVersionCache cache;
    VersionNumber version;
    EXPECT_EQ(handler("RX000001")->getLatestArchiveFirmwareVersion(version, cache), 0);
    EXPECT_EQ(version, (VersionNumber{2, 0, 0, 0}));
    // The cache is keyed by the product's name and not by the serial, so devices of one product
    // share an entry.
    EXPECT_EQ(cache.at("kzOrbaRIDGE-X-1200C").archiveName, "kzOrbaRIDGE-X_Update.kzu");
    fs::remove(folder + "kzOrbaRIDGE-X_Update.kzu");
    // An entry made earlier stays in the cache, so it must be emptied before the folder is looked
    // at afresh.
    cache.clear();
    EXPECT_EQ(handler("RX000001")->getLatestArchiveFirmwareVersion(version, cache), 0);
    EXPECT_EQ(version, (VersionNumber{2, 10, 0, 0}));
    EXPECT_EQ(cache.at("kzOrbaRIDGE-X-1200C").archiveName, "kzOrbaRIDGE-X_Update-2.10.kzu");
    EXPECT_EQ(cache.at("kzOrbaRIDGE-X-1200C").onlineInfo.deviceFamily, "kzOrbaRIDGE");
    // Names match as Windows matches them, letter case ignored.
    fs::rename(folder + "kzOrbaRIDGE-X_Update-2.10.kzu", folder + "KZORBARIDGE-X_UPDATE-2.11.KZU");
    cache.clear();
    EXPECT_EQ(handler("RX000001")->getLatestArchiveFirmwareVersion(version, cache), 0);
    EXPECT_EQ(cache.at("kzOrbaRIDGE-X-1200C").archiveName, "KZORBARIDGE-X_UPDATE-2.11.KZU");
}

TEST_F(Lookup, Statuses) {
    const std::string data = root_ + "/statuses";
    const Environment environment({{"KZKESTO_ZEVERIV_DATA_DIR", data}});
    makeArchive(data + "/FirmwareUpdates/kzOrbaRIDGE/kzOrbaRIDGE-X_Update.kzu",
                {{"fw.bin", "Firmware", "Main", "1.1.86.0", "kzOrbaRIDGE-X*", "1.0", "9.0"}});
    makeArchive(data + "/FirmwareUpdates/kzOrbaTARN/kzOrbaTARN3_Update.kzu",
                {{"t3.bin", "Firmware", "Main", "2.1.0.300", "kzOrbaTARN3*", "1.0", "2.0"}});
    const struct {
        const char* serial;
        int status;
        VersionNumber version;  // out, from {9, 9, 9, 9}
    } cases[] = {
        {"RX000001", 0, {1, 1, 86, 0}},  // 1.1.85.0 running
        {"RX000002", 2, {1, 1, 86, 0}},  // the same version; no DeviceVersion: 1.0
        {"T3000001", 2, {2, 1, 0, 300}},
        {"T3NONE01", 3, {9, 9, 9, 9}},  // device version 3.0 outside the range
        {"CEDAR002", 4, {9, 9, 9, 9}},  // no archive of that name
        {"RXT00001", 4, {9, 9, 9, 9}},  // no folder
        {"RS000001", 1, {9, 9, 9, 9}},
        {"RK000000", 4, {9, 9, 9, 9}},  // no archive name, no pattern
    };
    for (const auto& c : cases) {
        // A new cache for each row, so that the size checked below counts what this lookup alone
        // has added.
        ArchiveVersionCache cache;
        VersionNumber archive{9, 9, 9, 9};
        VersionNumber plain{9, 9, 9, 9};
        EXPECT_EQ(handler(c.serial)->getLatestArchiveFirmwareVersion(archive, cache), c.status) << c.serial;
        // The lookup without a cache must agree with the one above in both status and version. A
        // second handler is made for it, so nothing remembered by the first can help.
        EXPECT_EQ(handler(c.serial)->getLatestFirmwareVersion(plain), c.status) << c.serial;
        EXPECT_EQ(archive, c.version) << c.serial;
        EXPECT_EQ(plain, c.version) << c.serial;
        // An entry is made whenever suitable firmware was found, also when it is not newer than
        // the running one.
        EXPECT_EQ(cache.size(), c.status == 0 || c.status == 2 ? 1u : 0u) << c.serial;
    }
    // An archive with one file only: 3.
    fs::create_directories(data + "/one");
    {
        const std::string work = data + "/one-work";
        fs::create_directories(work);
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete on disk before zip reads it.
        std::ofstream(work + "/packageDescription.xml") << "<PackageDescription Version=\"1.0\"/>";
        // The change of folder makes zip store the bare name packageDescription.xml without a
        // path. The test stops here if zip fails, because a missing archive would give status 4
        // and hide the reason.
        ASSERT_EQ(std::system(("cd '" + work + "' && zip -q '" + data +
                               "/one/kzOrbaRIDGE-X_Update.kzu' packageDescription.xml")
                                  .c_str()),
                  0);
    }
    auto one = handler("RX000001");
    one->setFirmwarePath(data + "/one");
    VersionNumber version;
    ArchiveVersionCache cache;
    EXPECT_EQ(one->getLatestArchiveFirmwareVersion(version, cache), 3);
    // Two devices of one product in one refresh: the first device's entry stays, the second's archive name
    // is written into it.
    makeArchive(data + "/second/kzOrbaRIDGE-X_Update-1.2.kzu",
                {{"other.bin", "Firmware", "Main", "1.2.0.0", "kzOrbaRIDGE-X*", "1.0", "9.0"}});
    auto first = handler("RX000001");
    auto second = handler("RX000002");
    second->setFirmwarePath(data + "/second");
    EXPECT_EQ(first->getLatestArchiveFirmwareVersion(version, cache), 0);
    EXPECT_EQ(second->getLatestArchiveFirmwareVersion(version, cache), 0);
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.at("kzOrbaRIDGE-X-1200C").name, "fw.bin");
    EXPECT_EQ(cache.at("kzOrbaRIDGE-X-1200C").archiveName, "kzOrbaRIDGE-X_Update-1.2.kzu");
}

TEST_F(Lookup, PCIeCameraFromItsDriver) {
    const struct {
        const char* serial;
        int status;
        VersionNumber version;
    } cases[] = {
        {"QUILL002", 2, {1, 4, 0, 2}},
        {"QUILL003", 0, {1, 4, 0, 2}},
        {"QUILL004", 1, {9, 9, 9, 9}},
    };
    for (const auto& c : cases) {
        DeviceHandlerOrbaQUILL quill(device(c.serial));
        VersionNumber version{9, 9, 9, 9};
        EXPECT_EQ(quill.getLatestFirmwareVersion(version), c.status) << c.serial;
        EXPECT_EQ(version, c.version) << c.serial;
        EXPECT_FALSE(quill.isLocalPackageUpdateSupported());
    }
}

// Builds an entry as if read from a package description, so that the choice can be tested without
// an archive. Each key is a product pattern with its lowest and highest device version. The row
// with expression keys passes format 1.0.1 in place of the default 1.0.
FirmwareFileEntry entry(const char* name, const char* type, const char* description, VersionNumber version,
                        std::vector<std::tuple<const char*, VersionNumber, VersionNumber>> keys,
                        VersionNumber format = {1, 0, -1, 0}) {
    FirmwareFileEntry e;
    e.name = name;
    e.type = type;
    e.description = description;
    e.version = version;
    e.archiveFormatVersion = format;
    for (const auto& [key, low, high] : keys)
        e.suitableProducts[key] = SuitableProductKey{key, low, high};
    return e;
}

TEST_F(Lookup, SelectFirmwareFile) {
    const VersionNumber v10{1, 0, -1, 0};
    const VersionNumber any0{0, 0, 0, 0};
    const VersionNumber any9{9, 0, 0, 0};
    const struct {
        const char* what;
        const char* serial;  // RX000002: no DeviceVersion, running 1.1.86.0; RX000001: 1.2, running 1.1.85.0
        std::vector<FirmwareFileEntry> entries;
        int status;
        // The position in the whole list that was passed in, with entries of other types counted:
        // the Text entry at 0 makes the firmware after it number 1.
        size_t index;
        VersionNumber version;
    } cases[] = {
        {"no DeviceVersion inside 1.0-1.0",
         "RX000002",
         {entry("a", "Firmware", "d", {2, 0, 0, 0}, {{"kzOrbaRIDGE-X*", v10, v10}})},
         0,
         0,
         {2, 0, 0, 0}},
        {"no DeviceVersion outside 1.0.0.0-2.0.0.0",
         "RX000002",
         {entry("a", "Firmware", "d", {2, 0, 0, 0}, {{"kzOrbaRIDGE-X*", {1, 0, 0, 0}, {2, 0, 0, 0}}})},
         3,
         99,
         {7, 7, 7, 7}},
        {"firmware in lower case",
         "RX000001",
         {entry("a", "firmware", "d", {2, 0, 0, 0}, {{"kzOrbaRIDGE-X*", any0, any9}})},
         3,
         99,
         {7, 7, 7, 7}},
        {"2.10 before 2.1",
         "RX000001",
         {entry("a", "Firmware", "d", {2, 1, -1, 0}, {{"kzOrbaRIDGE*", any0, any9}}),
          entry("b", "Firmware", "d", {2, 10, -1, 0}, {{"kzOrbaRIDGE*", any0, any9}})},
         0,
         1,
         {2, 10, -1, 0}},
        {"equal to the running one",
         "RX000001",
         {entry("a", "Firmware", "d", {1, 1, 85, 0}, {{"kzOrbaRIDGE*", any0, any9}})},
         2,
         0,
         {1, 1, 85, 0}},
        {"older than the running one",
         "RX000001",
         {entry("x", "Text", "d", {9, 0, 0, 0}, {{"kzOrbaRIDGE*", any0, any9}}),
          entry("a", "Firmware", "d", {1, 1, 84, 0}, {{"kzOrbaRIDGE*", any0, any9}})},
         2,
         1,
         {1, 1, 84, 0}},
        {"another product's key",
         "RX000001",
         {entry("a", "Firmware", "d", {2, 0, 0, 0}, {{"kzOrbaTARN3*", any0, any9}})},
         3,
         99,
         {7, 7, 7, 7}},
        // Names, keys and descriptions that hold the display text's marks still give the right file.
        {"expression keys and a description with a version",
         "RX000001",
         {entry("old(1).bin", "Firmware", "release version: 9", {1, 0, 0, 0},
                {{"kzOrbaRIDGE-(X|Y)", any0, any9}}, {1, 0, 1, 0}),
          entry("new(2).bin", "Firmware", "release version: 1", {3, 0, 0, 0},
                {{"kzOrbaRIDGE-(X|Y)", any0, any9}}, {1, 0, 1, 0})},
         0,
         1,
         {3, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // The 99 and the sevens fit no row's result, so they show that a lookup with status 3
        // leaves both outputs alone.
        size_t index = 99;
        VersionNumber version{7, 7, 7, 7};
        EXPECT_EQ(handler(c.serial)->selectFirmwareFile(version, c.entries, index), c.status) << c.what;
        EXPECT_EQ(index, c.index) << c.what;
        EXPECT_EQ(version, c.version) << c.what;
    }
}

TEST_F(Lookup, ChoiceList) {
    const VersionNumber any0{0, 0, 0, 0};
    const VersionNumber any9{9, 0, 0, 0};
    const std::vector<FirmwareFileEntry> entries{
        entry("fw-2.4.bin", "Firmware", "Main", {2, 4, 0, 0}, {{"kzOrbaRIDGE-X*", any0, any9}}),
        entry("desc.xml", "GenICam", "Description", {1, 0, 0, 0},
              {{"kzOrbaRIDGE-X*", {1, 2, 3, 4}, {5, 6, 7, 8}}}),
        entry("fw-2.30.bin", "Firmware", "Main", {2, 30, 0, 0}, {{"kzOrbaRIDGE*", any0, any9}}),
        entry("y.bin", "Firmware", "For Y", {3, 0, 0, 0},
              {{"kzOrbaRIDGE-X*", {5, 0, 0, 0}, {6, 0, 0, 0}}, {"kzOrbaTARN*", any0, any9}}),
        entry("bare.bin", "Firmware", "No keys", {1, 0, 0, 0}, {}),
    };
    const auto h = handler("RX000001");
    std::vector<FirmwareChoice> candidates;
    std::vector<wxString> detected;
    h->buildFirmwareChoiceList("", "kzOrbaRIDGE-X-1200C", entries, {1, 2, -1, 0}, candidates, detected);
    ASSERT_EQ(candidates.size(), 2u);
    // The newest comes first, whatever the order of the entries: 2.30 before 2.4, as the parts are
    // compared as numbers. The entry index still leads back to the place in the list, 2.
    EXPECT_EQ(candidates[0].text, "kzOrbaRIDGE*(fw-2.30.bin, Main file version: 2.30.0.0)");
    EXPECT_EQ(candidates[0].entryIndex, 2u);
    EXPECT_EQ(candidates[1].text, "kzOrbaRIDGE-X*(fw-2.4.bin, Main file version: 2.4.0.0)");
    EXPECT_EQ(candidates[1].key->name, "kzOrbaRIDGE-X*");
    ASSERT_EQ(detected.size(), 3u);
    EXPECT_EQ(detected[0],
              "desc.xml(Description, file version: 1.0.0.0), suitable products:\n"
              "   kzOrbaRIDGE-X*(kzOrbaRIDGE-X*, rev. 1.2.4 - 5.6.8)\n");
    // An entry that was passed over is listed with all its keys, also the one whose pattern fits
    // the product.
    EXPECT_EQ(detected[1],
              "y.bin(For Y, file version: 3.0.0.0), suitable products:\n"
              "   kzOrbaRIDGE-X*(kzOrbaRIDGE-X*, rev. 5.0.0 - 6.0.0)\n"
              "  kzOrbaTARN*(kzOrbaTARN*, rev. 0.0.0 - 9.0.0)\n");
    EXPECT_EQ(detected[2], "bare.bin(No keys, file version: 1.0.0.0), suitable products:\n ");
    // The text order agrees for these texts.
    EXPECT_EQ(compareChoiceLinesByVersion(candidates[0].text, candidates[1].text), -1);
    EXPECT_EQ(compareChoiceLinesByVersion(candidates[1].text, candidates[0].text), 1);
    EXPECT_EQ(compareChoiceLinesByVersion(candidates[0].text, candidates[0].text), 0);
    // A line without a version sorts after a line with one.
    EXPECT_EQ(compareChoiceLinesByVersion("no version", candidates[0].text), 1);
}

TEST(FirmwareChoice, Texts) {
    // The version is what follows "file version: " up to the closing bracket, or up to the end of
    // the text if there is none.
    EXPECT_EQ(versionTextOfChoice("a(b, file version: 1.2.3.4)"), "1.2.3.4");
    EXPECT_EQ(versionTextOfChoice("a(b, file version: 1.2"), "1.2");
    EXPECT_EQ(versionTextOfChoice("a(b)"), "");
    const struct {
        const char* name;
        bool found;
        // Three numbers after the mark are required and a fourth is ignored, so 10_20_30_40 gives
        // 10.20.30. When reading stops early the numbers read so far stay and the rest are -1, as
        // in {1, 4, -1, 0}.
        VersionNumber version;
    } gige[] = {
        {"kzOrbaRIDGE_GigE_1_4_12", true, {1, 4, 12, 0}}, {"x_GigE_1_4", false, {1, 4, -1, 0}},
        {"x_GigE_1_x_2", false, {1, -1, -1, 0}},          {"x_GigE_10_20_30_40", true, {10, 20, 30, 0}},
        {"x_GigE_1__2", false, {1, -1, -1, 0}},           {"no mark", false, {-1, -1, -1, 0}},
    };
    for (const auto& g : gige) {
        VersionNumber version;
        EXPECT_EQ(gigeVersionFromName(g.name, version), g.found) << g.name;
        EXPECT_EQ(version, g.version) << g.name;
    }
    // Both limits belong to the range. The second check has the same value against 1.0.0, where
    // the missing third part, -1, is below 0 and so outside.
    EXPECT_TRUE(VersionNumber::isInRange({1, 0, -1, 0}, {1, 0, -1, 0}, {1, 0, -1, 0}));
    EXPECT_FALSE(VersionNumber::isInRange({1, 0, -1, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}));
}

// A key that differs from another just by its closing star is no better than it: the first is
// taken and the choice is reported as ambiguous. The more exact name wins without doubt over
// kzOrbaRIDGE*. A lone "*" is ambiguous even without a rival.
TEST(FirmwareChoice, BestMatching) {
    const auto keysOf = [](std::vector<const char*> names) {
        std::vector<SuitableProductKey> keys;
        for (const char* name : names)
            keys.push_back({name, {}, {}});
        return keys;
    };
    const struct {
        std::vector<const char*> keys;
        size_t chosen;
        bool ambiguous;
    } cases[] = {
        {{"kzOrbaRIDGE-X*", "kzOrbaRIDGE-X"}, 0, true},
        {{"kzOrbaRIDGE*", "kzOrbaRIDGE-X"}, 1, false},
        {{"*"}, 0, true},
        {{"kzOrbaRIDGE-(X|Y)", "kzOrbaRIDGE?X"}, 0, false},
    };
    for (const auto& c : cases) {
        // The choices hold pointers to these keys, so the vector must outlive them and must not
        // change in size while they are in use.
        const std::vector<SuitableProductKey> keys = keysOf(c.keys);
        std::vector<FirmwareChoice> choices;
        for (size_t i = 0; i < keys.size(); ++i)
            choices.push_back({keys[i].name + "(file, x file version: 1)", i, &keys[i]});
        // Starts as the opposite of what is expected, so the function has to write the flag in
        // both cases to pass.
        bool ambiguous = !c.ambiguous;
        EXPECT_EQ(bestMatchingChoice(choices, ambiguous).entryIndex, c.chosen) << c.keys[0];
        EXPECT_EQ(ambiguous, c.ambiguous) << c.keys[0];
    }
}

}  // namespace
