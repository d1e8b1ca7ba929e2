// The handlers over the families' simulated devices, with the main frame in a real window: which class
// each family gets, the answers that enable the frame's menu entries, the base ID dialog and messages.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <typeinfo>

#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "HandlerFrameTest.h"
#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/camdesk/MyApp.h"
#include "tools/camdesk/handlers/DeviceHandler3rdParty.h"
#include "tools/camdesk/handlers/DeviceHandlerBASALT.h"
#include "tools/camdesk/handlers/DeviceHandlerOrbaDevice.h"
#include "tools/camdesk/handlers/DeviceHandlerOrbaQUILL.h"
#include "tools/camdesk/handlers/DeviceHandlerOrbaTARN.h"
#include "tools/camdesk/handlers/SystemSettingsGenTL.h"
#include "tools/common/Exceptions.h"
#include "tools/common/MessageDialogs.h"

namespace {

using kzKESTO::acquire::Device;

// Builds handlers for simulated devices and checks their class, their answers, the dialogs they
// show and the lines they log. A serial leads to a device, its family name to a factory and that
// to the handler, which starts without a frame; a test sets the handler's frame when it expects
// output there. Dialog answers have to be scripted before the call that shows the dialog, and the
// dialogs shown are read back afterwards. The frame and its log are new for each test, while the
// scenario is chosen once for the suite.
class Handlers : public handlers_test::HandlerFrameTest {
protected:
    // Runs before the first test's SetUp, so the scenario is in place when a frame and its device
    // manager are made.
    static void SetUpTestSuite() { handlers_test::useScenario("Handlers.xml"); }
};

// The menu entries each family's handler enables: Set ID, latest local package (an Orba archive device with
// an archive name: all but the CEDAR, whose kind is "other" without a RIDGE-X address), online package,
// specific package, verification, permanent DMA buffer.
TEST_F(Handlers, ClassAndMenuAnswersPerFamily) {
    // The answers depend on the device as well as on the class: RIDGE001 and CEDAR001 both get
    // DeviceHandlerOrbaRIDGE, but the CEDAR has neither a local package nor verification.
    const struct {
        const char* serial;
        // A reference, because std::type_info cannot be copied.
        const std::type_info& type;
        bool setID, local, online, packageFile, verify, dma;
    } cases[] = {
        {"GEV00100", typeid(DeviceHandler3rdParty), 0, 0, 0, 0, 0, 0},
        {"U3V00100", typeid(DeviceHandler3rdParty), 0, 0, 0, 0, 0, 0},
        {"RIDGE001", typeid(DeviceHandlerOrbaRIDGE), 1, 1, 1, 1, 1, 0},
        {"CEDAR001", typeid(DeviceHandlerOrbaRIDGE), 1, 0, 1, 1, 0, 0},
        {"TARN0100", typeid(DeviceHandlerOrbaTARN), 1, 1, 0, 0, 0, 0},
        {"TARN3001", typeid(DeviceHandlerOrbaTARN3), 1, 1, 1, 1, 1, 0},
        {"QUILL001", typeid(DeviceHandlerOrbaQUILL), 1, 0, 0, 0, 0, 0},
        {"BASALT10", typeid(DeviceHandlerBASALT), 0, 1, 0, 0, 0, 1},
        {"ZNQRX001", typeid(DeviceHandlerOrbaRIDGE), 1, 1, 1, 1, 1, 0},
        {"ZNQMAC01", typeid(DeviceHandlerOrbaRIDGE), 1, 1, 1, 1, 1, 0},
        {"ZNQT3001", typeid(DeviceHandlerOrbaTARN3), 1, 1, 1, 1, 1, 0},
        {"RESCUE01", typeid(DeviceHandlerOrbaRIDGE), 1, 1, 1, 1, 1, 0},
        {"BACKUP01", typeid(DeviceHandlerOrbaTARN3), 1, 1, 1, 1, 1, 0},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<DeviceHandler> handler = handlerOf(c.serial);
        ASSERT_NE(handler, nullptr) << c.serial;
        // Through a reference to a polymorphic class typeid gives the class of the object itself,
        // so a handler of a derived class would not pass for its base. Binding the reference first
        // keeps the pointer access out of the typeid expression.
        const DeviceHandler& made = *handler;
        EXPECT_EQ(typeid(made), c.type) << c.serial;
        EXPECT_EQ(handler->setIdSupported, c.setID) << c.serial;
        EXPECT_EQ(handler->isLocalPackageUpdateSupported(), c.local) << c.serial;
        EXPECT_EQ(handler->isOnlineUpdateSupported(), c.online) << c.serial;
        EXPECT_EQ(handler->isPackageFileUpdateSupported(), c.packageFile) << c.serial;
        EXPECT_EQ(handler->isFirmwareVerificationSupported(), c.verify) << c.serial;
        // The call has to accept null, and just its return value is compared: 1 for BASALT10, 0
        // for the other rows.
        EXPECT_EQ(handler->getPermanentDMABufferSize(nullptr), c.dma) << c.serial;
        EXPECT_TRUE(handler->showProgressDialogs) << c.serial;
        // A new handler has no frame, so a caller that wants log lines must set it before using
        // the handler.
        EXPECT_EQ(handler->frame, nullptr) << c.serial;
    }
    // A family not in the table, and the "ZNQ CA" device that passes no test: no handler.
    EXPECT_EQ(handlerOf("PINE0001"), nullptr);
    EXPECT_EQ(handlerOf("ZNQNONE1"), nullptr);
    // Exact names: "kzOrbaTARN" and "kzOrbaTARN3" are different keys, case counts.
    const std::unique_ptr<DeviceHandler> tarn =
        createDeviceHandler(frame_->handlerFactories, "kzOrbaTARN", device("TARN3001"));
    // The name passed in picks the class, not the device's own family: TARN3001 gets
    // DeviceHandlerOrbaTARN here, while its family name gave DeviceHandlerOrbaTARN3 in the table
    // above.
    const DeviceHandler& made = *tarn;
    EXPECT_EQ(typeid(made), typeid(DeviceHandlerOrbaTARN));
    EXPECT_EQ(createDeviceHandler(frame_->handlerFactories, "kzorbatarn3", device("TARN3001")), nullptr);
}

// The two devices at firmware major 0 that the device list marks: the CA-GT1 in rescue mode and the
// TARN3 on its backup firmware.
TEST_F(Handlers, MajorZeroDevices) {
    Device* rescue = device("RESCUE01");
    Device* backup = device("BACKUP01");
    // Major 0 alone does not tell the two devices apart, since both have it; the recognition
    // functions below do.
    EXPECT_EQ(parseVersionNumber(wxString::FromUTF8(rescue->firmwareVersion.readS())).major, 0);
    EXPECT_EQ(parseVersionNumber(wxString::FromUTF8(backup->firmwareVersion.readS())).major, 0);
    EXPECT_TRUE(isZNQCAGT1Device(rescue));
    EXPECT_FALSE(isZNQCAGT1Device(backup));
    EXPECT_TRUE(isOrbaTARN3Device(backup));
    // Firmware at major 0 must not keep a device from getting its handler, as the handler is what
    // offers the update.
    EXPECT_NE(handlerOf("RESCUE01"), nullptr);
    EXPECT_NE(handlerOf("BACKUP01"), nullptr);
}

TEST_F(Handlers, BaseAnswers) {
    const std::unique_ptr<DeviceHandler> gige = handlerOf("GEV00100");
    const std::unique_ptr<DeviceHandler> tarn = handlerOf("TARN0100");
    const std::unique_ptr<DeviceHandler> tarn3 = handlerOf("TARN3001");
    const VersionNumber v{4, 1, 2, 3};
    EXPECT_EQ(gige->formatFirmwareVersion(v), "4.1.2.3");
    EXPECT_EQ(tarn3->formatFirmwareVersion(v), "4.1.2.3");
    EXPECT_EQ(tarn->formatFirmwareVersion(v), "4");
    // A default VersionNumber holds -1, -1, -1 and 0, and the formatting prints these values as
    // they are.
    EXPECT_EQ(gige->formatFirmwareVersion(VersionNumber()), "-1.-1.-1.0");
    EXPECT_EQ(gige->getFirmwareUpdateHint(), "");
    EXPECT_EQ(tarn->getFirmwareUpdateHint(),
              "Firmware updates are part of the installed driver library. So updating the driver might also "
              "present a more recent firmware relase here!");
    for (DeviceHandler* handler : {gige.get(), tarn.get()}) {
        VersionNumber version{1, 2, 3, 4};
        wxString folder = "stale";
        size_t index = 9;
        ArchiveVersionCache cache;
        EXPECT_EQ(handler->getFirmwareDownloadFolder(folder), 1);
        EXPECT_TRUE(folder.empty());
        EXPECT_EQ(handler->selectFirmwareFile(version, {}, index), 1);
        EXPECT_EQ(handler->getLatestFirmwareVersion(version), 1);
        EXPECT_EQ(handler->getLatestArchiveFirmwareVersion(version, cache), 1);
        EXPECT_EQ(version, (VersionNumber{1, 2, 3, 4}));
        EXPECT_TRUE(cache.empty());
        EXPECT_EQ(handler->setPermanentDMABufferSize(false), 1);
        EXPECT_EQ(handler->verifyFirmware(false), 1);
    }
    // The two calls below are reached through DeviceHandlerOrbaDevice. On a reference a failed
    // dynamic_cast throws std::bad_cast, so a handler of another kind fails the test instead of
    // giving a null pointer.
    auto& t3 = dynamic_cast<DeviceHandlerOrbaDevice&>(*tarn3);
    // Here 0 means go on, unlike the 1 that the unsupported calls above return.
    EXPECT_EQ(t3.confirmInterfaceChange(true, "TARN3001", {}, "fw.bin", VersionNumber()), 0);
    EXPECT_TRUE(t3.checkFallbackFirmware());
    // No frame: nothing to write to; with the frame, the base update's line in red.
    EXPECT_EQ(gige->updateFirmware(true, true, false), 1);
    EXPECT_FALSE(log().Contains("doesn't implement"));
    gige->frame = frame_;
    EXPECT_EQ(gige->updateFirmware(true, true, false), 1);
    EXPECT_TRUE(log().EndsWith("Device GEV00100 doesn't implement firmware updates\n"));
    wxTextAttr style;
    // The text ends with a newline, so the style is read three positions before the end, inside
    // the last line's words.
    ASSERT_TRUE(frame_->logCtrl->GetStyle(frame_->logCtrl->GetLastPosition() - 3, style));
    EXPECT_EQ(style.GetTextColour(), wxColour(255, 0, 0));
}

// The Orba leaves take no integer ID: they offer the tool of their standard, which Yes starts without
// arguments (recording stand-ins first on "PATH"); nothing is written to the device either way.
TEST_F(Handlers, OrbaLeavesOfferTheirStandardsTool) {
    const char* build = std::getenv("KZ_TEST_BUILD_DIR");
    const std::string tools =
        std::string(build ? build : "/tmp") + "/setid-tools-" + std::to_string(::getpid());
    std::filesystem::create_directories(tools);
    for (const char* tool : {"ipdesk", "Lookglass"}) {
        const std::string path = tools + "/" + tool;
        // The script writes its argument count to a file named after itself plus .ran. The
        // temporary stream closes at the end of this statement, so the script is complete before
        // it is made executable and started.
        std::ofstream(path) << "#!/bin/sh\necho \"$#\" > \"$0.ran\"\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    // Copied into a string, because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (tools + ":" + oldPath).c_str(), 1);
    const struct {
        const char* serial;
        const char* standard;
        const char* tool;
    } cases[] = {{"RIDGE001", "GigE Vision", "ipdesk"},
                 {"TARN3001", "USB3 Vision", "Lookglass"},
                 {"QUILL001", "GenTL", "Lookglass"}};
    for (const auto& c : cases) {
        const std::string ran = tools + "/" + c.tool + ".ran";
        // TARN3001 and QUILL001 share Lookglass, so a marker left by the first would pass for a
        // start by the second.
        std::filesystem::remove(ran);
        // One answer for each of the two setID calls below: No must start nothing, Yes must start
        // the tool.
        setDialogScript(
            {{wxID_NO, ""}, {wxID_YES, guitest::screenshotPath(std::string("set-id-") + c.serial)}});
        const std::unique_ptr<DeviceHandler> handler = handlerOf(c.serial);
        handler->frame = frame_;
        int id = 5;
        // The result is false after No and after Yes alike, since no integer ID was chosen in
        // either case, and id keeps its 5.
        EXPECT_FALSE(handler->setID(id, 0, 250)) << c.serial;
        EXPECT_FALSE(std::filesystem::exists(ran)) << c.serial;
        EXPECT_FALSE(handler->setID(id, 0, 250)) << c.serial;
        EXPECT_EQ(id, 5) << c.serial;
        // Checked with ASSERT because the second entry is read next. The list covers the dialogs
        // since the latest setDialogScript, hence two in each round.
        ASSERT_EQ(shownDialogs().size(), 2u) << c.serial;
        const ShownDialog& shown = shownDialogs()[1];
        EXPECT_EQ(shown.caption, "Set Device ID");
        EXPECT_EQ(shown.style, wxYES_NO | wxNO_DEFAULT | wxICON_INFORMATION);
        EXPECT_EQ(
            shown.message,
            wxString::Format("Device %s does not support setting an integer device ID.\n\nAs this device is "
                             "%s compliant it might however support setting a user defined string by "
                             "modifying the property 'DeviceUserID' that can be used instead.\n\nThis string "
                             "can be assigned using the tool '%s'. Do you want to launch this application "
                             "now?",
                             c.serial, c.standard, c.tool));
        // The started stand-in records its argument count.
        for (int i = 0; i < 200 && !std::filesystem::exists(ran); ++i)
            wxMilliSleep(50);
        // The wait above gives up after 200 rounds of 50 ms, about 10 seconds. If the tool never
        // ran, the read leaves count empty and the comparison fails instead of hanging.
        std::ifstream in(ran);
        std::string count;
        in >> count;
        EXPECT_EQ(count, "0") << c.serial;
        // The simulated device must have seen no setID call, whichever answer was given.
        EXPECT_TRUE(handlers_test::simLines(c.serial, "setID").empty()) << c.serial;
    }
    // A tool found nowhere: the line in the log.
    setenv("PATH", "relative/folder", 1);
    setDialogScript({{wxID_YES, ""}});
    const std::unique_ptr<DeviceHandler> ridge = handlerOf("RIDGE001");
    ridge->frame = frame_;
    int id = 5;
    EXPECT_FALSE(ridge->setID(id, 0, 250));
    // The environment belongs to the whole process, so PATH is put back before later tests can
    // inherit the useless value.
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_TRUE(log().EndsWith("Failed to start 'ipdesk'.\n"));
    std::filesystem::remove_all(tools);
}

TEST_F(Handlers, SetIDDialog) {
    const std::unique_ptr<DeviceHandler> tarn = handlerOf("TARN0100");
    tarn->frame = frame_;
    // The first dialog is answered with OK and the number 7, the second is canceled.
    setDialogScript({{wxID_OK, guitest::screenshotPath("number-dialog"), {}, 7}, {wxID_CANCEL, ""}});
    int id = 0;
    EXPECT_TRUE(tarn->setID(id, 0, 250));
    EXPECT_EQ(id, 7);
    // Canceling also returns true and is told by id being -1, so a caller has to look at id before
    // using it. False is the answer of the handlers that take no integer ID.
    EXPECT_TRUE(tarn->setID(id, 0, 250));
    EXPECT_EQ(id, -1);
    ASSERT_EQ(shownDialogs().size(), 2u);
    const ShownDialog& shown = shownDialogs()[0];
    // The caption names the device with its family, the message with its product.
    EXPECT_EQ(shown.caption, "Set New ID For TARN0100(kzOrbaTARN)");
    EXPECT_EQ(shown.message,
              "Enter the new ID for device TARN0100(kzOrbaTARN-200G).\nMake sure that no other "
              "device of the same family already owns this new ID.\n");
    EXPECT_EQ(shown.value, "New ID:");
    EXPECT_EQ(shown.answer, wxID_OK);
    EXPECT_EQ(shownDialogs()[1].answer, wxID_CANCEL);
    // The line is logged for the canceled call too, and both lines give 0 as the current ID
    // although 7 was entered in the first call.
    EXPECT_TRUE(
        log().EndsWith("Trying to set new ID for TARN0100(kzOrbaTARN-200G). Current ID: 0\n"
                       "Trying to set new ID for TARN0100(kzOrbaTARN-200G). Current ID: 0\n"));
    // Out of range: the dialog keeps its bounds, so 251 becomes 250.
    setDialogScript({{wxID_OK, "", {}, 251}});
    EXPECT_TRUE(tarn->setID(id, 0, 250));
    EXPECT_EQ(id, 250);
}

TEST_F(Handlers, ReportMessage) {
    // Unattended: the log line, red for an error, true with or without a frame.
    EXPECT_TRUE(reportMessage(nullptr, "Caption", "text", true, wxOK | wxICON_INFORMATION, false));
    // Unattended, no dialog is needed: the caption and text become one log line and the message
    // counts as confirmed.
    EXPECT_TRUE(reportMessage(frame_, "Update Result", "all done", true, wxOK | wxICON_INFORMATION, false));
    EXPECT_TRUE(log().EndsWith("Update Result: all done\n"));
    wxTextAttr style;
    ASSERT_TRUE(frame_->logCtrl->GetStyle(frame_->logCtrl->GetLastPosition() - 3, style));
    EXPECT_NE(style.GetTextColour(), wxColour(255, 0, 0));
    EXPECT_TRUE(reportMessage(frame_, "Error", "broken", true, wxOK | wxICON_EXCLAMATION, true));
    EXPECT_TRUE(log().EndsWith("Error: broken\n"));
    ASSERT_TRUE(frame_->logCtrl->GetStyle(frame_->logCtrl->GetLastPosition() - 3, style));
    EXPECT_EQ(style.GetTextColour(), wxColour(255, 0, 0));
    // The table below gives styles as plain numbers, and these lines tie them to the wxWidgets
    // flags: 2052 is wxOK (4) plus wxICON_INFORMATION (2048), and 2186 is wxYES_NO (10) plus
    // wxNO_DEFAULT (128) plus 2048.
    EXPECT_EQ(2052, wxOK | wxICON_INFORMATION);
    EXPECT_EQ(2068, wxOK | wxCANCEL | wxICON_INFORMATION);
    EXPECT_EQ(2058, wxYES_NO | wxICON_INFORMATION);
    EXPECT_EQ(2186, wxYES_NO | wxNO_DEFAULT | wxICON_INFORMATION);
    EXPECT_EQ(276, wxOK | wxCANCEL | wxICON_EXCLAMATION);
    EXPECT_EQ(260, wxOK | wxICON_EXCLAMATION);
    // A dialog: each answer, the style passed as it is.
    const struct {
        // OK, Yes, Apply and Yes to all confirm; Cancel, No, Close and No to all do not.
        int answer;
        long style;
        bool confirmed;
    } answers[] = {
        {wxID_OK, 2052, true},    {wxID_CANCEL, 2068, false},  {wxID_YES, 2058, true},
        {wxID_NO, 2186, false},   {wxID_APPLY, 2068, true},    {wxID_YESTOALL, 2058, true},
        {wxID_CLOSE, 276, false}, {wxID_NOTOALL, 2058, false},
    };
    // Kept to show that a message answered in a dialog adds nothing to the log.
    const wxString before = log();
    for (const auto& a : answers) {
        setDialogScript({{a.answer, a.answer == wxID_OK ? guitest::screenshotPath("message") : wxString()}});
        EXPECT_EQ(reportMessage(frame_, "Set Device ID", "Question?", false, a.style, false), a.confirmed)
            << a.answer;
        ASSERT_EQ(shownDialogs().size(), 1u);
        EXPECT_EQ(shownDialogs()[0].style, a.style);
        EXPECT_EQ(shownDialogs()[0].caption, "Set Device ID");
    }
    EXPECT_EQ(log(), before);
}

TEST_F(Handlers, VersionWarnings) {
    const std::unique_ptr<DeviceHandler> handler = handlerOf("RIDGE001");
    auto& ridge = dynamic_cast<DeviceHandlerOrbaDevice&>(*handler);
    ridge.frame = frame_;
    const wxString folder = "/data/FirmwareUpdates/kzOrbaRIDGE";
    const wxString question = "Should the operation continue?\n";
    const wxString equal =
        "You are about to upgrade from firmware version 2.40.2312 to 2.40.2312 so the new version "
        "will be equal to the one currently running on the device!\n\n";
    const wxString older =
        "You are about to downgrade from firmware version 2.40.2312 to 2.39.0 so the new version "
        "will be older than the one currently running on the device!\n\n";
    const wxString newer =
        "The firmware version in the HOLVENT default firmware folder "
        "(/data/FirmwareUpdates/kzOrbaRIDGE) is newer (2.41.0) than the one currently selected "
        "(2.39.0)!\n\n";
    // The texts above show three numbers of a version, but the comparison also counts the fourth,
    // as the third row below shows.
    const VersionNumber running{2, 40, 2312, 0};
    // Traced against 2.40.2312.0: 2.41.0 is newer and matches the folder, so nothing is asked. The
    // same version brings the equal text. A fourth number of 1 makes the choice newer, so again no
    // dialog. 2.39.0 is below both the running version and the folder's 2.41.0, so both warnings
    // share one dialog.
    const struct {
        VersionNumber chosen, newest;
        int answer;  // 0: no dialog
        wxString message;
        bool canceled;
    } cases[] = {
        {{2, 41, 0, 0}, {2, 41, 0, 0}, 0, "", false},
        {{2, 40, 2312, 0}, {1, 0, 0, 0}, wxID_OK, equal + question, false},
        {{2, 40, 2312, 1}, {1, 0, 0, 0}, 0, "", false},
        {{2, 39, 0, 0}, {2, 41, 0, 0}, wxID_CANCEL, older + newer + question, true},
    };
    for (const auto& c : cases) {
        // Rows without a dialog get an empty script, and the count below must then be 0.
        setDialogScript(c.answer ? std::deque<ScriptedAnswer>{{c.answer, guitest::screenshotPath("warning")}}
                                 : std::deque<ScriptedAnswer>{});
        // True means canceled here, the opposite sense of reportMessage, where true means
        // confirmed.
        EXPECT_EQ(checkVersionsAndConfirm(ridge, false, running, c.chosen, folder, c.newest), c.canceled);
        ASSERT_EQ(shownDialogs().size(), c.answer ? 1u : 0u);
        if (c.answer) {
            EXPECT_EQ(shownDialogs()[0].caption, "Firmware Update Issues Detected!");
            EXPECT_EQ(shownDialogs()[0].message, c.message);
            EXPECT_EQ(shownDialogs()[0].style, wxOK | wxCANCEL | wxICON_EXCLAMATION);
        }
    }
    // The last row was the canceled one, so its line ends the log.
    EXPECT_TRUE(log().EndsWith("Firmware update canceled for device kzOrbaRIDGE-X-1200C(RIDGE001).\n"));
    // Unattended: the warning goes to the log and counts as OK.
    removeDialogScript();
    // With chosen, newest and running all the same, the equal warning appears alone; false lets
    // the update go on.
    EXPECT_FALSE(checkVersionsAndConfirm(ridge, true, running, running, folder, running));
    EXPECT_TRUE(log().EndsWith("Firmware Update Issues Detected!: " + equal + question + "\n"));
}

TEST_F(Handlers, SystemSettingsGenTL) {
    // The driver's system settings; a device without "FeaturePollingEnable" leaves it unbound.
    SystemSettingsGenTL settings(device("TARN3001"));
    EXPECT_TRUE(settings.requestCount.isValid());
    EXPECT_FALSE(settings.featurePollingEnable.isValid());
    // Building the settings opens the device, as the failing case below shows, so the test closes
    // it again.
    device("TARN3001")->close();
    // A device that cannot be opened.
    try {
        // The try block is used instead of EXPECT_THROW because the exception's origin is checked
        // as well.
        SystemSettingsGenTL none(device("QUILL001"));
        ADD_FAILURE() << "no exception";
    } catch (const kzKESTO::acquire::KestoZeverivException& e) {
        // A search limited to position 0 is a test for the beginning of the text, so the line
        // number that follows in the origin may change.
        EXPECT_EQ(e.errorOrigin().rfind("kzKESTO::acquire::Device::open (line: ", 0), 0u) << e.errorOrigin();
    }
}

}  // namespace
