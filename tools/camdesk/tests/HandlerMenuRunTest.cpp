// The real program over one simulated device per family: the Action menu as each row's handler answers it,
// read from the menus' pictures, the device list's lines for devices at firmware major 0, and its texts,
// notes and colours over firmware archives in the data folder; Set ID on the Orba devices and the PCIe
// camera's update entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "ArchiveMaker.h"
#include "GuiTestSupport.h"
#include "HandlerTestEnvironment.h"
#include "ProgramRun.h"

namespace {

using namespace camdesk_test;

// One entry of a menu's picture: a band of rows that holds text.
struct Entry {
    int top, bottom;
    bool enabled;
};

int luminance(const unsigned char* p) {
    return (p[0] * 30 + p[1] * 59 + p[2] * 11) / 100;
}

// The entries of a menu from top to bottom. Separators are thinner than text; enabled text is dark, greyed
// text is not.
std::vector<Entry> menuEntries(const wxImage& menu) {
    std::vector<Entry> entries;
    const int width = menu.GetWidth();
    int top = -1, darkest = 255;
    for (int y = 0; y <= menu.GetHeight(); ++y) {
        int rowDarkest = 255;
        if (y < menu.GetHeight())
            for (int x = 4; x < width - 4; ++x)
                rowDarkest = std::min(rowDarkest, luminance(menu.GetData() + 3 * (y * width + x)));
        const bool text = rowDarkest < 200;
        if (text && top < 0) {
            top = y;
            darkest = rowDarkest;
        } else if (text) {
            darkest = std::min(darkest, rowDarkest);
        } else if (top >= 0) {
            if (y - top >= 6)
                entries.push_back({top, y, darkest < 100});
            top = -1;
        }
    }
    return entries;
}

std::string menuWindows(const ProgramRun& run) {
    return shell("for w in $(xdotool search --onlyvisible --pid " + std::to_string(run.pid()) +
                 " 2>/dev/null); do xprop -id $w _NET_WM_WINDOW_TYPE | grep -q MENU && echo $w; done");
}

std::string newMenuWindow(const ProgramRun& run, const std::string& known) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::istringstream ids(menuWindows(run));
        for (std::string id; ids >> id;)
            if (known.find(id) == std::string::npos)
                return id;
        std::this_thread::sleep_for(20ms);
    }
    return {};
}

// The Action menu's window, opened with a click on its title in the menu bar.
std::string openActionMenu(const ProgramRun& run, const std::string& frame) {
    click(frame, 25, 12);
    return newMenuWindow(run, "");
}

// The "Update Firmware" menu of the open Action menu, opened by resting the pointer on its entry.
std::string openUpdateMenu(const ProgramRun& run, const std::string& action, const Entry& entry) {
    const wxRect rect = windowRect(action);
    shell("xdotool mousemove " + std::to_string(rect.x + 40) + " " +
          std::to_string(rect.y + (entry.top + entry.bottom) / 2));
    return newMenuWindow(run, action);
}

void closeMenus(const std::string& action) {
    shell("xdotool key Escape");
    shell("xdotool key Escape");
    ASSERT_TRUE(waitUntilGone(action));
}

// What each family's handler offers, in the menus' order.
struct Offer {
    const char* serial;
    bool setID, dma, verify;             // Action menu
    bool latestLocal, specific, online;  // Update Firmware
};

// Other makers' devices offer nothing; TARN its local package and set ID; BASALT its local package and its
// permanent DMA buffer size; QUILL set ID only until its update method is read; RIDGE and TARN3
// everything but the buffer size, the local package and verification only with an archive name, which a
// CEDAR without an address in the RIDGE-X range has not; devices of no family in the table offer nothing.
const Offer kOffers[] = {
    {"GEV00100", false, false, false, false, false, false},
    {"U3V00100", false, false, false, false, false, false},
    {"RIDGE001", true, false, true, true, true, true},
    {"TARN0100", true, false, false, true, false, false},
    {"TARN3001", true, false, true, true, true, true},
    {"QUILL001", true, false, false, false, false, false},
    {"CEDAR001", true, false, false, false, true, true},
    {"BASALT10", false, true, false, true, false, false},
    {"ZNQRX001", true, false, true, true, true, true},
    {"ZNQMAC01", true, false, true, true, true, true},
    {"ZNQT3001", true, false, true, true, true, true},
    {"ZNQNONE1", false, false, false, false, false, false},
    {"PINE0001", false, false, false, false, false, false},
    {"RESCUE01", true, false, true, true, true, true},
    {"BACKUP01", true, false, true, true, true, true},
};

TEST(HandlerMenuRun, ActionMenuPerFamily) {
    const std::string folder = scratchFolder("handler-menu");
    const std::string log = folder + "/log.txt";
    ProgramRun run(folder, {"lf=" + log},
                   {{"DEVHUB_SCENARIO", std::string(KZ_SCENARIO_DIR) + "/Handlers.xml"},
                    {"KZKESTO_ZEVERIV_DATA_DIR", folder + "/data"}});
    const std::string frame = mainWindowAfterSplash(run);
    ASSERT_FALSE(frame.empty());
    screenshotOf(frame, "handler-rows");
    // The second row, then the first.
    click(frame, 150, 84);
    keys(frame, "Home");
    for (size_t row = 0; row < std::size(kOffers); ++row) {
        const Offer& offer = kOffers[row];
        SCOPED_TRACE(offer.serial);
        if (row > 0)
            keys(frame, "Down");
        std::this_thread::sleep_for(100ms);
        const std::string action = openActionMenu(run, frame);
        ASSERT_FALSE(action.empty());
        const wxImage actionPicture = screenshotOf(action, wxString("action-") + offer.serial);
        const std::vector<Entry> entries = menuEntries(actionPicture);
        // Set ID, Update Firmware, DMA buffer size, Verify Firmware, log output, device list, Quit.
        ASSERT_EQ(entries.size(), 7u);
        EXPECT_EQ(entries[0].enabled, offer.setID);
        EXPECT_TRUE(entries[1].enabled);
        EXPECT_EQ(entries[2].enabled, offer.dma);
        EXPECT_EQ(entries[3].enabled, offer.verify);
        EXPECT_TRUE(entries[4].enabled && entries[5].enabled && entries[6].enabled);
        const std::string update = openUpdateMenu(run, action, entries[1]);
        ASSERT_FALSE(update.empty());
        // The pointer rests in the Action menu, so none of these entries is highlighted.
        const std::vector<Entry> updateEntries =
            menuEntries(screenshotOf(update, wxString("update-") + offer.serial));
        ASSERT_EQ(updateEntries.size(), 4u);
        EXPECT_EQ(updateEntries[0].enabled, offer.latestLocal);
        EXPECT_EQ(updateEntries[1].enabled, offer.specific);
        EXPECT_EQ(updateEntries[2].enabled, offer.online);
        EXPECT_TRUE(updateEntries[3].enabled);
        closeMenus(action);
    }
    keys(frame, "ctrl+q");
    EXPECT_EQ(run.waitForExit(), 0);
    // Both devices at major 0, once per refresh: the start's and the poll's.
    const std::string again =
        "Most likely the previous firmware update was interrupted (e.g. due to a power failure). In order to "
        "use this device's full feature set, another firmware update must be applied. Until then image "
        "acquisition will not be possible!\nFirmware updates can be downloaded from "
        "https://www.holvent.example. "
        "When copied into $(KZKESTO_ZEVERIV_DATA_DIR)/FirmwareUpdates/<productFamily> this tool will "
        "automatically check if the firmware archive contains an update for this device.\n";
    const std::string text = readFile(log);
    for (const char* warning :
         {"WARNING: The device in row 13(RESCUE01, ZNQ CA-GT1-500C) is running in rescue mode.\n",
          "WARNING: The device in row 14(BACKUP01, kzOrbaTARN3-500M) uses a backup firmware.\n"}) {
        const size_t first = text.find(warning + again);
        EXPECT_NE(first, std::string::npos) << warning << text;
        EXPECT_NE(text.find(warning + again, first + 1), std::string::npos) << warning;
    }
}

// Moves down the device list's rows from the first with the keyboard, as a user would.
class RowWalker {
public:
    explicit RowWalker(const std::string& frame) : frame_(frame) {
        click(frame_, 150, 84);  // the second row, then the first
        keys(frame_, "Home");
    }
    void moveTo(int row) {
        for (; row_ < row; ++row_)
            keys(frame_, "Down");
        std::this_thread::sleep_for(100ms);
    }

private:
    std::string frame_;
    int row_ = 0;
};

// Set ID on the Orba devices that take no integer ID: each shows the prompt with its standard and tool, and
// Yes starts that tool (a recording stand-in first on "PATH") without arguments; no device gets an ID.
TEST(HandlerMenuRun, SetIDOffersTheToolOfTheDevicesStandard) {
    const std::string folder = scratchFolder("set-id");
    const std::string tools = folder + "/tools";
    for (const char* tool : {"ipdesk", "Lookglass"})
        shell("mkdir -p '" + tools + "' && printf '#!/bin/sh\\necho \"$#\" > \"$0.ran\"\\n' > '" + tools +
              "/" + tool + "' && chmod 700 '" + tools + "/" + tool + "'");
    const char* path = std::getenv("PATH");
    ProgramRun run(folder, {},
                   {{"DEVHUB_SCENARIO", std::string(KZ_SCENARIO_DIR) + "/Handlers.xml"},
                    {"KZKESTO_ZEVERIV_DATA_DIR", folder + "/data"},
                    {"DEVHUB_DUMP", folder + "/dump.txt"},
                    {"PATH", tools + ":" + (path ? path : "")}});
    const std::string frame = mainWindowAfterSplash(run);
    ASSERT_FALSE(frame.empty());
    const struct {
        const char* serial;
        int row;
        const char* tool;
    } cases[] = {{"RIDGE001", 2, "ipdesk"}, {"TARN3001", 4, "Lookglass"}, {"QUILL001", 5, "Lookglass"}};
    RowWalker rows(frame);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        rows.moveTo(c.row);
        keys(frame, "ctrl+s");
        const std::string prompt = visibleWindowNamed("^Set Device ID$");
        ASSERT_FALSE(prompt.empty());
        screenshotOf(prompt, wxString("set-id-") + c.serial);
        keys(prompt, "Tab space");  // Yes; No is the default
        ASSERT_TRUE(waitUntilGone(prompt));
        const std::string ran = tools + "/" + c.tool + ".ran";
        EXPECT_EQ(firstWord(waitForOutput("cat '" + ran + "' 2>/dev/null")), "0");
        shell("rm -f '" + ran + "'");
    }
    keys(frame, "ctrl+q");
    EXPECT_EQ(run.waitForExit(), 0);
    const std::string dump = readFile(folder + "/dump.txt");
    ASSERT_FALSE(dump.empty());
    for (const auto& c : cases)
        EXPECT_TRUE(handlers_test::simLines(c.serial, "setID", dump).empty()) << dump;
}

// The PCIe camera offers its latest local package only when the PCI interface of its "InterfaceID" lists it
// and has the update method (the consumer's own module, whose device selector refuses writes, passed
// over); not on an interface of another type, on one without the method, or without an interface.
TEST(HandlerMenuRun, PCIeCameraOffersTheLatestLocalPackageThroughItsInterface) {
    const std::string folder = scratchFolder("pcie-update");
    ProgramRun run(folder, {},
                   {{"DEVHUB_SCENARIO", std::string(KZ_SCENARIO_DIR) + "/DeviceOperations.xml"},
                    {"KZKESTO_ZEVERIV_DATA_DIR", folder + "/data"},
                    {"DEVHUB_DUMP", folder + "/dump.txt"}});
    const std::string frame = mainWindowAfterSplash(run);
    ASSERT_FALSE(frame.empty());
    screenshotOf(frame, "rows");
    const struct {
        const char* serial;
        int row;
        bool latestLocal;
    } cases[] = {
        {"QUILL001", 15, true}, {"QUILL002", 16, false}, {"QUILL003", 17, false}, {"QUILL004", 18, false}};
    RowWalker rows(frame);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        rows.moveTo(c.row);
        const std::string action = openActionMenu(run, frame);
        ASSERT_FALSE(action.empty());
        const std::vector<Entry> entries = menuEntries(screenshotOf(action, wxString("action-") + c.serial));
        ASSERT_EQ(entries.size(), 7u);
        const std::string update = openUpdateMenu(run, action, entries[1]);
        ASSERT_FALSE(update.empty());
        const std::vector<Entry> updateEntries =
            menuEntries(screenshotOf(update, wxString("update-") + c.serial));
        ASSERT_EQ(updateEntries.size(), 4u);
        EXPECT_EQ(updateEntries[0].enabled, c.latestLocal);
        closeMenus(action);
    }
    keys(frame, "ctrl+q");
    EXPECT_EQ(run.waitForExit(), 0);
    // Every search of the PCI interface walked its device selector from 0 to its maximum, 3.
    const std::vector<std::string> selects =
        handlers_test::simLines("consumer", "select", readFile(folder + "/dump.txt"));
    ASSERT_FALSE(selects.empty());
    EXPECT_EQ(selects.size() % 4, 0u);
    for (size_t i = 0; i < selects.size(); ++i)
        EXPECT_EQ(selects[i],
                  "GenTL/Producers/Producer0/Interfaces/Interface1/DeviceSelector " + std::to_string(i % 4));
}

// Archives made by zip in the data folder's family folders: a newer RIDGE-X firmware, the TARN3's own
// version, a newer RIDGE-XT firmware; none for the CEDAR's name.
std::string archiveData(const std::string& folder) {
    const std::string data = folder + "/data/FirmwareUpdates/";
    handlers_test::makeArchive(data + "kzOrbaRIDGE/kzOrbaRIDGE-X_Update.kzu",
                               {{"fw.bin", "Firmware", "Main", "1.1.86.0", "kzOrbaRIDGE-X*", "1.0", "9.0"}});
    handlers_test::makeArchive(data + "kzOrbaTARN/kzOrbaTARN3_Update.kzu",
                               {{"t3.bin", "Firmware", "Main", "2.1.0.300", "kzOrbaTARN3*", "1.0", "2.0"}});
    handlers_test::makeArchive(data + "kzOrbaRIDGE-XT/kzOrbaRIDGE-XT_Update.kzu",
                               {{"xt.bin", "Firmware", "Main", "1.0.1.0", "kzOrbaRIDGE-XT*", "1.0", "9.0"}});
    return folder + "/data";
}

const char kHint[] =
    "Firmware updates can be downloaded from https://www.holvent.example. When copied into "
    "$(KZKESTO_ZEVERIV_DATA_DIR)/FirmwareUpdates/<productFamily> this tool will automatically check if the "
    "firmware archive contains an update for this device.";

TEST(ArchiveLookupRun, HiddenRunWritesTheNotesOfNewerArchives) {
    const std::string folder = scratchFolder("archive-notes");
    const std::string log = folder + "/log.txt";
    ProgramRun run(folder, {"hidden", "q", "lf=" + log},
                   {{"DEVHUB_SCENARIO", std::string(KZ_SCENARIO_DIR) + "/ArchiveLookup.xml"},
                    {"KZKESTO_ZEVERIV_DATA_DIR", archiveData(folder)}});
    EXPECT_EQ(run.waitForExit(), 0);
    std::string notes;
    std::istringstream lines(readFile(log));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("NOTE: ", 0) == 0)
            notes += line + "\n";
    const auto outdated = [](const char* rowAndDevice, const std::string& hint) {
        return std::string("NOTE: The device in row ") + rowAndDevice +
               " uses an outdated firmware version. " + hint + "\n";
    };
    // RIDGE-X and RIDGE-XT from their archives, the RIDGE-S from its integer version, the PCIe camera
    // below its latest version; once at the start and once in the command line's refresh.
    const std::string refresh = outdated("0(RX000001, kzOrbaRIDGE-X-1200C)", kHint) +
                                outdated("2(RXT00001, kzOrbaRIDGE-XT-800)", kHint) +
                                outdated("4(RS000001, kzOrbaRIDGE-S-640)", kHint) +
                                outdated("13(QUILL003, kzOrbaQUILL-5000M)", "");
    EXPECT_EQ(notes, refresh + refresh);
}

TEST(ArchiveLookupRun, ListAndLatestLocalPackageEntry) {
    const std::string folder = scratchFolder("archive-list");
    ProgramRun run(folder, {},
                   {{"DEVHUB_SCENARIO", std::string(KZ_SCENARIO_DIR) + "/ArchiveLookup.xml"},
                    {"KZKESTO_ZEVERIV_DATA_DIR", archiveData(folder)}});
    const std::string frame = mainWindowAfterSplash(run);
    ASSERT_FALSE(frame.empty());
    const wxImage list = screenshotOf(frame, "list");
    // The outdated rows' light blue background.
    EXPECT_GT(countNear(list, 200, 220, 255, 0), 20000u);
    // RX000001 (row 0) has its archive name; RK000000 (row 7), a RIDGE of no kind, none.
    click(frame, 150, 84);
    keys(frame, "Home");
    for (const auto& [serial, downs, enabled] :
         {std::tuple<const char*, int, bool>{"RX000001", 0, true}, {"RK000000", 7, false}}) {
        SCOPED_TRACE(serial);
        for (int i = 0; i < downs; ++i)
            keys(frame, "Down");
        std::this_thread::sleep_for(100ms);
        const std::string action = openActionMenu(run, frame);
        ASSERT_FALSE(action.empty());
        const std::vector<Entry> entries = menuEntries(screenshotOf(action, wxString("action-") + serial));
        ASSERT_EQ(entries.size(), 7u);
        const std::string update = openUpdateMenu(run, action, entries[1]);
        ASSERT_FALSE(update.empty());
        const std::vector<Entry> updateEntries =
            menuEntries(screenshotOf(update, wxString("update-") + serial));
        ASSERT_EQ(updateEntries.size(), 4u);
        EXPECT_EQ(updateEntries[0].enabled, enabled);
        closeMenus(action);
    }
    keys(frame, "ctrl+q");
    EXPECT_EQ(run.waitForExit(), 0);
}

}  // namespace
