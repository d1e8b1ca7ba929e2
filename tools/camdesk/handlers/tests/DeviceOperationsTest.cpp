// What the Orba handlers do to a device around an installation, with the main frame's log in a real window:
// the boot-programmer step, the reboot wait on the replaced clock, the reset announcement, the fall-back
// tests, the start-up user set, the custom description and the user-set backup file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <wx/msgdlg.h>

#include "HandlerFrameTest.h"
#include "tools/camdesk/handlers/DeviceHandlerOrbaDevice.h"
#include "tools/camdesk/handlers/DeviceHandlerOrbaQUILL.h"
#include "tools/common/Exceptions.h"
#include "tools/common/GenICamFeatures.h"

namespace {

using namespace kzKESTO::acquire;
using handlers_test::FakeClock;
using handlers_test::simLines;
using Lines = std::vector<std::string>;

constexpr const char* kProduct = "kzOrbaRIDGE-X-1200C";

class DeviceOperations : public handlers_test::HandlerFrameTest {
protected:
    static void SetUpTestSuite() { handlers_test::useScenario("DeviceOperations.xml"); }
    std::unique_ptr<DeviceHandlerOrbaDevice> orba(const char* serial, bool withFrame = true) {
        std::unique_ptr<DeviceHandler> made = handlerOf(serial);
        auto* handler = dynamic_cast<DeviceHandlerOrbaDevice*>(made.get());
        EXPECT_NE(handler, nullptr) << serial;
        if (!handler)
            return nullptr;
        made.release();
        handler->frame = withFrame ? frame_ : nullptr;
        handler->showProgressDialogs = false;
        return std::unique_ptr<DeviceHandlerOrbaDevice>(handler);
    }
    // The log since the mark.
    wxString logSince(size_t mark) const { return log().Mid(mark); }
};

TEST_F(DeviceOperations, TheBootProgrammerStep) {
    const FakeClock clock;
    setDialogScript({{wxID_NO, guitest::screenshotPath("boot-programmer-question")}});
    const struct {
        const char* serial;
        bool unattended;
        int status;
        const char* logged;  // the log's whole addition
        size_t dialogs;      // shown so far
        int64_t sleeps;      // of the reboot wait
    } cases[] = {
        // Declined: the road ends, the device is not touched.
        {"BOOT0001", false, 2, "Boot programmer update canceled for device BOOT0001(kzOrbaRIDGE-X-1200C).\n",
         1, 0},
        // No method: no question, no wait.
        {"RIDGE001", false, 0, "", 1, 0},
        // Unattended: updated without asking and waited for until the second rescan.
        {"BOOT0001", true, 0, "Rebooting device 'BOOT0001' took 6000 ms.\n", 1, 2},
        {"BOOT0002", true, 5, nullptr, 1, 0},
        // Never back: the whole wait, nothing logged.
        {"GONE0001", true, 0, "", 1, 60},
    };
    for (const auto& c : cases) {
        const size_t mark = log().size();
        const int64_t sleeps = FakeClock::sleepCount();
        EXPECT_EQ(orba(c.serial)->updateBootProgrammer(c.unattended), c.status) << c.serial;
        const wxString added = logSince(mark);
        if (c.logged)
            EXPECT_EQ(added, c.logged) << c.serial;
        else
            EXPECT_EQ(added,
                      wxString::Format("Boot programmer update for device %s(%s) failed with the following "
                                       "error: -2127(%s).\n",
                                       c.serial, kProduct, devhubErrorCodeText(-2127)));
        EXPECT_EQ(shownDialogs().size(), c.dialogs) << c.serial;
        EXPECT_EQ(FakeClock::sleepCount() - sleeps, c.sleeps) << c.serial;
    }
    const ShownDialog& question = shownDialogs().front();
    EXPECT_EQ(question.caption, "Outdated Boot Programmer Detected");
    EXPECT_EQ(question.style, 2058);
    EXPECT_TRUE(
        question.message.StartsWith("An outdated boot programmer has been detected running on device "
                                    "BOOT0001(kzOrbaRIDGE-X-1200C). In order to guarantee"));
    EXPECT_TRUE(question.message.EndsWith("will end the whole firmware update procedure.\n\nProceed?"));
    EXPECT_EQ(simLines("BOOT0001", "reboots").size(), 1u);
    EXPECT_EQ(simLines("BOOT0002", "reboots").size(), 0u);
    EXPECT_EQ(device("BOOT0001")->state.read(), dsPresent);
    EXPECT_EQ(device("GONE0001")->state.read(), dsAbsent);
}

TEST_F(DeviceOperations, TheRebootWaitLogsOnlyWithAFrame) {
    const FakeClock clock;
    const size_t mark = log().size();
    orba("TARN3OK1", false)->waitForReboot("TARN3OK1");
    EXPECT_EQ(logSince(mark), "");
    orba("TARN3OK1")->waitForReboot("the camera");
    EXPECT_EQ(logSince(mark), "Rebooting device 'the camera' took 3000 ms.\n");
}

TEST_F(DeviceOperations, TheResetAnnouncement) {
    const FakeClock clock;
    const struct {
        const char* serial;
        const char* message;  // the unattended answer's line before the reboot wait's; null: none
        size_t reboots;
    } cases[] = {
        {"TARN3OK1",
         "Update Result: Update successful. Please disconnect and reconnect device dev now to activate the "
         "new "
         "firmware.\n",
         0},
        {"RESET002", nullptr, 0},
        {"RESET001", "", 1},
    };
    for (const auto& c : cases) {
        const size_t mark = log().size();
        const auto handler = orba(c.serial);
        handler->announceUpdateAndReset(true, "dev");
        const wxString message =
            c.message ? wxString(c.message)
                      : wxString::Format(
                            "Update Result: Update successful but resetting device failed. Please "
                            "disconnect and reconnect device dev now to activate the new firmware. "
                            "Error reported from driver: -2124(%s).\n",
                            devhubErrorCodeText(-2124));
        EXPECT_EQ(logSince(mark), message + "Rebooting device 'dev' took 3000 ms.\n") << c.serial;
        EXPECT_EQ(simLines(c.serial, "reboots").size(), c.reboots) << c.serial;
        EXPECT_FALSE(device(c.serial)->isOpen()) << c.serial;
    }
    // Interactive: the box of a device without a reset.
    setDialogScript({{wxID_OK, guitest::screenshotPath("update-result")}});
    orba("TARN3OK1")->announceUpdateAndReset(false, "dev");
    ASSERT_EQ(shownDialogs().size(), 1u);
    EXPECT_EQ(shownDialogs()[0].caption, "Update Result");
    EXPECT_EQ(shownDialogs()[0].style, wxOK | wxICON_INFORMATION);
}

TEST_F(DeviceOperations, FallBackFirmware) {
    const struct {
        const char* serial;
        bool regular;
    } cases[] = {
        {"BOOT0002", true},   // the maker's source reads "ProgramSection"
        {"SRCSTD01", false},  // only the standard name, reading "FallbackSection"
        {"SRCNONE1", true},   // no source feature
        {"RIDGE001", true},   // switched to the GenICam layout first
        {"TARN3OK1", true},   // 2.1.0.300
        {"TARN3FB1", false},  // 0.9.1.0
    };
    for (const auto& c : cases) {
        Device* d = device(c.serial);
        EXPECT_EQ(orba(c.serial)->checkFallbackFirmware(), c.regular) << c.serial;
        EXPECT_FALSE(d->isOpen()) << c.serial;
    }
    EXPECT_EQ(device("RIDGE001")->interfaceLayout.read(), dilGenICam);
    // One that was open stays open; a device layer failure leaves what was found so far.
    Device* open = device("BOOT0002");
    open->open();
    EXPECT_TRUE(orba("BOOT0002")->checkFallbackFirmware());
    EXPECT_TRUE(open->isOpen());
    open->close();
    // No description choice in the entry: the reopening raises before the source is read.
    EXPECT_TRUE(orba("NODESC01")->checkFallbackFirmware());
    // A TARN3 whose firmware version cannot be read counts as running its regular firmware.
    const std::unique_ptr<DeviceHandlerOrbaDevice> fallBack = orba("TARN3FB1");
    devhubTestFailCall("devhubReadStrings", 1, -2021, "Sim");
    EXPECT_TRUE(fallBack->checkFallbackFirmware());
    devhubTestFailCall(nullptr, 0, 0, nullptr);
    EXPECT_FALSE(fallBack->checkFallbackFirmware());
}

TEST_F(DeviceOperations, TheStartUpUserSet) {
    const struct {
        const char* serial;
        const char* value;
        const char* previous;
        const char* after;  // the start-up set read back; null: the device has none
    } cases[] = {
        {"SETS0001", "UserSet1", "Default", "UserSet1"},
        {"SETS0001", "Default", "UserSet1", "Default"},
        {"USET0001", "UserSet1", "Default", "UserSet1"},  // only "UserSetDefaultSelector"
        {"USET0002", "UserSet1", "Default", nullptr},     // neither
    };
    for (const auto& c : cases) {
        const size_t mark = log().size();
        EXPECT_EQ(orba(c.serial)->selectDefaultUserSet(c.value), c.previous) << c.serial;
        EXPECT_EQ(logSince(mark), "") << c.serial;
        Device* d = device(c.serial);
        EXPECT_FALSE(d->isOpen()) << c.serial;
        const GenICam::UserSetFeatures sets(d, "Base");
        EXPECT_EQ(sets.userSetDefault.isValid(), c.after != nullptr) << c.serial;
        if (c.after) {
            EXPECT_EQ(sets.userSetDefault.readS(), c.after) << c.serial;
        }
        d->close();
    }
    // A write the device refuses: logged, the set read before is answered and stays.
    const size_t mark = log().size();
    EXPECT_EQ(orba("USET0003")->selectDefaultUserSet("UserSet1"), "Default");
    const wxString logged = logSince(mark);
    EXPECT_TRUE(logged.StartsWith("Failed to set 'UserSetDefault' to 'UserSet1'! Error: -20")) << logged;
    EXPECT_FALSE(device("USET0003")->isOpen());
    const GenICam::UserSetFeatures sets(device("USET0003"), "Base");
    EXPECT_EQ(sets.userSetDefault.readS(), "Default");
}

TEST_F(DeviceOperations, TheCustomDescription) {
    const auto handler = orba("BOOT0001");
    Device* d = device("BOOT0001");
    const ComponentLocator entry(d->hDev());
    const EnumPropertyI<int> use(entry.findComponent("DescriptionToUse"));
    const PropertyS file(entry.findComponent("CustomDescriptionFileName"));
    handler->applyCustomGenICamFile("/data/custom.xml");
    EXPECT_EQ(use.readS(), "CustomFile");
    EXPECT_EQ(file.readS(), "/data/custom.xml");
    // The device's own description again; the file name stays as it was.
    handler->applyCustomGenICamFile("");
    EXPECT_EQ(use.readS(), "XMLLocation0");
    EXPECT_EQ(file.readS(), "/data/custom.xml");
    // The reopening applies the handler's choice.
    handler->customGenICamFile = "/data/other.xml";
    handler->reopenWithGenICamLayout();
    EXPECT_TRUE(d->isOpen());
    EXPECT_EQ(use.readS(), "CustomFile");
    EXPECT_EQ(file.readS(), "/data/other.xml");
    d->close();
    EXPECT_THROW(orba("NODESC01")->applyCustomGenICamFile("x.xml"), KestoZeverivException);
}

TEST_F(DeviceOperations, TheUserSetBackupFile) {
    const char* build = std::getenv("KZ_TEST_BUILD_DIR");
    const std::string temp = std::string(build ? build : "/tmp") + "/backup-temp";
    std::filesystem::create_directories(temp);
    const char* oldTemp = std::getenv("TEMP");
    const std::string savedTemp = oldTemp ? oldTemp : "";
    const char* oldTmpdir = std::getenv("TMPDIR");
    const std::string savedTmpdir = oldTmpdir ? oldTmpdir : "";

    setenv("TEMP", temp.c_str(), 1);
    std::string folder;
    {
        const auto handler = orba("SETS0001");
        EXPECT_EQ(handler->tempFolder, temp + "/");
        const std::string path = handler->userSetBackupFileName().utf8_string();
        folder = std::filesystem::path(path).parent_path();
        EXPECT_EQ(std::filesystem::path(folder).parent_path(), temp);
        EXPECT_EQ(std::filesystem::path(path).filename(), "SETS0001.xml");
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // The same folder for the handler's life.
        EXPECT_EQ(handler->userSetBackupFileName().utf8_string(), path);
    }
    EXPECT_FALSE(std::filesystem::exists(folder)) << "an empty folder goes with its handler";
    {
        const auto handler = orba("SETS0001");
        const std::string path = handler->userSetBackupFileName().utf8_string();
        std::ofstream(path) << "kept";
        folder = std::filesystem::path(path).parent_path();
    }
    EXPECT_TRUE(std::filesystem::exists(folder)) << "a kept backup keeps its folder";
    std::filesystem::remove_all(folder);

    // Neither set: "/tmp".
    unsetenv("TEMP");
    unsetenv("TMPDIR");
    {
        const auto handler = orba("SETS0001");
        EXPECT_EQ(handler->tempFolder, "/tmp/");
        EXPECT_TRUE(handler->userSetBackupFileName().StartsWith("/tmp/camdesk-usersets-"));
    }
    if (!savedTemp.empty())
        setenv("TEMP", savedTemp.c_str(), 1);
    if (!savedTmpdir.empty())
        setenv("TMPDIR", savedTmpdir.c_str(), 1);

    // Serials from the device stay a plain name in the private folder.
    const struct {
        const char* serial;
        const char* name;
    } names[] = {
        {"../../x", ".._.._x.xml"}, {"a\nb", "a_b.xml"}, {"c:\\d|e\x7f", "c__d_e_.xml"}, {"", ".xml"}};
    for (const auto& n : names)
        EXPECT_EQ(backupFileNameOf(wxString::FromUTF8(n.serial)), n.name) << n.serial;
}

}  // namespace

namespace {

// The PCIe camera's update method: only on a PCI interface of its "InterfaceID" that lists its serial and
// offers it; the consumer's own module, whose device selector refuses writes, is passed over.
TEST_F(DeviceOperations, ThePCIeCamerasUpdateMethod) {
    const struct {
        const char* serial;
        bool found;
    } cases[] = {{"QUILL001", true}, {"QUILL002", false}, {"QUILL003", false}, {"QUILL004", false}};
    for (const auto& c : cases) {
        const std::unique_ptr<DeviceHandler> made = handlerOf(c.serial);
        auto& quill = dynamic_cast<DeviceHandlerOrbaQUILL&>(*made);
        EXPECT_EQ(quill.updateMethodFound, c.found) << c.serial;
        EXPECT_EQ(quill.updateMethod != nullptr, c.found) << c.serial;
        EXPECT_EQ(quill.isLocalPackageUpdateSupported(), c.found) << c.serial;
        if (c.found) {
            ASSERT_NE(quill.updateMethod, nullptr);
            EXPECT_EQ(quill.updateMethod->name(), "kzDeviceUpdateFirmware@i");
            // Every handler made for it (the frame's device list makes them too) searched 0 to 3 and left the
            // selector on the camera's entry.
            const Lines selects = simLines("consumer", "select");
            ASSERT_FALSE(selects.empty());
            EXPECT_EQ(selects.size() % 4, 0u);
            for (size_t i = 0; i < selects.size(); ++i)
                EXPECT_EQ(selects[i], "GenTL/Producers/Producer0/Interfaces/Interface1/DeviceSelector " +
                                          std::to_string(i % 4));
            EXPECT_EQ(quill.updateMethod->call(), 0);
        }
    }
}

}  // namespace
