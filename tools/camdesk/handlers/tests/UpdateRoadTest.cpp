// The firmware update road of the Orba archive devices, unattended, with the main frame's log in a real
// window: archives made by zip with hash files from sha1sum and Python's zlib, images that the simulated
// cameras run after their reset, user sets kept across the update.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/sizer.h>

#include "ArchiveMaker.h"
#include "HandlerFrameTest.h"
#include "tools/camdesk/handlers/DeviceHandlerOrbaDevice.h"
#include "tools/camdesk/handlers/FirmwareUpdateConfirmationDialog.h"
#include "tools/camdesk/handlers/WorkerThreads.h"
#include "tools/camdesk/handlers/archive/UpdateArchive.h"
#include "tools/camdesk/handlers/archive/tests/CommandOutput.h"
#include "tools/common/Component.h"
#include "tools/common/DeviceManager.h"
#include "tools/common/GenICamFeatures.h"
#include "tools/common/MessageDialogs.h"

namespace {

namespace fs = std::filesystem;
using namespace kzKESTO::acquire;
using handlers_test::FakeClock;
using handlers_test::Hashes;
using handlers_test::simLines;
using Lines = std::vector<std::string>;

// Expected checksums come from outside tools run in a shell (sha1sum, Python), so a wrong hash
// routine in the program cannot agree with itself here. The output is compared character by
// character, so the commands must print no trailing newline.
std::string run(const std::string& command) {
    return archive_test::commandOutput(command);
}

// Fixture for the update tests. A test builds an archive below root_, may set user sets on a
// simulated camera, notes the log's length, and runs a handler from orba(). It then compares the
// status, the log text added since the mark, the simulator's own records (simLines) and what the
// device reports. The simulator's records grow during a test, so a test that updates a device
// twice compares counts or tails.
class UpdateRoad : public handlers_test::HandlerFrameTest {
protected:
    static void SetUpTestSuite() { handlers_test::useScenario("Update.xml"); }
    void SetUp() override {
        HandlerFrameTest::SetUp();
        const char* build = std::getenv("KZ_TEST_BUILD_DIR");
        // The process id keeps test processes that run side by side out of each other's folders. A
        // later process can get the same id, so whatever an earlier one left there is removed
        // before the folder is made.
        root_ = std::string(build ? build : "/tmp") + "/update-road-" + std::to_string(::getpid());
        fs::remove_all(root_);
        fs::create_directories(root_ + "/temp");
        // TEMP leads to an otherwise empty folder, so that a user set backup left behind can be
        // found by looking into it. It must be set before a handler runs an update, and the folder
        // must already exist.
        setenv("TEMP", (root_ + "/temp").c_str(), 1);
    }
    // The base class takes its frame down first, while TEMP and the folder still exist; only then
    // are they removed.
    void TearDown() override {
        HandlerFrameTest::TearDown();
        unsetenv("TEMP");
        fs::remove_all(root_);
    }

    std::string makeArchive(const std::string& name, const std::string& key, const std::string& version,
                            Hashes hashes) {
        // image_ remembers the image that belongs to this version, and fileLine() describes it. A
        // second call replaces it, so a test that compares the "file" record has to do so for its
        // last archive.
        image_ = handlers_test::simulatedImage(version);
        return handlers_test::makeHashedArchive(root_, name, key, version, hashes);
    }
    // Makes the handler for the serial and points it at the archive, split into folder and name:
    // "/x/ridge.kzu" becomes "/x" and "ridge.kzu". For a RIDGE-S the same parameter carries the
    // path of the firmware file. Progress dialogs are off; a test that wants them turns them on
    // afterwards.
    std::unique_ptr<DeviceHandlerOrbaDevice> orba(const char* serial, const std::string& archive) {
        std::unique_ptr<DeviceHandler> made = handlerOf(serial);
        auto* handler = dynamic_cast<DeviceHandlerOrbaDevice*>(made.get());
        EXPECT_NE(handler, nullptr) << serial;
        // The cast pointer and made name the same object. Ownership is given up here and taken
        // over by the returned pointer, otherwise the handler would be deleted twice.
        made.release();
        handler->frame = frame_;
        handler->showProgressDialogs = false;
        handler->setFirmwarePath(wxString::FromUTF8(fs::path(archive).parent_path().string()));
        handler->setFirmwareFile(wxString::FromUTF8(fs::path(archive).filename().string()));
        return std::unique_ptr<DeviceHandlerOrbaDevice>(handler);
    }
    // The start-up set and a user datum, as the user left them before the update.
    void setUserSets(const char* serial, const char* startUp, const char* data) {
        // The inner block ends the life of the feature object before the device is closed, since
        // it was built on that device. The device is closed again so that the update finds it as
        // no one's. Call this before taking the log mark.
        Device* d = device(serial);
        {
            const GenICam::UserSetFeatures sets(d, "Base");
            sets.userSetDefault.writeS(startUp);
            sets.kzUserData.writeS(data);
        }
        d->close();
    }
    std::pair<std::string, std::string> userSets(const char* serial) {
        Device* d = device(serial);
        std::pair<std::string, std::string> result;
        {
            // The values are copied into plain strings inside the block, so they outlive both the
            // feature object and the close that follows.
            const GenICam::UserSetFeatures sets(d, "Base");
            result = {sets.userSetDefault.readS(), sets.kzUserData.readS()};
        }
        d->close();
        return result;
    }
    // The line the simulator is expected to record for the image it received, in the form
    // "DeviceFirmware size N crc xxxxxxxx". The size comes from image_, the checksum from
    // root_/image.bin, so saveImage() must have run after the last makeArchive(). %08x keeps
    // leading zeros: a checksum of 0x1a2b is written 00001a2b.
    std::string fileLine() const {
        return "DeviceFirmware size " + std::to_string(image_.size()) + " crc " +
               run("python3 -c \"import sys,zlib; sys.stdout.write('%08x' % zlib.crc32(open('" + root_ +
                   "/image.bin','rb').read()))\"");
    }
    // The stream is a temporary, so it is flushed and closed at the end of the statement and
    // Python can read the whole file at once.
    void saveImage() const { std::ofstream(root_ + "/image.bin", std::ios::binary) << image_; }
    bool backupLeft() const {
        for (const auto& entry : fs::directory_iterator(root_ + "/temp"))
            (void)entry;
        // Anything in the folder counts as a backup; it does not tell whose it is. A test with two
        // updates has to read the log to know which one left it.
        return !fs::is_empty(root_ + "/temp");
    }

    // A RIDGE-S firmware folder: the firmware file, description zips as named (their bytes their names).
    std::string makeRIDGESFolder(const std::vector<std::string>& descriptions) {
        // Returns the folder, not the firmware's path; callers append kRIDGESFirmware themselves.
        const std::string folder = root_ + "/ridges";
        fs::create_directories(folder);
        std::ofstream(folder + "/" + kRIDGESFirmware, std::ios::binary) << "RIDGE-S FPGA image";
        for (const std::string& name : descriptions) {
            // A name may carry a subfolder, as ".older/x.zip" does, so its parent is created for
            // each one. The whole given name, subfolder included, becomes the file's content,
            // which lets a test recognise the uploaded file by its bytes.
            fs::create_directories(fs::path(folder + "/" + name).parent_path());
            std::ofstream(folder + "/" + name, std::ios::binary) << name;
        }
        return folder;
    }
    // Joins the selector and the file name with a blank, for example "CustomFile /x/y.zip". It
    // reads through the device's handle and closes nothing; the test that uses it expects the
    // device not to be open directly afterwards.
    std::string customDescription(const char* serial) {
        const ComponentLocator locator(device(serial)->hDev());
        return EnumPropertyI<int>(locator.findComponent("DescriptionToUse")).readS() + " " +
               PropertyS(locator.findComponent("CustomDescriptionFileName")).readS();
    }

    // The result of loading the setting file into the device, as the restore's worker does.
    int loadSetting(const char* serial, const std::string& file) {
        // The worker writes its result through the pointer. Starting from -1 means that a worker
        // that never wrote cannot be taken for a success, which is 0.
        int result = -1;
        {
            // The interface has to outlive the worker that uses it, and both have to be gone
            // before the device is closed; the block and the order of declaration see to that.
            const FunctionInterface functionInterface(device(serial));
            LoadSettingThread load(functionInterface, wxString::FromUTF8(file), &result);
            runDeviceWorker(load, nullptr, 0);
        }
        device(serial)->close();
        return result;
    }
    // Tells from which section the device started: the tests see "ProgramSection" after a normal
    // start and "FallbackSection" after an interrupted flash write.
    std::string firmwareSource(const char* serial) {
        std::string source;
        {
            const GenICam::DeviceControlFeatures control(device(serial), "Base");
            source = control.kzDeviceFirmwareSource.readS();
        }
        device(serial)->close();
        return source;
    }

    // The name matters: the road accepts a firmware file for this device only if it starts as the
    // device's files do, here with "kzOrbaRIDGE-S-1200C_Update".
    static constexpr const char* kRIDGESFirmware = "kzOrbaRIDGE-S-1200C_Update.fpg";
    std::string root_;
    std::string image_;
};

// The simulator's record of one upload, without the folder: uploadLine("/x/a.zip", -2127) gives
// "a.zip -> -2127". Two files of the same name in different folders look alike here.
std::string uploadLine(const std::string& path, int result) {
    return fs::path(path).filename().string() + " -> " + std::to_string(result);
}

TEST_F(UpdateRoad, ARIDGEXTakesTheArchiveAndKeepsItsUserSets) {
    // The reboot below is expected to take exactly 3000 ms, which real time would not give, so
    // this object has to live for the whole update.
    const FakeClock clock;
    const std::string archive = makeArchive("ridge.kzu", "kzOrbaRIDGE-X*", "1.1.86.0", Hashes::kRight);
    saveImage();
    setUserSets("RIDGEX01", "UserSet1", "mine");
    // The log window keeps everything written so far. Taking its length now and reading from there
    // with Mid(mark) leaves just this update's lines, without those of the preparation.
    const size_t mark = log().size();
    {
        const auto handler = orba("RIDGEX01", archive);
        // The first argument makes the update unattended, the second asks for the user sets to be
        // kept. The handler lives in a block of its own, so it is gone before the device and the
        // records are examined.
        EXPECT_EQ(handler->updateFirmware(true, true, false), 0);
    }
    const wxString added = log().Mid(mark);
    // Pieces of the log in the order they must appear. Some stop in the middle of a log line,
    // where the rest is not of interest. The question about the interface change appears in the
    // log too, as nobody is there to answer it.
    const char* inOrder[] = {
        "Firmware Update: Please close all other applications using device RIDGEX01 before proceeding.\n",
        "Firmware Update: There has been an incompatible interface change between the firmware version "
        "currently "
        "running on the device(1.1.85.0) and the version you are about to install(1.1.86.0).",
        "Rebooting device 'RIDGEX01' took 3000 ms.\n",
        "Information: The Firmware has been updated. The new Firmware is active now and the device can be "
        "used "
        "again by other applications.\n",
    };
    size_t at = 0;
    for (const char* line : inOrder) {
        // Each search starts where the previous piece was found, so a piece that appears only
        // earlier counts as missing. The start does not move past the found text, so the same
        // piece listed twice would match one place twice.
        const size_t found = added.find(line, at);
        ASSERT_NE(found, wxString::npos) << line << "\n--- in ---\n" << added;
        at = found;
    }
    EXPECT_FALSE(added.Contains("holds no hash file")) << added;
    // The device's hash of what it runs after the reset agrees with the archive's, SHA-1 first.
    EXPECT_FALSE(added.Contains("Firmware hash")) << added;
    // One kind is enough: once SHA-1 agrees, the device is not asked for its CRC-32b.
    EXPECT_EQ(simLines("RIDGEX01", "hash"), Lines{"kzSHA1"});
    EXPECT_EQ(simLines("RIDGEX01", "file"), Lines{fileLine()});
    EXPECT_EQ(simLines("RIDGEX01", "programs"), Lines{"1.1.86.0"});
    // A firmware of 1.1.3.0 or later answers at the driver's own pace.
    EXPECT_EQ(simLines("RIDGEX01", "polling"), Lines{"interval 100 retries 10"});
    EXPECT_EQ(device("RIDGEX01")->firmwareVersion.readS(), "1.1.86.0");
    // The update wipes the user sets on the device, so equal values here mean that the backup was
    // loaded back. After that the backup has served its purpose and must be gone.
    EXPECT_EQ(userSets("RIDGEX01"), std::make_pair(std::string("UserSet1"), std::string("mine")));
    EXPECT_FALSE(backupLeft());
}

// Firmware older than 1.1.3.0 answers methods slowly: the flash write is polled every second, 40 times.
TEST_F(UpdateRoad, AnOldRIDGEXIsPolledSlowlyDuringItsFlashWrite) {
    const FakeClock clock;
    const std::string archive = makeArchive("old.kzu", "kzOrbaRIDGE-X*", "1.1.86.0", Hashes::kRight);
    {
        const auto handler = orba("RIDGEX29", archive);
        EXPECT_EQ(handler->updateFirmware(true, false, false), 0);
    }
    // In all this waits up to 1000 ms * 40 = 40 s, against 100 ms * 10 = 1 s for a newer firmware.
    EXPECT_EQ(simLines("RIDGEX29", "polling"), Lines{"interval 1000 retries 40"});
    EXPECT_EQ(device("RIDGEX29")->firmwareVersion.readS(), "1.1.86.0");
}

// Unattended and not forced, a device that runs the version of the package's first file is left alone,
// silently, even though another file was chosen for it.
TEST_F(UpdateRoad, ADeviceRunningThePackagesFirstVersionIsLeftAlone) {
    const FakeClock clock;
    const std::string archive = root_ + "/first.kzu";
    handlers_test::makeArchive(
        archive, {{"other.bin", "Firmware", "other", "1.1.85.0", "NoSuchProduct*", "0.0", "9.9"},
                  {"fw.bin", "Firmware", "ridge", "1.1.86.0", "kzOrbaRIDGE-X*", "0.0", "9.9"}});
    const size_t mark = log().size();
    {
        const auto handler = orba("RIDGEX01", archive);
        EXPECT_EQ(handler->updateFirmware(true, true, false), 2);
    }
    // EndsWith means nothing follows the notice about the hash file: no cancel message, unlike an
    // archive whose own version is already running. The status differs as well, 2 here and 0
    // there.
    EXPECT_TRUE(
        log().Mid(mark).EndsWith("The archive " + wxString::FromUTF8(archive) +
                                 " holds no hash file for fw.bin; only its zip checksum was checked.\n"))
        << log().Mid(mark);
    EXPECT_TRUE(simLines("RIDGEX01", "open").empty());
    EXPECT_EQ(device("RIDGEX01")->firmwareVersion.readS(), "1.1.85.0");
}

// Unattended at the archive's own version: left alone with its message, unless the update is forced.
TEST_F(UpdateRoad, AForcedUpdateProgramsTheRunningVersionAgain) {
    const FakeClock clock;
    const std::string archive = makeArchive("same.kzu", "kzOrbaRIDGE-X*", "1.1.86.0", Hashes::kRight);
    // The order matters, as the "programs" record grows within the test. The unforced round must
    // leave it empty; the forced one then adds the single entry. The other way round the first
    // entry would still be there when none is expected.
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced);
        // The flag belongs to the frame, not to the handler, so it is set before the update and
        // taken back right after it.
        frame_->forceUpdate = forced;
        const size_t mark = log().size();
        {
            const auto handler = orba("RIDGEXF1", archive);
            // Both rounds return 0, so the status cannot tell a cancelled update from a finished
            // one. The log and the "programs" record do.
            EXPECT_EQ(handler->updateFirmware(true, false, false), 0);
        }
        frame_->forceUpdate = false;
        const wxString added = log().Mid(mark);
        EXPECT_EQ(added.Contains("Firmware update canceled for device RIDGEXF1(kzOrbaRIDGE-X-1200C) as the "
                                 "current firmware version(1.1.86.0) is equal to the one provided in the "
                                 "archive(1.1.86.0).\n"),
                  !forced)
            << added;
        EXPECT_EQ(added.Contains("The Firmware has been updated."), forced) << added;
        EXPECT_EQ(simLines("RIDGEXF1", "programs"), forced ? Lines{"1.1.86.0"} : Lines{});
    }
}

// Pulled out at its second upload chunk: the upload fails, nothing is programmed, and the backup of its
// user sets stays where the log says.
TEST_F(UpdateRoad, ARIDGEXPulledOutDuringItsUploadKeepsTheBackup) {
    const FakeClock clock;
    const std::string archive = makeArchive("chunk.kzu", "kzOrbaRIDGE-X*", "1.1.86.0", Hashes::kRight);
    setUserSets("RIDGEXC1", "UserSet1", "mine");
    const size_t mark = log().size();
    {
        const auto handler = orba("RIDGEXC1", archive);
        EXPECT_EQ(handler->updateFirmware(true, true, false), 5);
    }
    const wxString added = log().Mid(mark);
    EXPECT_TRUE(added.Contains("Failed to upload firmware file to device RIDGEXC1.")) << added;
    EXPECT_FALSE(added.Contains("The Firmware has been updated")) << added;
    EXPECT_TRUE(added.Contains("The UserSet backup of device RIDGEXC1 was kept in '")) << added;
    // A broken upload must not lead to a flash write: a device that holds half an image keeps
    // running its old firmware.
    EXPECT_TRUE(simLines("RIDGEXC1", "programs").empty());
    EXPECT_TRUE(backupLeft());
}

// An outdated boot programmer is updated first and waited for; then the road takes the archive.
TEST_F(UpdateRoad, ABootProgrammerIsUpdatedBeforeTheFirmware) {
    const FakeClock clock;
    const std::string archive = makeArchive("boot.kzu", "kzOrbaRIDGE-X*", "1.1.86.0", Hashes::kRight);
    const size_t mark = log().size();
    {
        const auto handler = orba("RIDGEXB1", archive);
        EXPECT_EQ(handler->updateFirmware(true, false, false), 0);
    }
    const wxString added = log().Mid(mark);
    // The first reboot belongs to the boot programmer, the second to the firmware.
    const int boot = added.Find("Rebooting device 'RIDGEXB1' took ");
    ASSERT_NE(boot, wxNOT_FOUND) << added;
    // The search starts one character after the first match so that it cannot find it again. Its
    // result counts from there: with boot at 10 and the second line at 50 it is 39, and boot + 1 +
    // reset gives 50 again, the position compared with below.
    const int reset = added.Mid(static_cast<size_t>(boot) + 1).Find("Rebooting device 'RIDGEXB1' took ");
    ASSERT_NE(reset, wxNOT_FOUND) << added;
    EXPECT_LT(added.Find("Firmware Update: Please close all other applications"), boot + 1 + reset) << added;
    EXPECT_TRUE(added.Contains("The Firmware has been updated.")) << added;
    EXPECT_EQ(simLines("RIDGEXB1", "reboots").size(), 2u);
    EXPECT_EQ(simLines("RIDGEXB1", "programs"), Lines{"1.1.86.0"});
    EXPECT_EQ(device("RIDGEXB1")->firmwareVersion.readS(), "1.1.86.0");
}

// A TARN3 differs from a RIDGE-X: its flash is erased before the upload and the image is
// programmed when the device is closed. The archive holds no hash file, which is reported before
// and after the update but does not stop it.
TEST_F(UpdateRoad, ATARN3IsErasedAndProgramsAtTheClose) {
    const FakeClock clock;
    const std::string archive = makeArchive("tarn.kzu", "kzOrbaTARN3*", "2.2.0.0", Hashes::kNone);
    // Needed by fileLine() below, whose checksum is taken from the saved file.
    saveImage();
    setUserSets("TARN3U01", "UserSet1", "ours");
    const size_t mark = log().size();
    {
        const auto handler = orba("TARN3U01", archive);
        EXPECT_EQ(handler->updateFirmware(true, true, false), 0);
    }
    const wxString added = log().Mid(mark);
    EXPECT_TRUE(
        added.Contains("The archive " + wxString::FromUTF8(archive) +
                       " holds no hash file for fw_2.2.0.0.bin; only its zip checksum was checked.\n"))
        << added;
    EXPECT_TRUE(
        added.EndsWith("Information: The Firmware has been updated. The new Firmware is active now and the "
                       "device can be used again by other applications.\n"))
        << added;
    // The check after the update looks for both kinds, SHA-1 first, and finds neither in the
    // archive. The road still ends with its success message and status 0: a missing hash file is
    // no failure, a wrong one is.
    EXPECT_TRUE(
        added.Contains("Firmware hash for 'kzSHA1' could not be extracted from archive for device "
                       "'TARN3U01'.\nFirmware hash for 'kzCRC32b' could not be extracted from archive for "
                       "device 'TARN3U01'.\n"))
        << added;
    EXPECT_EQ(simLines("TARN3U01", "erase"), Lines{"DeviceFirmware -> 0"});
    EXPECT_EQ(simLines("TARN3U01", "file"), Lines{fileLine()});
    EXPECT_EQ(simLines("TARN3U01", "programs"), Lines{"2.2.0.0"});
    EXPECT_EQ(device("TARN3U01")->firmwareVersion.readS(), "2.2.0.0");
    EXPECT_EQ(userSets("TARN3U01"), std::make_pair(std::string("UserSet1"), std::string("ours")));
    EXPECT_FALSE(backupLeft());
}

TEST_F(UpdateRoad, AnImageItsHashFileDisownsNeverReachesTheDevice) {
    // The zip itself is sound; only the SHA-1 file disagrees with the image. The road therefore
    // has to stop while it reads the archive, before it opens or erases anything.
    const std::string archive = makeArchive("bad.kzu", "kzOrbaTARN3*", "2.2.0.0", Hashes::kWrongSha1);
    setUserSets("TARN3U01", "UserSet1", "ours");
    const size_t mark = log().size();
    {
        const auto handler = orba("TARN3U01", archive);
        EXPECT_EQ(handler->updateFirmware(true, true, false), 4);
    }
    // As this is the last line of the log, no backup was announced and no step on the device
    // followed.
    EXPECT_TRUE(log().Mid(mark).EndsWith(
        "The firmware file fw_2.2.0.0.bin of archive " + wxString::FromUTF8(archive) +
        " does not match its hash file fw_2.2.0.0.sha1; nothing of it was written to the device.\n"))
        << log().Mid(mark);
    EXPECT_TRUE(simLines("TARN3U01", "open").empty());
    EXPECT_TRUE(simLines("TARN3U01", "erase").empty());
    EXPECT_EQ(device("TARN3U01")->firmwareVersion.readS(), "2.1.0.300");
    // The user sets were asked to be kept, but the road ended before any backup or erase, so they
    // are simply untouched.
    EXPECT_EQ(userSets("TARN3U01"), std::make_pair(std::string("UserSet1"), std::string("ours")));
}

// The update erased the user sets on the device; a backup that cannot be loaded back is all that is left of
// them, so it stays and the log says where.
TEST_F(UpdateRoad, ABackupThatCannotBeLoadedIsKept) {
    const FakeClock clock;
    const std::string archive = makeArchive("keep.kzu", "kzOrbaTARN3*", "2.2.0.0", Hashes::kRight);
    setUserSets("TARN3L01", "UserSet1", "precious");
    const size_t mark = log().size();
    {
        const auto handler = orba("TARN3L01", archive);
        // The status is 0 although the restore fails: the firmware itself was updated, and the
        // lost settings are reported as a warning only.
        EXPECT_EQ(handler->updateFirmware(true, true, false), 0);
    }
    const wxString added = log().Mid(mark);
    const int at = added.Find("The UserSet backup of device TARN3L01 was kept in '");
    ASSERT_NE(at, wxNOT_FOUND) << added;
    // 51 is the length of the searched text up to and including the opening quote, with a serial
    // of eight characters. A serial of another length, or another wording, needs another number.
    const wxString rest = added.Mid(static_cast<size_t>(at) + 51);
    const std::string path = rest.BeforeFirst('\'').utf8_string();
    EXPECT_TRUE(added.Contains("Warning: Failed to restore setting from setting file '" +
                               wxString::FromUTF8(path) + "'."))
        << added;
    // The backup is named after the serial. The path is taken from the log message rather than
    // built here, so the message has to lead to the real file.
    EXPECT_EQ(fs::path(path).filename(), "TARN3L01.xml");
    std::ifstream in(path);
    std::stringstream kept;
    kept << in.rdbuf();
    // The setting file holds one feature per line, name and value with a tab between them. Reading
    // the value back shows that the kept file is the user's data and not an empty shell.
    EXPECT_NE(kept.str().find("kzUserData\tprecious\n"), std::string::npos) << kept.str();
    // The device itself has lost the datum, which is why the backup must not be deleted.
    EXPECT_EQ(userSets("TARN3L01").second, "");
    EXPECT_EQ(device("TARN3L01")->firmwareVersion.readS(), "2.2.0.0");
}

// Pulled out while it writes its flash: the user sets the update erased exist only in the backup, which
// stays where the log says. The device returns running its fall-back firmware; the next update needs no
// reset and asks for a power cycle.
TEST_F(UpdateRoad, ARIDGEXPulledOutDuringItsFlashWriteKeepsTheBackup) {
    const FakeClock clock;
    const std::string archive = makeArchive("pulled.kzu", "kzOrbaRIDGE-X*", "1.1.86.0", Hashes::kRight);
    setUserSets("RIDGEXV1", "UserSet1", "mine");
    size_t mark = log().size();
    {
        const auto handler = orba("RIDGEXV1", archive);
        // The status is 5 when user sets were to be kept. The same failure without them gives 4,
        // as the test for RIDGEXV2 shows.
        EXPECT_EQ(handler->updateFirmware(true, true, false), 5);
    }
    wxString added = log().Mid(mark);
    EXPECT_TRUE(added.Contains("Failed to update device RIDGEXV1(kzOrbaRIDGE-X-1200C)(")) << added;
    EXPECT_FALSE(added.Contains("The Firmware has been updated")) << added;
    const int at = added.Find("The UserSet backup of device RIDGEXV1 was kept in '");
    ASSERT_NE(at, wxNOT_FOUND) << added;
    const std::string path = added.Mid(static_cast<size_t>(at) + 51).BeforeFirst('\'').utf8_string();
    std::ifstream in(path);
    std::stringstream kept;
    kept << in.rdbuf();
    EXPECT_NE(kept.str().find("kzUserData\tmine\n"), std::string::npos) << kept.str();
    // No restore was tried: there was no device to load the settings into.
    EXPECT_TRUE(simLines("RIDGEXV1", "load").empty());
    EXPECT_EQ(simLines("RIDGEXV1", "vanishes"), Lines{"during KzFlashWrite"});

    // Back at the next rescan, from its fall-back section, as its row shows.
    frame_->deviceManager.updateDeviceList();
    EXPECT_EQ(device("RIDGEXV1")->firmwareVersion.readS(), "1.1.0.0");
    // The rescan changes the device manager's list; the frame's rows are refreshed separately, so
    // that the picture shows the fall-back version.
    frame_->refreshDeviceList();
    guitest::screenshot(*frame_, "fall-back-row");
    // Counted before the second update, so that equality afterwards proves that this update reset
    // nothing, whatever the first one did.
    const size_t reboots = simLines("RIDGEXV1", "reboots").size();
    mark = log().size();
    {
        const auto handler = orba("RIDGEXV1", archive);
        EXPECT_EQ(handler->updateFirmware(true, false, false), 0);
    }
    added = log().Mid(mark);
    EXPECT_TRUE(
        added.Contains("The device was running with a fall-back firmware version before the update. "
                       "You need to PHYSICALLY UNPLUG the device"))
        << added;
    EXPECT_EQ(simLines("RIDGEXV1", "reboots").size(), reboots);
    // One entry after two updates: the interrupted flash write left none.
    EXPECT_EQ(simLines("RIDGEXV1", "programs"), Lines{"1.1.86.0"});
    // The new image is in the flash, but without a reset the device goes on running its fall-back.
    // An update that returned 0 therefore still shows the old version here.
    EXPECT_EQ(device("RIDGEXV1")->firmwareVersion.readS(), "1.1.0.0");
    EXPECT_EQ(firmwareSource("RIDGEXV1"), "FallbackSection");

    // Unplugged and plugged in again, as the warning asks: the new image runs from the program section, and
    // the road finds nothing left to do.
    EXPECT_EQ(Method(ComponentLocator(device("RIDGEXV1")->hDev()).findComponent("devicesimPowerCycle@i")).call(),
              0);
    // The device left the bus with the power cycle, so the list is rescanned before the version is
    // read.
    frame_->deviceManager.updateDeviceList();
    EXPECT_EQ(device("RIDGEXV1")->firmwareVersion.readS(), "1.1.86.0");
    EXPECT_EQ(firmwareSource("RIDGEXV1"), "ProgramSection");
    mark = log().size();
    {
        const auto handler = orba("RIDGEXV1", archive);
        EXPECT_EQ(handler->updateFirmware(true, false, false), 0);
    }
    EXPECT_TRUE(log().Mid(mark).EndsWith(
        "Firmware update canceled for device RIDGEXV1(kzOrbaRIDGE-X-1200C) as the current firmware "
        "version(1.1.86.0) is equal to the one provided in the archive(1.1.86.0).\n"))
        << log().Mid(mark);
}

// Pulled out while it writes its flash, with no user sets to keep: the store's own failure, the flash
// write's, is the road's status; the hash check that still runs cannot reach the device.
TEST_F(UpdateRoad, ARIDGEXPulledOutDuringItsFlashWriteWithoutUserSetsFailsTheStore) {
    const FakeClock clock;
    const std::string archive = makeArchive("pulled-plain.kzu", "kzOrbaRIDGE-X*", "1.1.86.0", Hashes::kRight);
    const size_t mark = log().size();
    {
        const auto handler = orba("RIDGEXV2", archive);
        // With no backup in play the road reports the failed store itself, 4, and the general
        // "Failed to update device" message does not appear.
        EXPECT_EQ(handler->updateFirmware(true, false, false), 4);
    }
    const wxString added = log().Mid(mark);
    // The text ends at the minus sign: any negative driver code fits, as the test does not depend
    // on which one a vanished device gives.
    EXPECT_TRUE(added.Contains("Warning: Failed to write firmware to non-volatile memory of device RIDGEXV2 "
                               "failed. Error reported from driver: -"))
        << added;
    EXPECT_TRUE(added.Contains("Information: Failed to verify firmware hash for device 'RIDGEXV2'! Error: "))
        << added;
    EXPECT_FALSE(added.Contains("Failed to update device")) << added;
    EXPECT_FALSE(added.Contains("The UserSet backup")) << added;
    EXPECT_FALSE(added.Contains("The Firmware has been updated")) << added;
    // No user sets were asked to be kept, so no setting file was ever saved and none can be left
    // over.
    EXPECT_TRUE(simLines("RIDGEXV2", "save").empty());
    EXPECT_EQ(simLines("RIDGEXV2", "vanishes"), Lines{"during KzFlashWrite"});
    EXPECT_FALSE(backupLeft());
}

// A CA-GT1 pulled out while it writes its flash returns in rescue mode (major 0). Unlike a RIDGE-X on its
// fall-back it is reset after the next flash write, which brings it back to its program section: no
// interface question, no warning.
TEST_F(UpdateRoad, ACAGT1InRescueModeIsResetIntoItsNewFirmware) {
    const FakeClock clock;
    const std::string archive = makeArchive("rescue.kzu", "ZNQ CA-GT1*", "1.1.86.0", Hashes::kRight);
    {
        const auto handler = orba("CAGT1V01", archive);
        // This first update only serves to bring the device into rescue mode: it vanishes during
        // the flash write and the road returns 4.
        EXPECT_EQ(handler->updateFirmware(true, false, false), 4);
    }
    frame_->deviceManager.updateDeviceList();
    EXPECT_EQ(device("CAGT1V01")->firmwareVersion.readS(), "0.9.1.0");
    EXPECT_EQ(firmwareSource("CAGT1V01"), "FallbackSection");
    // The settings are written while the device runs its rescue firmware. Such a device can still
    // save and load user sets, unlike a TARN3 in its boot loader.
    setUserSets("CAGT1V01", "UserSet1", "rescued");
    const size_t reboots = simLines("CAGT1V01", "reboots").size();
    const size_t mark = log().size();
    {
        const auto handler = orba("CAGT1V01", archive);
        EXPECT_EQ(handler->updateFirmware(true, true, false), 0);
    }
    const wxString added = log().Mid(mark);
    EXPECT_FALSE(added.Contains("incompatible interface change")) << added;
    EXPECT_FALSE(added.Contains("Warning: ")) << added;
    EXPECT_FALSE(added.Contains("Firmware hash")) << added;
    EXPECT_TRUE(added.Contains("Rebooting device 'CAGT1V01' took 3000 ms.\n")) << added;
    EXPECT_TRUE(added.EndsWith("Information: The Firmware has been updated. The new Firmware is active now "
                               "and the device can be used again by other applications.\n"))
        << added;
    // Exactly one more reset than before, compared as a difference because the record may already
    // hold entries from the first update.
    EXPECT_EQ(simLines("CAGT1V01", "reboots").size(), reboots + 1);
    EXPECT_EQ(device("CAGT1V01")->firmwareVersion.readS(), "1.1.86.0");
    EXPECT_EQ(firmwareSource("CAGT1V01"), "ProgramSection");
    EXPECT_EQ(userSets("CAGT1V01"), std::make_pair(std::string("UserSet1"), std::string("rescued")));
    EXPECT_FALSE(backupLeft());
}

// Pulled out while it programs its image at the close: the backup stays; back as a boot loader, the next
// update leaves its user sets alone, as a boot loader has none, and programs it.
TEST_F(UpdateRoad, ATARN3PulledOutAtTheCloseComesBackAsABootLoader) {
    const FakeClock clock;
    const std::string archive = makeArchive("tarn-pulled.kzu", "kzOrbaTARN3*", "2.2.0.0", Hashes::kRight);
    setUserSets("TARN3V01", "UserSet1", "ours");
    size_t mark = log().size();
    {
        const auto handler = orba("TARN3V01", archive);
        // The upload went well; the image is lost at the very end, when the closing device should
        // program it. The road must still notice and return 5 instead of reporting success.
        EXPECT_EQ(handler->updateFirmware(true, true, false), 5);
    }
    wxString added = log().Mid(mark);
    EXPECT_TRUE(added.Contains("Failed to update device TARN3V01(kzOrbaTARN3-1300C)(")) << added;
    EXPECT_TRUE(added.Contains("The UserSet backup of device TARN3V01 was kept in '")) << added;
    EXPECT_EQ(simLines("TARN3V01", "vanishes"), Lines{"during Close"});

    frame_->deviceManager.updateDeviceList();
    EXPECT_EQ(device("TARN3V01")->firmwareVersion.readS(), "1.0.0.0");
    // The boot loader refuses to load a setting, which the road therefore never asks of it.
    const std::string probe = root_ + "/probe.xml";
    // Same form as a real backup: feature, tab, value. The temporary stream has written and closed
    // the file before it is loaded.
    std::ofstream(probe) << "kzUserData\tprobe\n";
    EXPECT_EQ(loadSetting("TARN3V01", probe), DEVHUB_INTERNAL_ERROR);
    // Taken after the probe above, which goes through the loading worker itself. Counting earlier
    // could blame the road for that attempt.
    const size_t loads = simLines("TARN3V01", "load").size();
    const size_t saves = simLines("TARN3V01", "save").size();
    mark = log().size();
    {
        const auto handler = orba("TARN3V01", archive);
        EXPECT_EQ(handler->updateFirmware(true, true, false), 0);
    }
    added = log().Mid(mark);
    EXPECT_TRUE(
        added.Contains("No attempt to keep UserSets will be done for device TARN3V01(kzOrbaTARN3-1300C), "
                       "because it is currently a bootloader device and cannot have valid UserSet "
                       "settings.\n"))
        << added;
    EXPECT_FALSE(added.Contains("Warning: ")) << added;
    // The settings were asked to be kept, but neither a save nor a load was added: the road
    // dropped the request for a boot loader instead of failing on it.
    EXPECT_EQ(simLines("TARN3V01", "save").size(), saves);
    EXPECT_EQ(simLines("TARN3V01", "load").size(), loads);
    EXPECT_EQ(simLines("TARN3V01", "programs"), Lines{"2.2.0.0"});
    EXPECT_EQ(device("TARN3V01")->firmwareVersion.readS(), "2.2.0.0");
    // Its new firmware loads settings again.
    EXPECT_EQ(loadSetting("TARN3V01", probe), 0);
}

// The device's hash of what it runs (here the empty image) against the archive's hash files, kind by kind
// in the order of the device's dictionary (SHA-1, then CRC-32b).
TEST_F(UpdateRoad, HashCheckAfterTheStore) {
    // sha1sum prints the digest, blanks and a file name; cut keeps the 40 digits and tr drops the
    // newline, as a hash file of 41 characters is a case of its own below.
    const std::string sha1 = run("sha1sum < /dev/null | cut -c1-40 | tr -d '\\n'");
    const std::string crc = run("python3 -c \"import sys,zlib; sys.stdout.write('%08x' % zlib.crc32(b''))\"");
    std::string upper = sha1;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string wrong = sha1;
    // The digest of empty input starts with "da", so this changes the first byte to "ea". That is
    // the "da/ea" at index 0 in the expected message.
    wrong[0] = 'e';
    // A kind whose file is missing or has the wrong length is reported and the next one is tried:
    // 41 characters instead of 40 still let CRC-32b decide. A kind whose bytes differ ends the
    // check at once, so CRC-32b is not asked even if its file is right. Upper-case digits are as
    // good as lower-case ones. The expected text for the non-hex digit stops after "da/", leaving
    // open what is printed for it.
    const struct {
        const char* what;
        const char* serial;
        std::vector<std::pair<std::string, std::string>> hashFiles;
        bool matched;
        Lines kinds;   // hashed by the device, in order
        wxString log;  // a line the check writes; empty: none
    } cases[] = {
        {"only CRC-32b",
         "HASH0001",
         {{"fw.crc32b", crc}},
         true,
         {"kzCRC32b"},
         "Firmware hash for 'kzSHA1' could not be extracted from archive for device 'HASH0001'.\n"},
        {"a SHA-1 with a line break",
         "HASH0001",
         {{"fw.sha1", sha1 + "\n"}, {"fw.crc32b", crc}},
         true,
         {"kzSHA1", "kzCRC32b"},
         "Firmware hash verification did fail(Length mismatch: 40/41) for device 'HASH0001'!"},
        {"upper-case digits", "HASH0001", {{"fw.sha1", upper}}, true, {"kzSHA1"}, ""},
        {"another hash",
         "HASH0001",
         {{"fw.sha1", wrong}, {"fw.crc32b", crc}},
         false,
         {"kzSHA1"},
         "Firmware hash verification did fail(Data mismatch at index 0: da/ea) for device 'HASH0001'!"},
        {"a non-hex digit",
         "HASH0001",
         {{"fw.sha1", "z" + sha1.substr(1)}},
         false,
         {"kzSHA1"},
         "Firmware hash verification did fail(Data mismatch at index 0: da/"},
        {"no hash file",
         "HASH0001",
         {},
         false,
         {},
         "Firmware hash for 'kzCRC32b' could not be extracted from archive for device 'HASH0001'.\n"},
        {"no hash method",
         "TARN3L01",
         {{"fw.sha1", sha1}},
         false,
         {},
         "Firmware hash cannot be verified since device 'TARN3L01' is lacking the appropriate feature "
         "set.\n"},
        {"the device cannot hash",
         "HASH0002",
         {{"fw.sha1", sha1}},
         false,
         {"kzSHA1 -> -2124"},
         wxString::Format(
             "Information: Failed to verify firmware hash for device 'HASH0002'! Calling "
             "'kzCalculateHashCode' did return error: Device HASH0002 cannot hash its firmware(-2124(%s)).\n",
             devhubErrorCodeText(-2124))},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A folder for each case, so that no hash file of an earlier case gets into the next
        // archive.
        const std::string dir = root_ + "/hashes" + std::to_string(++n);
        fs::create_directories(dir);
        // The image is empty on purpose: it is what the HASH devices run, and the digests above
        // were made of empty input.
        std::ofstream(dir + "/fw.bin") << "";
        // The hash files lie beside the image under the same stem, fw.sha1 and fw.crc32b for
        // fw.bin.
        for (const auto& [name, text] : c.hashFiles)
            std::ofstream(dir + "/" + name, std::ios::binary) << text;
        std::ofstream(dir + "/packageDescription.xml")
            << "<PackageDescription Version=\"1.0\"><File Name=\"fw.bin\" Type=\"Firmware\" "
               "Description=\"d\" "
               "Version=\"1.1.86.0\"><SuitableProductKey Name=\"kzOrbaRIDGE-X*\" RevisionMin=\"0.0\" "
               "RevisionMax=\"9.9\"/></File></PackageDescription>";
        const std::string archive = dir + ".kzu";
        // The archive is written beside the folder, not into it, so that zip does not pack its own
        // output.
        ASSERT_EQ(std::system(("cd '" + dir + "' && zip -q -r '" + archive + "' .").c_str()), 0);
        PackageDescriptionFileParser parser;
        ArchiveBuffer buffer;
        // The check works on the archive's content in memory, so it is read first. This has to
        // succeed for all cases, as a wrong hash is to be met by the check itself and not by the
        // reading.
        ASSERT_EQ(readUpdateArchive(parser, wxString::FromUTF8(archive), {}, buffer), 0) << c.what;
        const Lines before = simLines(c.serial, "hash");
        const size_t mark = log().size();
        const auto handler = orba(c.serial, archive);
        EXPECT_EQ(handler->checkFirmwareHash(true, c.serial, buffer, wxString::FromUTF8(archive), "fw.bin"),
                  c.matched)
            << c.what;
        const Lines after = simLines(c.serial, "hash");
        // HASH0001 serves several cases and its record grows, so the lines from before the call
        // are cut off.
        EXPECT_EQ(Lines(after.begin() + static_cast<long>(before.size()), after.end()), c.kinds) << c.what;
        const wxString added = log().Mid(mark);
        if (c.log.empty()) {
            // An empty expectation is strict: a check that agrees must write nothing at all.
            EXPECT_TRUE(added.empty()) << c.what << "\n" << added;
        } else {
            EXPECT_TRUE(added.Contains(c.log)) << c.what << "\n" << added;
        }
    }
}

// "Verify Firmware", unattended: the firmware folder and archive name without a dialog, the driver decides.
// The drivers compare what their device runs with the archive's entries, read by libzip (not our readers):
// an archive that holds the image, one that holds another, a file that is no archive or none, a driver that
// fails and one without the method.
TEST_F(UpdateRoad, VerifyFirmware) {
    std::ifstream in(std::string(KZ_SCENARIO_DIR) + "/images/VERIFY01.bin", std::ios::binary);
    const std::string running{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Packs the bytes the simulated camera runs instead of a generated image. The archive named
    // other has the same key and version but other bytes, so only the content can decide between
    // them.
    const std::string same =
        handlers_test::makeHashedArchive(root_, "same.kzu", "kzOrbaRIDGE-X*", "1.1.86.0", Hashes::kNone, &running);
    const std::string other = makeArchive("other.kzu", "kzOrbaRIDGE-X*", "1.1.86.0", Hashes::kNone);
    const std::string notZip = root_ + "/plain.kzu";
    // The right bytes without a zip around them must be refused as well.
    std::ofstream(notZip) << running;
    const struct {
        const char* serial;
        std::string archive;
        int status;
        int code;            // 0: agreed
        std::string message;  // the driver's status message, shown on a failure
    } cases[] = {
        {"VERIFY01", same, 0, 0, ""},
        {"VERIFY01", other, 5, -2124, "No entry of '" + other + "' holds the firmware the device runs"},
        {"VERIFY01", notZip, 5, -2105, "The archive '" + notZip + "' is no archive: Not a zip archive"},
        {"VERIFY01", root_ + "/missing.kzu", 5, -2105, "The archive '" + root_ + "/missing.kzu' cannot be read"},
        {"VERIFY02", same, 5, -2124, ""},
        {"VERIFY03", same, 5, -2127, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial + (" " + fs::path(c.archive).filename().string()));
        const size_t mark = log().size();
        const auto handler = orba(c.serial, c.archive);
        EXPECT_EQ(handler->verifyFirmware(true), c.status);
        const wxString added = log().Mid(mark);
        EXPECT_TRUE(
            added.StartsWith("Firmware Hash Verification: Please close all other applications using device " +
                             wxString(c.serial) + " before proceeding."))
            << added;
        // A success is one sentence. A failure shows the error's name and number and the driver's
        // own message. Where the expected message is empty, the comparison ends at "Result
        // message: " and leaves the driver's text open.
        const wxString expected = c.code == 0
                                      ? "Information: All good! Firmware hash verification for device '" +
                                            wxString(c.serial) + "' succeeded."
                                      : wxString::Format("Details from API:\n\nError code: %s(%d)\n\nResult message: ",
                                                         devhubErrorCodeText(c.code), c.code) +
                                            wxString::FromUTF8(c.message);
        EXPECT_TRUE(added.Contains(expected)) << added;
        EXPECT_FALSE(device(c.serial)->isOpen());
    }
    // One record for each of the four VERIFY01 cases, in their order and with the full path, so
    // the driver was given the chosen file, even the missing one, and decided itself.
    EXPECT_EQ(simLines("VERIFY01", "verify"),
              (Lines{same + " -> 0", other + " -> -2124", notZip + " -> -2105", root_ + "/missing.kzu -> -2105"}));
    EXPECT_EQ(simLines("VERIFY02", "call").size(), 1u);
}

TEST_F(UpdateRoad, AFailedEraseStopsBeforeAnyByte) {
    const FakeClock clock;
    const std::string archive = makeArchive("erase.kzu", "kzOrbaTARN3*", "2.2.0.0", Hashes::kRight);
    const size_t mark = log().size();
    {
        const auto handler = orba("TARN3E01", archive);
        EXPECT_EQ(handler->updateFirmware(true, false, false), 4);
    }
    EXPECT_TRUE(
        log().Mid(mark).Contains(wxString::Format("Warning: Failed to erase flash memory for firmware image "
                                                  "on device TARN3E01. Error reported from driver: "
                                                  "-2124(%s).",
                                                  devhubErrorCodeText(-2124))))
        << log().Mid(mark);
    // The erase comes before the upload. If it fails nothing may be written, and the device keeps
    // its running version.
    EXPECT_TRUE(simLines("TARN3E01", "write").empty());
    EXPECT_EQ(device("TARN3E01")->firmwareVersion.readS(), "2.1.0.300");
}

// RIDGE-S, unattended: the folder's firmware file and the newest description zip below it, hidden folders
// included, compared by number (1.10.0 over 1.2.3); the description is installed first and stays the
// device's description for the firmware.
TEST_F(UpdateRoad, ARIDGESTakesTheNewestDescriptionOfItsFolder) {
    // As text, "1_2_3" sorts after "1_10_0", because '2' is greater than '1'; by number 10 beats
    // 2, so the file in the hidden folder wins. "1_x" has no readable version: it is reported and
    // passed over without ending the road.
    const std::string folder = makeRIDGESFolder({"HOLVENT_kzOrbaRIDGE-S_GigE_1_2_3.zip",
                                                 ".older/HOLVENT_kzOrbaRIDGE-S_GigE_1_10_0.zip",
                                                 "HOLVENT_kzOrbaRIDGE-S_GigE_1_x.zip"});
    const std::string firmware = folder + "/" + kRIDGESFirmware;
    const std::string description = folder + "/.older/HOLVENT_kzOrbaRIDGE-S_GigE_1_10_0.zip";
    // With an empty script there is no answer ready for any dialog, and the list of shown ones
    // must stay empty: the folder alone has to settle both files.
    setDialogScript({});
    const size_t mark = log().size();
    {
        const auto handler = orba("RIDGES01", firmware);
        EXPECT_EQ(handler->updateFirmware(true, true, false), 0);
    }
    EXPECT_TRUE(shownDialogs().empty());
    const wxString added = log().Mid(mark);
    // The order is the point: both files are found before the confirmation is written, and the
    // description is installed before the firmware.
    const wxString inOrder[] = {
        "Firmware Update: Please close all other applications using device RIDGES01 before proceeding.\n",
        "Failed to parse filenames major version number(" + wxString::FromUTF8(folder) +
            "/HOLVENT_kzOrbaRIDGE-S_GigE_1_x.zip).\n",
        "Firmware Update: Are you sure you want to update the firmware and description file of device "
        "RIDGES01?\nThis might take several minutes during which the application will not react.\n\nPlease "
        "be patient and do NOT disconnect the device from the power supply during this time.\n",
        "Installing " + wxString::FromUTF8(description) +
            ". This will take some minutes. During this time the application will not react.\n",
        "Result of the installation of " + wxString::FromUTF8(description) +
            ": HOLVENT_kzOrbaRIDGE-S_GigE_1_10_0.zip installed\n",
        "Installing " + wxString::FromUTF8(firmware) + ".",
        "Result of the installation of " + wxString::FromUTF8(firmware) + ": " + kRIDGESFirmware +
            " installed\n",
        "Information: The Firmware has been updated. The new Firmware is active now and the device can be "
        "used again by other applications.\n",
    };
    size_t at = 0;
    for (const wxString& line : inOrder) {
        const size_t found = added.find(line, at);
        ASSERT_NE(found, wxString::npos) << line << "\n--- in ---\n" << added;
        at = found;
    }
    EXPECT_EQ(simLines("RIDGES01", "upload"), (Lines{uploadLine(description, 0), uploadLine(firmware, 0)}));
    // What the device keeps is the host file's bytes.
    const std::string bytes = ".older/HOLVENT_kzOrbaRIDGE-S_GigE_1_10_0.zip";
    // The record is searched rather than compared as a whole, since the firmware file is stored on
    // the device too.
    const Lines files = simLines("RIDGES01", "file");
    EXPECT_NE(
        std::find(files.begin(), files.end(),
                  "HOLVENT_kzOrbaRIDGE-S_GigE_1_10_0.zip size " + std::to_string(bytes.size()) + " crc " +
                      run("python3 -c \"import sys,zlib; sys.stdout.write('%08x' % zlib.crc32(b'" + bytes +
                          "'))\"")),
        files.end())
        << testing::PrintToString(files);
    // The device is left pointing at the host's path of the description, hidden folder included.
    EXPECT_EQ(customDescription("RIDGES01"), "CustomFile " + description);
    EXPECT_FALSE(device("RIDGES01")->isOpen());
}

// RIDGE-S through its two file dialogs: unattended only when the folder holds no description zip, else
// always; each chosen name must start as the device's files do.
TEST_F(UpdateRoad, ARIDGESAsksForItsTwoFiles) {
    const std::string folder = makeRIDGESFolder({"HOLVENT_kzOrbaRIDGE-S_GigE_2_0_0.zip"});
    // The helper made the folder with a description; removing it leaves the firmware alone. The
    // description to be chosen lies one level higher, where a search below the folder cannot come
    // across it.
    fs::remove(folder + "/HOLVENT_kzOrbaRIDGE-S_GigE_2_0_0.zip");
    const std::string firmware = folder + "/" + kRIDGESFirmware;
    const std::string description = root_ + "/HOLVENT_kzOrbaRIDGE-S_GigE_2_0_0.zip";
    std::ofstream(description) << "description";
    // The right name with "old_" in front: a comparison that only looked for the name somewhere
    // inside would accept it.
    const std::string misnamed = root_ + "/old_" + kRIDGESFirmware;
    std::ofstream(misnamed) << "old";
    const wxString fw = wxString::FromUTF8(firmware);
    const wxString desc = wxString::FromUTF8(description);
    const wxString canceled = "Firmware update canceled for device RIDGES01(kzOrbaRIDGE-S-1200C).\n";
    // The answers are given in the order the dialogs appear: the request to close other
    // applications, the firmware file, the description file, the confirmation, the final message.
    // Unattended, only the two file dialogs remain. Status 0 is a finished update, 2 a cancelled
    // one, 3 a file that does not belong to the device. An empty last line is not checked.
    const struct {
        const char* what;
        bool unattended;
        std::deque<ScriptedAnswer> answers;
        int status;
        Lines uploads;
        wxString last;  // the log's last line
    } cases[] = {
        {"unattended, no zip in the folder",
         true,
         {{wxID_OK, guitest::screenshotPath("firmware-file-dialog"), fw},
          {wxID_OK, guitest::screenshotPath("description-file-dialog"), desc}},
         0,
         {uploadLine(description, 0), uploadLine(firmware, 0)},
         "Information: The Firmware has been updated. The new Firmware is active now and the device can be "
         "used again by other applications.\n"},
        {"interactive",
         false,
         {{wxID_OK, ""}, {wxID_OK, "", fw}, {wxID_OK, "", desc}, {wxID_YES, ""}, {wxID_OK, ""}},
         0,
         {uploadLine(description, 0), uploadLine(firmware, 0)},
         ""},
        {"firmware file dialog cancelled", false, {{wxID_OK, ""}, {wxID_CANCEL, ""}}, 2, {}, canceled},
        {"another device's firmware file",
         false,
         {{wxID_OK, ""}, {wxID_OK, "", wxString::FromUTF8(misnamed)}},
         3,
         {},
         "The file old_kzOrbaRIDGE-S-1200C_Update.fpg is not meant for updating device "
         "RIDGES01(kzOrbaRIDGE-S-1200C).\n"},
        {"description dialog cancelled",
         false,
         {{wxID_OK, ""}, {wxID_OK, "", fw}, {wxID_CANCEL, ""}},
         2,
         {},
         canceled},
        {"a description without the stem",
         false,
         {{wxID_OK, ""}, {wxID_OK, "", fw}, {wxID_OK, "", fw}},
         3,
         {},
         "The file kzOrbaRIDGE-S-1200C_Update.fpg is not meant for updating device "
         "RIDGES01(kzOrbaRIDGE-S-1200C).\n"},
        {"confirmation declined",
         false,
         {{wxID_OK, ""}, {wxID_OK, "", fw}, {wxID_OK, "", desc}, {wxID_NO, ""}},
         2,
         {},
         canceled},
    };
    for (const auto& c : cases) {
        // All cases use the same device, so the uploads from before are remembered and cut off
        // below.
        const Lines before = simLines("RIDGES01", "upload");
        setDialogScript(c.answers);
        const size_t mark = log().size();
        {
            const auto handler = orba("RIDGES01", firmware);
            EXPECT_EQ(handler->updateFirmware(c.unattended, true, false), c.status) << c.what;
        }
        // No answer may be left over: a dialog that did not appear would otherwise go unnoticed in
        // the cases that end early.
        EXPECT_EQ(scriptedAnswersLeft(), 0u) << c.what;
        const Lines after = simLines("RIDGES01", "upload");
        EXPECT_EQ(Lines(after.begin() + static_cast<long>(before.size()), after.end()), c.uploads) << c.what;
        if (!c.last.empty()) {
            EXPECT_TRUE(log().Mid(mark).EndsWith(c.last)) << c.what << "\n" << log().Mid(mark);
        }
        if (c.unattended) {
            // Stops the test if the number is wrong, because the entries are accessed by index
            // next.
            ASSERT_EQ(shownDialogs().size(), 2u);
            EXPECT_EQ(shownDialogs()[0].caption, "Please select the firmware file");
            // Pairs of a label and a pattern, separated by bars. The device's own firmware name
            // comes first and is what the dialog starts with; archives and all files follow.
            EXPECT_EQ(shownDialogs()[0].value,
                      "kzOrbaRIDGE-S-1200C firmware file (kzOrbaRIDGE-S-1200C_Update*.fpg)|"
                      "kzOrbaRIDGE-S-1200C_Update*.fpg|All update files (*.kzu)|*.kzu|All files|*.*");
            EXPECT_EQ(shownDialogs()[1].caption,
                      "Please select the GenICam description file that came with the firmware");
            EXPECT_EQ(shownDialogs()[1].value,
                      "kzOrbaRIDGE-S-1200C GenICam description file (HOLVENT_kzOrbaRIDGE-S_GigE*.zip)|"
                      "HOLVENT_kzOrbaRIDGE-S_GigE*.zip");
        }
        // Each case brings its own script, so the old one is taken away before the next begins.
        removeDialogScript();
    }
}

// A driver that cannot upload: its error ends the road at the description, before the firmware file.
TEST_F(UpdateRoad, ARIDGESUploadTheDriverRefusesStopsTheRoad) {
    const std::string folder = makeRIDGESFolder({"HOLVENT_kzOrbaRIDGE-S_GigE_1_2_3.zip"});
    const std::string description = folder + "/HOLVENT_kzOrbaRIDGE-S_GigE_1_2_3.zip";
    const size_t mark = log().size();
    {
        const auto handler = orba("RIDGES02", folder + "/" + kRIDGESFirmware);
        EXPECT_EQ(handler->updateFirmware(true, true, false), 5);
    }
    const wxString added = log().Mid(mark);
    // Nothing follows the description's result, so installing the firmware was not even announced.
    EXPECT_TRUE(added.EndsWith("Result of the installation of " + wxString::FromUTF8(description) +
                               ": Upload of HOLVENT_kzOrbaRIDGE-S_GigE_1_2_3.zip failed: -2127\n"))
        << added;
    EXPECT_EQ(simLines("RIDGES02", "upload"), Lines{uploadLine(description, -2127)});
    EXPECT_TRUE(simLines("RIDGES02", "file").empty());
    EXPECT_FALSE(device("RIDGES02")->isOpen());
}

// One sizer item as "spacer N", "window NAME (border B)" or "row" of a nested sizer, with its flags.
std::string describe(const wxSizerItem& item, bool horizontal) {
    // Only the extent along the sizer's direction counts for a spacer: the width in a row, the
    // height in a column. A spacer 10 wide in a row reads "spacer 10" whatever its height.
    if (item.IsSpacer())
        return "spacer " + std::to_string(horizontal ? item.GetSize().x : item.GetSize().y);
    std::string out = item.IsSizer() ? std::string("row") : item.GetWindow()->GetName().utf8_string();
    // "all" needs all four side bits of wxALL; a border on one to three sides reads "some". A
    // button with 7 pixels around it gives "button border 7 all".
    if (item.GetBorder() != 0)
        out += " border " + std::to_string(item.GetBorder()) +
               ((item.GetFlag() & wxALL) == wxALL ? " all" : " some");
    if (item.GetFlag() & wxALIGN_RIGHT)
        out += " right";
    if (item.GetProportion() != 0)
        out += " proportion";
    return out;
}

Lines itemsOf(const wxSizer* sizer) {
    Lines out;
    // The sizer must be a wxBoxSizer, as only that has an orientation. The result keeps the layout
    // order of the children.
    const bool horizontal = dynamic_cast<const wxBoxSizer*>(sizer)->GetOrientation() == wxHORIZONTAL;
    for (const wxSizerItem* item : sizer->GetChildren())
        out.push_back(describe(*item, horizontal));
    return out;
}

// The confirmation's window tree: the dialog's one panel holds every control, laid out in a column of three
// rows with the spacers and borders as the tool has always had them; the box starts as asked.
// Interactive, every dialog through the seam and pictured: two files that fit the device equally well, so
// that the user chooses (the first of the texts in descending order is preselected); the confirmation with
// its box; the progress dialogs of the steps.
TEST_F(UpdateRoad, InteractiveWithTwoEqualCandidates) {
    const FakeClock clock;
    const std::string dir = root_ + "/equal.d";
    fs::create_directories(dir);
    std::ofstream description(dir + "/packageDescription.xml");
    description << "<PackageDescription Version=\"1.0\">";
    // The key "*" fits any product and the revision range is the same for both, so neither file is
    // the better match and the road has to ask.
    for (const std::string version : {"1.1.87.0", "1.1.88.0"}) {
        std::ofstream(dir + "/fw_" + version + ".bin", std::ios::binary) << handlers_test::simulatedImage(version);
        description << "<File Name=\"fw_" << version << ".bin\" Type=\"Firmware\" Description=\"d\" Version=\""
                    << version << "\"><SuitableProductKey Name=\"*\" RevisionMin=\"0.0\" RevisionMax=\"9.9\"/></File>";
    }
    description << "</PackageDescription>";
    // This stream has a name and would stay open to the end of the test, so it is closed by hand;
    // otherwise zip could pack an incomplete description.
    description.close();
    const std::string archive = root_ + "/equal.kzu";
    ASSERT_EQ(std::system(("cd '" + dir + "' && zip -q -r '" + archive + "' .").c_str()), 0);
    setUserSets("RIDGEXI1", "UserSet1", "chosen");
    // One answer for each dialog, in order. The 1 in the fourth ticks the box that keeps the user
    // sets.
    setDialogScript({{wxID_OK, guitest::screenshotPath("close-applications")},
                     {wxID_OK, guitest::screenshotPath("archive-dialog"), wxString::FromUTF8(archive)},
                     {wxID_OK, guitest::screenshotPath("equal-candidates")},
                     {wxID_OK, guitest::screenshotPath("confirmation"), "", 1},
                     {wxID_OK, guitest::screenshotPath("done")}});
    // The extension is cut off because each progress dialog's title is appended: progress.png
    // leads to progress-rebooting-device.png and the like, which are looked for at the end.
    setProgressDialogPictures(guitest::screenshotPath("progress").BeforeLast('.'));
    // Not "Always Select Best Matching Firmware For Device".
    const bool best = frame_->selectBestMatchingFirmwareItem->IsChecked();
    frame_->selectBestMatchingFirmwareItem->Check(false);
    {
        const auto handler = orba("RIDGEXI1", archive);
        handler->showProgressDialogs = true;
        // The second argument does not ask for the user sets to be kept, yet they survive below:
        // interactive, the answer in the confirmation decides, not the argument.
        EXPECT_EQ(handler->updateFirmware(false, false, false), 0);
    }
    frame_->selectBestMatchingFirmwareItem->Check(best);
    std::vector<wxString> captions;
    for (const ShownDialog& shown : shownDialogs())
        captions.push_back(shown.caption);
    EXPECT_EQ(captions, (std::vector<wxString>{"Firmware Update",
                                               "Please select the update archive containing the firmware",
                                               "Please select a file to upload and install on the device",
                                               "Firmware Update", "Information"}));
    ASSERT_EQ(shownDialogs().size(), 5u);
    EXPECT_EQ(shownDialogs()[2].choices.size(), 2u);
    EXPECT_TRUE(shownDialogs()[2].choices[0].Contains("fw_1.1.88.0.bin")) << shownDialogs()[2].choices[0];
    removeDialogScript();
    EXPECT_EQ(simLines("RIDGEXI1", "programs").back(), "1.1.88.0");
    EXPECT_EQ(userSets("RIDGEXI1"), std::make_pair(std::string("UserSet1"), std::string("chosen")));
    for (const char* title : {"backing-up-device-data", "applying-firmware-update", "storing-firmware-to-flash",
                              "rebooting-device", "restoring-device-data"})
        EXPECT_TRUE(fs::exists(guitest::screenshotPath("progress").BeforeLast('.').utf8_string() + "-" + title +
                               ".png"))
            << title;
}

// Needs neither camera nor archive, so it is a plain test that builds the dialog directly, once
// with the box ticked and once without.
TEST(FirmwareUpdateConfirmation, WindowTree) {
    for (const bool keep : {true, false}) {
        FirmwareUpdateConfirmationDialog dialog(nullptr, wxID_ANY, "Firmware Update", wxDefaultPosition,
                                                wxDefaultSize, 138, "Are you sure?", keep);
        EXPECT_EQ(dialog.GetName(), "FirmwareUpdateConfirmationDialog");
        // The toolkit adds keyboard traversal to every dialog.
        EXPECT_EQ(dialog.GetWindowStyleFlag() & ~wxTAB_TRAVERSAL, 138);
        EXPECT_EQ(dialog.GetBackgroundColour(), wxColour(255, 255, 255));
        EXPECT_EQ(dialog.keepUserSetSettings(), keep);
        ASSERT_EQ(dialog.GetChildren().size(), 1u);
        const wxWindow* panel = dialog.GetChildren().front();
        EXPECT_EQ(panel->GetName(), "panel");
        Lines children;
        for (const wxWindow* child : panel->GetChildren())
            children.push_back(child->GetName().utf8_string() + ":" + child->GetLabel().utf8_string());
        // Sorted, because the order in which the controls were created is of no interest here; the
        // layout is checked through the sizers below. The expected list must therefore be in
        // alphabetical order.
        std::sort(children.begin(), children.end());
        EXPECT_EQ(children, (Lines{"button:Cancel", "button:OK",
                                   "check:Keep UserSet Settings(Takes longer but preserves UserSet settings "
                                   "stored on the device)",
                                   "staticBitmap:", "staticText:Are you sure?"}));
        const wxSizer* column = panel->GetSizer();
        ASSERT_NE(column, nullptr);
        // Spacers and rows alternate, so the rows are at the odd places 1, 3 and 5, which are the
        // indexes used next. Adding or removing a spacer moves them.
        EXPECT_EQ(itemsOf(column), (Lines{"spacer 10", "row", "spacer 20", "row", "spacer 5", "row right"}));
        const wxSizerItemList& rows = column->GetChildren();
        EXPECT_EQ(itemsOf(rows[1]->GetSizer()),
                  (Lines{"spacer 10", "staticBitmap", "spacer 10", "staticText", "spacer 10"}));
        EXPECT_EQ(itemsOf(rows[3]->GetSizer()), (Lines{"spacer 10", "check", "spacer 10"}));
        EXPECT_EQ(itemsOf(rows[5]->GetSizer()), (Lines{"button border 7 all", "button border 7 all"}));
        // Both buttons read the same in the row above, so they are told apart by their ids, which
        // also decide what the dialog returns.
        const auto* ok = dynamic_cast<const wxButton*>(dialog.FindWindow(wxID_OK));
        const auto* cancel = dynamic_cast<const wxButton*>(dialog.FindWindow(wxID_CANCEL));
        ASSERT_TRUE(ok && cancel);
        EXPECT_EQ(ok->GetLabel(), "OK");
        EXPECT_EQ(cancel->GetLabel(), "Cancel");
    }
}

}  // namespace
