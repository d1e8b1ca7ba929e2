// The firmware roads that take no archive, with the main frame's log in a real window: the PCIe camera's
// update through its interface's method, the TARN driver's own firmware, the BASALT grabbers' serial flash
// and permanent DMA buffer. Waits run on a replaced clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <wx/msgdlg.h>

#include "HandlerFrameTest.h"
#include "platform/devhub/devhubTestSeams.h"
#include "tools/camdesk/handlers/CEpcs.h"
#include "tools/camdesk/handlers/DeviceHandlerBASALT.h"
#include "tools/camdesk/handlers/DeviceHandlerOrbaQUILL.h"
#include "tools/camdesk/handlers/DeviceHandlerOrbaTARN.h"
#include "tools/common/Exceptions.h"
#include "tools/common/LogText.h"

namespace {

using handlers_test::FakeClock;
using handlers_test::simLines;
using Lines = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

constexpr const char* kQuill = "kzOrbaQUILL-5000M";
constexpr const char* kTarn = "kzOrbaTARN-200G";
// 524288 bytes, the capacity that the report about a file with too much data names.
constexpr size_t kSmallFlash = 512u << 10;
constexpr size_t kPage = 256;
// Positions of columns in the frame's device list; they must follow the order in which the frame
// creates them.
constexpr int kColumnSerial = 2;
constexpr int kColumnFirmwareVersion = 4;
constexpr int kColumnDMABuffer = 6;

// The path is the same in each run, so SetUpTestSuite empties the folder before anything is
// written to it.
std::string scratch() {
    const char* build = std::getenv("KZ_TEST_BUILD_DIR");
    return std::string(build ? build : "/tmp") + "/other-families";
}

// A clock that moves by a step at every reading and by the whole sleep: busy polls that never sleep still
// reach their deadlines.
class TickingClock {
public:
    // The step is given in milliseconds and kept in nanoseconds, the unit of the clock source. The
    // time itself is not reset, so it goes on from where an earlier TickingClock in the process
    // stopped.
    explicit TickingClock(int64_t stepMs) : previous_(win32::setClockSource({&nowNs, &sleepUntilNs})) {
        step() = stepMs * 1000000;
    }
    // A copy would put the previous clock source back a second time, perhaps while another clock
    // is in use.
    TickingClock(const TickingClock&) = delete;
    TickingClock& operator=(const TickingClock&) = delete;
    ~TickingClock() { win32::setClockSource(previous_); }

private:
    // The clock source takes plain functions without an object, so the state they work on has to
    // be static.
    static std::atomic<int64_t>& now() {
        static std::atomic<int64_t> value{1000000000};
        return value;
    }
    static std::atomic<int64_t>& step() {
        static std::atomic<int64_t> value{1000000};
        return value;
    }
    // fetch_add returns the value from before the addition, so each reading is one step later than
    // the one before it, also when several threads read.
    static int64_t nowNs() { return now().fetch_add(step()); }
    // Moves the time forward to the deadline and not back: a deadline that has passed changes
    // nothing. A failed exchange reloads the current value, so the loop ends as well when another
    // thread has moved the time beyond the deadline.
    static void sleepUntilNs(int64_t deadline) {
        int64_t current = now();
        while (current < deadline && !now().compare_exchange_weak(current, deadline)) {
        }
    }
    // The source in force before this one, put back by the destructor; clocks that are nested must
    // therefore end in reverse order.
    win32::ClockSource previous_;
};

// Swaps the bit order within each byte and leaves the order of the bytes: for 0x01, bit 0 sets
// 0x80 >> 0, which gives 0x80, and 0x80 gives 0x01.
Bytes reversedBits(const Bytes& bytes) {
    Bytes out;
    for (const uint8_t b : bytes) {
        uint8_t r = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (b & (1u << bit))
                r |= static_cast<uint8_t>(0x80u >> bit);
        out.push_back(r);
    }
    return out;
}

// Reads the file in which the simulator keeps the flash, below the simulation root. A missing or
// shorter file gives no bytes at all, so a comparison with the expected contents fails and does
// not pass on a part.
Bytes readFlash(const std::string& serial, size_t size) {
    std::ifstream in(scratch() + "/root/devicesim/" + serial + "/serial-flash.bin", std::ios::binary);
    Bytes bytes(size);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    return in ? bytes : Bytes();
}

// A 64 KiB file whose every eighth page is erased, with odd data elsewhere.
Bytes patternFile(size_t size) {
    Bytes bytes(size);
    // Pages 3, 11, 19 and so on are 0xFF throughout. In the others i * 7 alone would repeat with
    // each page, as 256 * 7 is a multiple of 256; the page number added to it makes neighbouring
    // pages differ, so a page written to the wrong place is noticed.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (i / kPage) % 8 == 3 ? 0xFF : static_cast<uint8_t>(i * 7 + i / kPage);
    return bytes;
}

// The stream is a temporary that closes with the statement, so the file is complete when the path
// is returned. An earlier file of that name is replaced, and no bytes give an empty file.
std::string writeFile(const std::string& name, const Bytes& bytes) {
    const std::string path = scratch() + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Counts by the start of the line, so the caller decides how exact the match is: "program " takes
// all program commands, "program 0x000200+256" one page of one size.
size_t countLines(const Lines& lines, const std::string& start) {
    size_t n = 0;
    for (const std::string& line : lines)
        n += line.rfind(start, 0) == 0;
    return n;
}

// The search goes on one character after each hit, so a hit that overlaps the one before would be
// counted too.
size_t occurrences(const wxString& text, const wxString& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != wxString::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The frame and its log come from the base class; this one adds the scenario, handlers of a given
// type and views of the log and the device list. Tests compare the simulator's lines as a whole,
// so they rely on finding none from an earlier test.
class OtherFamilies : public handlers_test::HandlerFrameTest {
protected:
    // The simulation root must exist and be named in the environment before devices are opened,
    // since the simulator keeps its flash files there; readFlash reads from the same place.
    static void SetUpTestSuite() {
        std::filesystem::remove_all(scratch());
        std::filesystem::create_directories(scratch() + "/root");
        setenv("KZ_SIMULATION_ROOT", (scratch() + "/root").c_str(), 1);
        handlers_test::useScenario("OtherFamilies.xml");
    }
    // Makes the handler through handlerOf, as its own type. A handler of another type fails the
    // test and gives null. Without a frame the handler has neither a log nor anyone to ask, which
    // some tests want.
    template <typename Handler>
    std::unique_ptr<Handler> made(const char* serial, bool withFrame = true) {
        std::unique_ptr<DeviceHandler> handler = handlerOf(serial);
        auto* typed = dynamic_cast<Handler*>(handler.get());
        EXPECT_NE(typed, nullptr) << serial;
        if (!typed)
            return nullptr;
        // Ownership passes to typed at this point and not before the check, so that a handler of
        // the wrong type is still deleted by the first pointer.
        handler.release();
        typed->frame = withFrame ? frame_ : nullptr;
        typed->showProgressDialogs = false;
        return std::unique_ptr<Handler>(typed);
    }
    // The mark is the size of the log before the step under test, so the result is what that step
    // has added.
    wxString logSince(size_t mark) const { return log().Mid(mark); }
    // The colour of the log's text at that position.
    wxColour colourAt(size_t position) const {
        // The style is read from the text control itself, so a position in the log's text must be
        // the same position in the control.
        wxTextAttr attr;
        frame_->logCtrl->GetStyle(static_cast<long>(position), attr);
        return attr.GetTextColour();
    }
    // The device list's text in that column of the device's row.
    std::string rowText(const char* serial, int column) const {
        for (int row = 0; row < frame_->deviceList->GetItemCount(); ++row) {
            if (frame_->deviceList->GetItemText(row, kColumnSerial) == serial)
                return frame_->deviceList->GetItemText(row, column).utf8_string();
        }
        return "no row";
    }
    // The variable can just force the process to count as not elevated; yes removes it. It stays
    // as set after the test, so a test that depends on it has to call this itself.
    static void runAsAdministrator(bool yes) {
        if (yes)
            unsetenv(kz::forceNotElevatedVariable);
        else
            setenv(kz::forceNotElevatedVariable, "1", 1);
    }
};

// ---- The PCIe camera ----

TEST_F(OtherFamilies, ThePCIeCameraTakesTheProducersFirmwareAndIsWaitedFor) {
    // The wait for the camera's return sleeps on this clock, so it takes no real time and the
    // logged 6000 ms is exact.
    const FakeClock clock;
    runAsAdministrator(true);
    const size_t mark = log().size();
    // With the first argument true no dialog is shown: the questions and notices go to the log,
    // with their titles in front, and count as confirmed.
    EXPECT_EQ(made<DeviceHandlerOrbaQUILL>("QUILL101")->updateFirmware(true, false, false), 0);
    const wxString added = logSince(mark);
    const char* inOrder[] = {
        "Firmware Update: Are you sure you want to update the firmware of device QUILL101?\n",
        "Information: The firmware will now be updated. During this time (approx. 30 sec.) the application "
        "will "
        "not react.",
        "Updating firmware of device QUILL101(kzOrbaQUILL-5000M). This might take some time. Please be "
        "patient.\n",
        "Successfully updated firmware of device QUILL101(kzOrbaQUILL-5000M).\n",
        "Rebooting device 'QUILL101' took 6000 ms.\n",
        "Information: The Firmware has been updated. The new Firmware is active now and the device can be "
        "used "
        "again by other applications.\n",
    };
    size_t at = 0;
    for (const char* line : inOrder) {
        // Each line is looked for behind the start of the one before, so the order is checked
        // while other lines may stand between them.
        const size_t found = added.find(line, at);
        ASSERT_NE(found, wxString::npos) << line << "\n" << added;
        at = found + 1;
    }
    EXPECT_EQ(simLines("QUILL101", "programs"), Lines{"1.4.0.2"});
    EXPECT_EQ(simLines("QUILL101", "reboots").size(), 1u);
    EXPECT_EQ(device("QUILL101")->firmwareVersion.readS(), "1.4.0.2");
    // The frame's rescan after the command shows it in the camera's row.
    frame_->rescanDevices(false);
    // The row is compared by its start, as the list may add a remark after the version.
    EXPECT_EQ(rowText("QUILL101", kColumnFirmwareVersion).rfind("1.4.0.2", 0), 0u)
        << rowText("QUILL101", kColumnFirmwareVersion);
}

TEST_F(OtherFamilies, ThePCIeCamerasRefusalsAndFailures) {
    const FakeClock clock;
    runAsAdministrator(true);
    const struct {
        const char* serial;
        int status;
        const char* logged;  // a line of the addition
        // How often the wait for the camera slept: 0 shows that it was not entered, 60 that it ran
        // to its end.
        int64_t sleeps;      // of the reboot wait
    } cases[] = {
        // The method answers an error: no success line, no wait.
        {"QUILL102", 7,
         "An error occurred: Internal error(Method 'kzDeviceUpdateFirmware@i' failed with -2124)(please "
         "refer "
         "to the manual for this error code).\n",
         0},
        // No method on its interface: both prompts, then the unsupported line.
        {"QUILL104", 1, "Device QUILL104(kzOrbaQUILL-5000M) doesn't support firmware updates.\n", 0},
        // Never back: the whole wait, no reboot time.
        {"QUILL103", 0, "Successfully updated firmware of device QUILL103(kzOrbaQUILL-5000M).\n", 60},
    };
    for (const auto& c : cases) {
        const size_t mark = log().size();
        // The counter is reset when the clock is made and not between rows, so each row takes the
        // difference.
        const int64_t sleeps = FakeClock::sleepCount();
        EXPECT_EQ(made<DeviceHandlerOrbaQUILL>(c.serial)->updateFirmware(true, false, false), c.status)
            << c.serial;
        const wxString added = logSince(mark);
        EXPECT_NE(added.find(c.logged), wxString::npos) << c.serial << "\n" << added.utf8_string();
        EXPECT_EQ(FakeClock::sleepCount() - sleeps, c.sleeps) << c.serial;
        // No row may report a reboot time, not even QUILL103: its update succeeds with status 0,
        // but the camera does not come back, so there is no time to tell.
        EXPECT_EQ(added.find("Rebooting device"), wxString::npos) << c.serial;
        if (c.status != 0) {
            EXPECT_EQ(added.find("Successfully"), wxString::npos) << c.serial;
        }
    }
    // One question for each of the three rows, also for QUILL104, which turns out to be
    // unsupported after it was asked. The whole log is counted here, not the addition of one row.
    EXPECT_EQ(occurrences(log(), "Firmware Update: Are you sure"), 3u);
}

// Here the call itself fails, whereas for QUILL102 the call works and the method's result is an
// error. Both end with status 7 but log different lines.
TEST_F(OtherFamilies, APCIeUpdateCallThatFailsIsLoggedInRed) {
    const FakeClock clock;
    runAsAdministrator(true);
    // The handler is made before the failure is armed, so that no call made during its
    // construction can use the failure up.
    const std::unique_ptr<DeviceHandlerOrbaQUILL> quill = made<DeviceHandlerOrbaQUILL>("QUILL101");
    const size_t mark = log().size();
    devhubTestFailCall("devhubCallMethod", 1, DEVHUB_INTERNAL_ERROR, "The interface refused the call");
    EXPECT_EQ(quill->updateFirmware(true, false, false), 7);
    const wxString added = logSince(mark);
    const size_t failed = added.find("Failed to update firmware of device QUILL101(kzOrbaQUILL-5000M). ");
    ASSERT_NE(failed, wxString::npos) << added;
    EXPECT_NE(added.find("(numerical error representation: -2124 (", failed), wxString::npos) << added;
    // Looks at the second character of the failure line, which is well inside the coloured text
    // whatever stands before it.
    EXPECT_EQ(colourAt(mark + failed + 1), wxColour(255, 0, 0));
    EXPECT_EQ(added.find("Successfully"), wxString::npos) << added;
    EXPECT_TRUE(simLines("QUILL101", "programs").empty());
}

// The check for administrator rights comes before the question about the update: the log gets the
// cancel line alone, and the one dialog shown is the offer to restart.
TEST_F(OtherFamilies, WithoutAdministratorRightsNothingIsWrittenToThePCIeCamera) {
    const FakeClock clock;
    runAsAdministrator(false);
    setDialogScript({{wxID_CANCEL, guitest::screenshotPath("restart-as-administrator")}});
    const size_t mark = log().size();
    EXPECT_EQ(made<DeviceHandlerOrbaQUILL>("QUILL101")->updateFirmware(true, false, false), 5);
    EXPECT_EQ(logSince(mark), "Operation canceled by the user.\n");
    ASSERT_EQ(shownDialogs().size(), 1u);
    EXPECT_EQ(shownDialogs()[0].caption, "Administrator Rights Needed");
    // Without a frame there is no one to ask.
    EXPECT_EQ(made<DeviceHandlerOrbaQUILL>("QUILL101", false)->updateFirmware(true, false, false), 7);
    // Still the one dialog of the first call, so the handler without a frame has refused without
    // asking.
    EXPECT_EQ(shownDialogs().size(), 1u);
    // No method was called on the interface by either attempt; the next line confirms that the
    // camera was not programmed.
    EXPECT_TRUE(simLines("consumer", "call").empty());
    EXPECT_TRUE(simLines("QUILL101", "programs").empty());
}

TEST_F(OtherFamilies, ThePCIeUpdateDeclinedInTheDialog) {
    runAsAdministrator(true);
    setDialogScript({{wxID_NO, guitest::screenshotPath("question")}});
    // With false as first argument the question is a real dialog. Declining it gives 7 here, while
    // the TARN handler returns 2 for the same answer.
    EXPECT_EQ(made<DeviceHandlerOrbaQUILL>("QUILL101")->updateFirmware(false, false, false), 7);
    ASSERT_EQ(shownDialogs().size(), 1u);
    EXPECT_EQ(shownDialogs()[0].caption, "Firmware Update");
    EXPECT_TRUE(simLines("consumer", "call").empty());
}

// ---- TARN ----

TEST_F(OtherFamilies, TheTARNDriversNewestVersion) {
    // The driver's offer is not sorted, so the highest number has to be picked: 3, 7, 5 gives 7.
    // That is status 0 for a device running 6 and status 2 for one running 7. An empty offer and a
    // missing one are both status 1.
    const struct {
        const char* serial;
        int status;
        int major;  // of the out version; -1: untouched
    } cases[] = {
        {"TARN0601", 0, 7},   // offers 3, 7, 5 running 6
        {"TARN0701", 2, 7},   // running 7
        {"TARN0606", 1, -1},  // an empty offer
        {"TARN0607", 1, -1},  // no offer
    };
    for (const auto& c : cases) {
        // A new version starts with a major part of -1, which shows in the last two rows that it
        // was not written.
        VersionNumber version;
        const std::unique_ptr<DeviceHandlerOrbaTARN> tarn = made<DeviceHandlerOrbaTARN>(c.serial);
        EXPECT_EQ(tarn->getLatestFirmwareVersion(version), c.status) << c.serial;
        EXPECT_EQ(version.major, c.major) << c.serial;
        if (c.major > 0) {
            EXPECT_EQ(version, (VersionNumber{c.major, 0, 0, 0})) << c.serial;
            // The version has four parts inside, {7, 0, 0, 0}, but is shown as the one number that
            // this driver uses.
            EXPECT_EQ(tarn->formatFirmwareVersion(version), "7");
        }
    }
    // The device list offers the one-number version.
    EXPECT_EQ(rowText("TARN0601", kColumnFirmwareVersion),
              "6 (UPDATE AVAILABLE FROM LOCAL ARCHIVE (Version 7))");
}

TEST_F(OtherFamilies, TheTARNDriverWritesItsFirmware) {
    // The status follows the driver's result and not the text alone: "No update has been performed
    // so far." is still 0, but without the notice to reconnect the device, which belongs to a real
    // success.
    const struct {
        const char* serial;
        int status;
        const char* logged;  // the line after "Updating ..."
        bool resultBox;
    } cases[] = {
        // The result's text and ".\n", also after a text that ends with a full stop.
        {"TARN0601", 0, "Successfully performed firmware update.\n", true},
        {"TARN0602", 7, "Error during firmware update..\n", false},
        {"TARN0613", 7, "Error during firmware verify..\n", false},
        {"TARN0603", 0, "No update has been performed so far.\n", false},
        {"TARN0604", 1, "Device TARN0604(kzOrbaTARN-200G) doesn't support firmware updates.\n", false},
        {"TARN0605", 7,
         "An error occurred: Internal error(please refer to the manual for this error code).\n", false},
    };
    for (const auto& c : cases) {
        const size_t mark = log().size();
        EXPECT_EQ(made<DeviceHandlerOrbaTARN>(c.serial)->updateFirmware(true, false, false), c.status)
            << c.serial;
        const wxString updating = wxString::Format(
            "Updating firmware of device %s(%s). This might take some time. Please be patient.\n", c.serial,
            kTarn);
        // The whole addition is compared, so a line too many fails as well. The questions come
        // first, then the updating line, then the result.
        wxString expected =
            wxString::Format(
                "Firmware Update: Are you sure you want to update the firmware of device %s?\n"
                "Information: The firmware will now be updated. During this time(approx. 30 sec.) "
                "the application will not react. Please be patient.\n",
                c.serial) +
            updating + c.logged;
        if (c.resultBox)
            expected += wxString::Format(
                "Update Result: Update successful. Please disconnect and reconnect device "
                "%s(%s) now to activate the new firmware.\n",
                c.serial, kTarn);
        EXPECT_EQ(logSince(mark).utf8_string(), expected.utf8_string()) << c.serial;
    }
    // The device now reports the highest version of its offer, 7, and the one whose update failed
    // still has 6.
    EXPECT_EQ(device("TARN0601")->firmwareVersion.read(), 7);
    EXPECT_EQ(device("TARN0602")->firmwareVersion.read(), 6);
}

// Declining logs a line and returns 2; the simulator must show no update for the device.
TEST_F(OtherFamilies, TheTARNUpdateDeclined) {
    setDialogScript({{wxID_NO, ""}});
    const size_t mark = log().size();
    EXPECT_EQ(made<DeviceHandlerOrbaTARN>("TARN0601")->updateFirmware(false, false, false), 2);
    EXPECT_EQ(logSince(mark), "Firmware update canceled for device TARN0601(kzOrbaTARN-200G).\n");
    EXPECT_TRUE(simLines("TARN0601", "firmwareUpdate").empty());
}

// ---- BASALT: the serial flash ----

TEST_F(OtherFamilies, AnRpdFileIsProgrammedBitReversedAndVerified) {
    // Waiting for the flash polls its status without sleeping, so time has to move with each
    // reading, here by 1 ms, for a deadline to be reached at all.
    const TickingClock clock(1);
    // 64 KiB are 256 pages, and one in eight, 32 in all, is erased; the counts of commands below
    // follow from this.
    const Bytes file = patternFile(64u << 10);
    writeFile("grabber.rpd", file);
    const std::unique_ptr<DeviceHandlerBASALT> basalt = made<DeviceHandlerBASALT>("BASALT01");
    basalt->setFirmwarePath(wxString::FromUTF8(scratch()));
    basalt->setFirmwareFile("grabber.rpd");
    basalt->setFirmwareFile("");  // an empty name keeps the earlier one
    const size_t mark = log().size();
    EXPECT_EQ(basalt->updateFirmware(true, false, false), 0);
    const wxString added = logSince(mark);
    const wxString report =
        "Programming completed successfully.\nPlease note, that the new software will not be activated after "
        "the "
        "system has been shutdown, switched off completely and switched back on again. A simple reboot will "
        "NOT "
        "be sufficient.\nThe update task has now finished. The firmware will be verified now!\nVerification "
        "of "
        "the firmware successful.\n";
    EXPECT_TRUE(added.EndsWith(report)) << added;
    EXPECT_TRUE(
        added.StartsWith(wxString::Format("Information: The firmware will now be updated using file "
                                          "'%s/grabber.rpd'.",
                                          scratch())))
        << added;
    // The last character of the log is the line break, so the one before it belongs to the final
    // line. It must have the normal colour, as failures are written in red.
    EXPECT_EQ(colourAt(log().size() - 2), makeLogColourAttr().GetTextColour());

    // The flash holds each byte of the file with its bits reversed. Behind the file's 64 KiB it
    // must read 0xFF up to its capacity, because the whole flash is erased first.
    Bytes expected = reversedBits(file);
    expected.resize(kSmallFlash, 0xFF);
    EXPECT_EQ(readFlash("BASALT01", kSmallFlash), expected);
    const Lines spi = simLines("BASALT01", "spi");
    // Signature, then the 128 bytes read at the search; erased pages get no program command.
    ASSERT_GE(spi.size(), 4u);
    EXPECT_EQ(spi[0], "signature");
    EXPECT_EQ(spi[1], "read 0x000000+128");
    EXPECT_EQ(countLines(spi, "erase"), 1u);
    // 224 pages are written. The 32 erased ones need no command, since the erase has already left
    // them at 0xFF.
    EXPECT_EQ(countLines(spi, "program "), 256u - 32u);
    // Page 3 starts at 3 * 256 = 0x300 and is the first erased one; page 2 at 0x200 is written in
    // full.
    EXPECT_EQ(countLines(spi, "program 0x000300+"), 0u);
    EXPECT_EQ(countLines(spi, "program 0x000200+256"), 1u);
    // One read from the search for the flash and one for each of the 256 pages in the
    // verification, where the pages that were not programmed are checked too.
    EXPECT_EQ(countLines(spi, "read "), 1u + 256u);
    // The access to the flash is opened once, with 1, and closed again, with 0.
    EXPECT_EQ(simLines("BASALT01", "config"), (Lines{"1", "0"}));
}

// What leaves the flash untouched, and what is cut.
TEST_F(OtherFamilies, SerialFlashRefusals) {
    // Each refusal must come before the erase, or the device would lose the firmware it has. The
    // rows end with the one file that may be written, so the flash can be compared after the loop.
    const TickingClock clock(1);
    // Data in the first and the last page of the flash and beyond it; the erased tail has none beyond.
    Bytes beyond(kSmallFlash + kPage, 0xFF);
    std::fill(beyond.begin(), beyond.begin() + 7, 0x5A);
    // The buffer is one page longer than the flash, so its last two pages are the last page of the
    // flash and the one beyond it.
    std::fill(beyond.end() - 2 * kPage, beyond.end(), 0x5A);
    Bytes erasedTail = beyond;
    // Differs from the first buffer in the page beyond the flash alone: with 0xFF there nothing is
    // lost by cutting it, so the file is accepted.
    std::fill(erasedTail.begin() + kSmallFlash, erasedTail.end(), 0xFF);
    writeFile("beyond.rpd", beyond);
    writeFile("tail.rpd", erasedTail);
    writeFile("small.rpd", patternFile(4 * kPage));
    const struct {
        const char* serial;
        const char* path;  // below the scratch folder; null: neither folder nor name
        int status;
        const char* report;  // the end of the log
        bool erased;
    } cases[] = {
        {"BASALT02", "small.rpd", 5, "ERROR! Programming failed (result: -1).\n", false},
        {"BASALT03", "small.rpd", 5,
         "ERROR! Serial flash memory is write protected, please switch S3 to position 'User' and repeat this "
         "process \n",
         false},
        {"BASALT01", "missing.rpd", 4, nullptr, false},
        {"BASALT01", nullptr, 4, "ERROR! Could not open file '/'.\n", false},
        {"BASALT01", "beyond.rpd", 5,
         "ERROR! The file holds data beyond the 524288 bytes of the serial flash memory.\nERROR! Programming "
         "failed (result: -3).\n",
         false},
        {"BASALT01", "tail.rpd", 0, "Verification of the firmware successful.\n", true},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<DeviceHandlerBASALT> basalt = made<DeviceHandlerBASALT>(c.serial);
        if (c.path) {
            basalt->setFirmwarePath(wxString::FromUTF8(scratch()));
            basalt->setFirmwareFile(c.path);
        }
        // BASALT01 stands in several rows and its lines add up, so each row compares with the
        // count from before.
        const size_t erases = countLines(simLines(c.serial, "spi"), "erase");
        const size_t mark = log().size();
        EXPECT_EQ(basalt->updateFirmware(true, false, false), c.status) << c.serial << " " << c.path;
        const wxString added = logSince(mark);
        // The name of the missing file depends on the scratch folder, so its message is put
        // together here and not in the table.
        const wxString report =
            c.report ? wxString(c.report)
                     : wxString::Format("ERROR! Could not open file '%s/%s'.\n", scratch(), c.path);
        EXPECT_TRUE(added.EndsWith(report)) << c.serial << " " << added;
        EXPECT_EQ(colourAt(log().size() - 2),
                  c.status == 0 ? makeLogColourAttr().GetTextColour() : wxColour(255, 0, 0));
        EXPECT_EQ(countLines(simLines(c.serial, "spi"), "erase") - erases, c.erased ? 1u : 0u) << c.serial;
    }
    // The write protection is found before the first page, so no program command may have been
    // sent.
    EXPECT_EQ(countLines(simLines("BASALT03", "spi"), "program"), 0u);
    // The erased tail was cut at the capacity.
    Bytes expected = reversedBits(Bytes(beyond.begin(), beyond.begin() + kSmallFlash));
    EXPECT_EQ(readFlash("BASALT01", kSmallFlash), expected);
}

TEST_F(OtherFamilies, AFileAboveSixtyFourMebibytesIsNotRead) {
    const std::string path = scratch() + "/huge.rpd";
    // Growing an empty file gives it its size without writing any data. (64 << 20) + 1 is 67108865
    // bytes, one more than is accepted.
    std::filesystem::resize_file(writeFile("huge.rpd", {}), (64u << 20) + 1);
    const std::unique_ptr<DeviceHandlerBASALT> basalt = made<DeviceHandlerBASALT>("BASALT01");
    basalt->setFirmwarePath(wxString::FromUTF8(scratch()));
    basalt->setFirmwareFile("huge.rpd");
    const size_t mark = log().size();
    EXPECT_EQ(basalt->updateFirmware(true, false, false), 4);
    EXPECT_TRUE(logSince(mark).EndsWith(
        wxString::Format("ERROR! The file '%s' is too large (67108865 bytes).\n", wxString::FromUTF8(path))))
        << logSince(mark);
    // The size is checked before the device is touched: the access to the flash was not even
    // opened.
    EXPECT_TRUE(simLines("BASALT01", "config").empty());
}

TEST_F(OtherFamilies, AStatusStuckBusyEndsAtTheEraseDeadline) {
    // At 50 ms a reading, 20 readings make a second, so the long deadline of an erase is reached
    // after few polls.
    const TickingClock clock(50);
    writeFile("stuck.rpd", patternFile(kPage));
    const std::unique_ptr<DeviceHandlerBASALT> basalt = made<DeviceHandlerBASALT>("BASALT05");
    basalt->setFirmwarePath(wxString::FromUTF8(scratch()));
    basalt->setFirmwareFile("stuck.rpd");
    const size_t mark = log().size();
    EXPECT_EQ(basalt->updateFirmware(true, false, false), 5);
    EXPECT_TRUE(logSince(mark).EndsWith("ERROR! Programming failed (result: -1).\n")) << logSince(mark);
    EXPECT_EQ(countLines(simLines("BASALT05", "spi"), "program"), 0u);
    // The access is closed after a failure too.
    EXPECT_EQ(simLines("BASALT05", "config"), (Lines{"1", "0"}));
}

TEST_F(OtherFamilies, AReadThatTimesOutFailsTheVerification) {
    const TickingClock clock(1);
    // Erased data only: a lost byte would read as the file's 0xFF.
    writeFile("erased.rpd", Bytes(4 * kPage, 0xFF));
    // With no page to program, the run gets as far as the verification, and a read that timed out
    // must be reported as such, since the comparison alone would not notice it.
    const std::unique_ptr<DeviceHandlerBASALT> basalt = made<DeviceHandlerBASALT>("BASALT06");
    basalt->setFirmwarePath(wxString::FromUTF8(scratch()));
    basalt->setFirmwareFile("erased.rpd");
    const size_t mark = log().size();
    EXPECT_EQ(basalt->updateFirmware(true, false, false), 5);
    EXPECT_TRUE(
        logSince(mark).EndsWith("The firmware will be verified now!\nERROR! The new firmware could not be "
                                "verified(result: -1).\n"))
        << logSince(mark);
}

// 614400 bytes are more than the 524288 of the small flash, so the capacity must be taken from the
// device found. The function is called directly, without a handler or a frame.
TEST_F(OtherFamilies, SixHundredKibibytesIntoTheTwoMebibyteFlash) {
    const TickingClock clock(1);
    Bytes file(600u << 10, 0xFF);
    // Three bytes of data every 64 pages, that is every 16 KiB, and 0xFF between them: most pages
    // need no program command, but the addresses still run over the whole file.
    for (size_t i = 0; i < file.size(); i += 64 * kPage)
        std::fill(file.begin() + static_cast<ptrdiff_t>(i), file.begin() + static_cast<ptrdiff_t>(i + 3),
                  0x01);
    // Data in the very last byte, so that a run that stops short of the end is noticed.
    file.back() = 0x01;
    std::ostringstream report;
    EXPECT_TRUE(programSerialFlash(device("BASALT04"), file.data(), file.size(), report)) << report.str();
    Bytes expected = reversedBits(file);
    // The part of the 2 MiB behind the file must be erased.
    expected.resize(2u << 20, 0xFF);
    EXPECT_EQ(readFlash("BASALT04", 2u << 20), expected);
    // A byte 0x01 of the file is 0x80 in the flash.
    EXPECT_EQ(expected[0], 0x80);
}

TEST_F(OtherFamilies, ARejectedRegisterAccessEndsTheRunWithTheAccessClosed) {
    const TickingClock clock(1);
    const Bytes file = patternFile(4 * kPage);
    // The 300th call falls into the middle of the run, when the access to the flash is already
    // open.
    devhubTestFailCall("devhubCallMethod", 300, DEVHUB_INTERNAL_ERROR, "The driver refused the call");
    std::ostringstream report;
    EXPECT_THROW(programSerialFlash(device("BASALT01"), file.data(), file.size(), report),
                 kzKESTO::acquire::KestoZeverivException);
    // Takes the armed failure back, so that it cannot hit a later call.
    devhubTestFailCall("devhubCallMethod", 0, 0, nullptr);
    // The exception must not leave the access open: the closing 0 is there although the run was
    // cut short.
    EXPECT_EQ(simLines("BASALT01", "config"), (Lines{"1", "0"}));
}

// ---- BASALT: the permanent DMA buffer ----

TEST_F(OtherFamilies, ThePermanentDMABufferSize) {
    const std::unique_ptr<DeviceHandlerBASALT> basalt = made<DeviceHandlerBASALT>("BASALT01");
    int sizeKB = -1;
    // Null is allowed and asks just whether the device has such a buffer; the size is then not
    // returned.
    EXPECT_TRUE(basalt->getPermanentDMABufferSize(nullptr));
    EXPECT_TRUE(basalt->getPermanentDMABufferSize(&sizeKB));
    EXPECT_EQ(sizeKB, 3172);
    EXPECT_EQ(rowText("BASALT01", kColumnDMABuffer), "3172 kB");

    // A driver without the query keeps the entry and the caller's value.
    const std::unique_ptr<DeviceHandlerBASALT> noQuery = made<DeviceHandlerBASALT>("BASALT07");
    const size_t mark = log().size();
    // A value that no device reports, so it can be seen that the failed query does not write to
    // it.
    sizeKB = 11;
    EXPECT_TRUE(noQuery->getPermanentDMABufferSize(nullptr));
    EXPECT_TRUE(noQuery->getPermanentDMABufferSize(&sizeKB));
    EXPECT_EQ(sizeKB, 11);
    EXPECT_TRUE(logSince(mark).StartsWith("Failed to query DMA memory size for BASALT07(")) << logSince(mark);
    EXPECT_EQ(colourAt(mark + 1), wxColour(255, 0, 0));
    // The frame still offers the command for it.
    for (unsigned int i = 0; i < frame_->deviceManager.deviceCount(); ++i) {
        if (frame_->deviceManager.getDevice(i)->serial.readS() == "BASALT07") {
            // The frame is asked by the device's index in its manager, and the menu entry must be
            // enabled for this device although its size could not be read.
            frame_->updateMenuState(static_cast<long>(i));
            EXPECT_TRUE(frame_->updatePermanentDMABufferSizeItem->IsEnabled());
        }
    }
}

// The log gets the same first line in each case, also when the change is then cancelled. Status 2
// is a cancelled size dialog; 5 stands for missing administrator rights, for a refusal by the
// driver and for a handler without a frame.
TEST_F(OtherFamilies, ChangingThePermanentDMABufferSize) {
    const wxString trying =
        "Trying to update permanent DMA buffer size now. Please note that this change will not become "
        "effective "
        "until the system has been rebooted.\n";
    const struct {
        const char* serial;
        bool administrator;
        // The answers in the order in which the dialogs appear, the last field being the size in
        // MiB. Without administrator rights the size is asked first and the restart after it, so
        // that row has two.
        std::deque<ScriptedAnswer> answers;
        int status;
        const char* logged;   // after the first line
        // The bytes sent and the driver's result. 5 MiB are 5 * 1048576 = 5242880. An entry of
        // 5000 is held at 2047 MiB, 2146435072 bytes; 2048 MiB would be 2147483648, one more than
        // a signed 32-bit number can hold.
        const char* written;  // the simulator's line; null: none
    } cases[] = {
        // The dialog offers the current 3 MiB (its picture); 0 is sent as "0" and a line break.
        {"BASALT01",
         true,
         {{wxID_CANCEL, guitest::screenshotPath("size-dialog")}},
         2,
         "Operation canceled by the user.\n",
         nullptr},
        {"BASALT01", true, {{wxID_OK, "", "", 0}}, 0, "", "0 -> 0"},
        // The dialog holds no more than 2047 MiB, whose byte count still fits the driver's parameter.
        {"BASALT01", true, {{wxID_OK, "", "", 5000}}, 0, "", "2146435072 -> 0"},
        {"BASALT01",
         false,
         {{wxID_OK, "", "", 5}, {wxID_CANCEL, ""}},
         5,
         "Operation canceled by the user.\n",
         nullptr},
        {"BASALT08",
         true,
         {{wxID_OK, "", "", 5}},
         5,
         "Failed to update DMA memory: BASALT08(Invalid argument).\n",
         "5242880 -> -2105"},
        {"BASALT07", true, {}, 5, "Failed to update DMA memory: BASALT07(", nullptr},
    };
    for (const auto& c : cases) {
        runAsAdministrator(c.administrator);
        setDialogScript(c.answers);
        // BASALT01 is written to in more than one row, so the count from before is taken off
        // below.
        const size_t writes = simLines(c.serial, "dma-write").size();
        const size_t mark = log().size();
        EXPECT_EQ(made<DeviceHandlerBASALT>(c.serial)->setPermanentDMABufferSize(false), c.status)
            << c.serial;
        const wxString added = logSince(mark);
        EXPECT_TRUE(added.StartsWith(trying + c.logged)) << c.serial << "\n" << added;
        const Lines written = simLines(c.serial, "dma-write");
        EXPECT_EQ(written.size() - writes, c.written ? 1u : 0u) << c.serial;
        // The check for an empty list keeps back() from being called on it when the expected write
        // is missing; the count above has already failed the test then.
        if (c.written && !written.empty()) {
            EXPECT_EQ(written.back(), c.written);
        }
        // An answer left over would mean that an expected dialog did not appear.
        EXPECT_EQ(scriptedAnswersLeft(), 0u) << c.serial;
    }
    // The dialogs of earlier rows do not count here. The last row, BASALT07, fails before its size
    // dialog would open.
    EXPECT_EQ(shownDialogs().size(), 0u);
    removeDialogScript();
    EXPECT_EQ(made<DeviceHandlerBASALT>("BASALT01", false)->setPermanentDMABufferSize(false), 5);
}

}  // namespace
