// Runs a tool's program as a user would, in the test's X server, and looks at it from outside through the X
// tools (xdotool, xwininfo, xprop).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "GuiTestSupport.h"

extern char** environ;

namespace programtest {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Output of a shell command (the X tools).
inline std::string shell(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// A fresh folder for one run's home and files, below the build tree's folder of the tool's runs.
inline std::string scratchFolder(const std::string& tool, const std::string& name) {
    const char* build = std::getenv("KZ_TEST_BUILD_DIR");
    const std::string folder =
        std::string(build ? build : "/tmp") + "/" + tool + "-runs/" + name + "-" + std::to_string(getpid());
    shell("rm -rf '" + folder + "' && mkdir -p '" + folder + "/home'");
    return folder;
}

class ProgramRun {
public:
    // Starts the program with the arguments; HOME is the folder's "home" (an empty store on a first start).
    // A variable without a value is removed from the environment.
    ProgramRun(const std::string& program, const std::string& folder,
               const std::vector<std::string>& arguments,
               const std::map<std::string, std::optional<std::string>>& variables = {})
        : stderrPath_(folder + "/stderr.txt") {
        std::map<std::string, std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            const size_t eq = text.find('=');
            environment[text.substr(0, eq)] = text.substr(eq + 1);
        }
        environment["HOME"] = folder + "/home";
        for (const auto& [name, value] : variables) {
            if (value)
                environment[name] = *value;
            else
                environment.erase(name);
        }
        std::vector<std::string> envTexts;
        for (const auto& [name, value] : environment)
            envTexts.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& text : envTexts)
            envp.push_back(text.data());
        envp.push_back(nullptr);
        std::vector<std::string> argTexts{program};
        argTexts.insert(argTexts.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& text : argTexts)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        started_ = std::chrono::steady_clock::now();
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ProgramRun() {
        if (pid_ > 0 && !exitStatus_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    pid_t pid() const { return pid_; }
    std::chrono::steady_clock::time_point started() const { return started_; }
    // The exit code, or none while it still runs after the bound.
    std::optional<int> waitForExit(std::chrono::milliseconds bound = std::chrono::milliseconds(20000)) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!exitStatus_) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return exitStatus_;
    }
    std::string standardError() const { return readFile(stderrPath_); }
    // Ids of the program's mapped windows.
    std::vector<std::string> visibleWindows() const {
        std::istringstream ids(
            shell("xdotool search --onlyvisible --pid " + std::to_string(pid_) + " 2>/dev/null"));
        std::vector<std::string> out;
        for (std::string id; ids >> id;)
            out.push_back(id);
        return out;
    }

private:
    std::string stderrPath_;
    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
    std::chrono::steady_clock::time_point started_;
};

using namespace std::chrono_literals;

// Waits, bounded, until the shell command prints something; its output.
inline std::string waitForOutput(const std::string& command, std::chrono::milliseconds bound = 10000ms) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        std::string out = shell(command);
        if (!out.empty() || std::chrono::steady_clock::now() > deadline)
            return out;
        std::this_thread::sleep_for(20ms);
    }
}

inline std::string firstWord(const std::string& text) {
    std::istringstream in(text);
    std::string word;
    in >> word;
    return word;
}

inline std::string visibleWindowNamed(const std::string& name) {
    return firstWord(waitForOutput("xdotool search --onlyvisible --name '" + name + "' 2>/dev/null"));
}

inline bool isViewable(const std::string& window) {
    return shell("xwininfo -id " + window + " 2>/dev/null").find("IsViewable") != std::string::npos;
}

inline bool waitUntilGone(const std::string& window, std::chrono::milliseconds bound = 10000ms) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (isViewable(window)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The window's rectangle on the screen, as xwininfo reports it.
inline wxRect windowRect(const std::string& window) {
    const std::string info = shell("xwininfo -id " + window);
    auto number = [&](const char* label) {
        const std::smatch match = [&] {
            std::smatch m;
            std::regex_search(info, m, std::regex(std::string(label) + ":\\s+(-?\\d+)"));
            return m;
        }();
        return match.empty() ? 0 : std::stoi(match[1]);
    };
    return wxRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                  number("Height"));
}

inline wxImage screenshotOfRect(const std::function<wxRect()>& rectOf, const wxString& name) {
    wxImage picture;
    EXPECT_TRUE(saveSettledScreenshot(rectOf, guitest::screenshotPath(name), &picture));
    return picture;
}

inline wxImage screenshotOf(const std::string& window, const wxString& name) {
    return screenshotOfRect([&] { return windowRect(window); }, name);
}

inline void keys(const std::string& window, const std::string& sequence) {
    // GTK ignores the synthetic events of "key --window": activate, then type into the active window.
    shell("xdotool windowactivate --sync " + window + " key --delay 30 " + sequence);
}

inline void click(const std::string& window, int x, int y) {
    shell("xdotool windowactivate --sync " + window + " mousemove --window " + window + " " +
          std::to_string(x) + " " + std::to_string(y) + " click 1");
}

// The window manager's frame around the window: its left, right, top and bottom widths.
struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
};

inline FrameExtents frameExtents(const std::string& window) {
    const std::string text = shell("xprop -id " + window + " _NET_FRAME_EXTENTS");
    std::smatch m;
    FrameExtents e;
    if (std::regex_search(text, m, std::regex("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)"))) {
        e.left = std::stoi(m[1]);
        e.right = std::stoi(m[2]);
        e.top = std::stoi(m[3]);
        e.bottom = std::stoi(m[4]);
    }
    return e;
}

// The window with the window manager's frame, as a user sees it.
inline wxRect framedRect(const std::string& window) {
    const wxRect inner = windowRect(window);
    const FrameExtents e = frameExtents(window);
    return wxRect(inner.x - e.left, inner.y - e.top, inner.width + e.left + e.right,
                  inner.height + e.top + e.bottom);
}

inline wxImage framedScreenshotOf(const std::string& window, const wxString& name) {
    return screenshotOfRect([&] { return framedRect(window); }, name);
}

// A click on the close box, the last button at the right end of the window manager's title bar.
inline void clickCloseBox(const std::string& window) {
    const wxRect frame = framedRect(window);
    const int title = frameExtents(window).top;
    shell("xdotool windowactivate --sync " + window + " mousemove " +
          std::to_string(frame.GetRight() - title / 2) + " " + std::to_string(frame.y + title / 2) +
          " click 1");
}

// The shared about dialog's three pages, each shown through its tab and saved; tabsY is the row of the
// notebook's tabs, where the dialog's layout puts it with the test's fonts. At its own size the dialog shows
// only the first rows of each page, so it is first stretched over the screen (the header keeps its height,
// the tabs their place) and the pictures hold every line.
inline void screenshotAboutPages(const std::string& about, int tabsY) {
    shell("xdotool windowmove --sync " + about + " 0 0 windowsize --sync " + about + " 1270 990");
    const wxImage usage = screenshotOf(about, "about-usage-hints");
    click(about, 195, tabsY);
    const wxImage shortcuts = screenshotOf(about, "about-keyboard-shortcuts");
    EXPECT_FALSE(guitest::samePicture(usage, shortcuts));
    click(about, 398, tabsY);
    const wxImage options = screenshotOf(about, "about-command-line-options");
    EXPECT_FALSE(guitest::samePicture(shortcuts, options));
}

inline size_t countNear(const wxImage& image, unsigned char r, unsigned char g, unsigned char b,
                        int tolerance) {
    size_t count = 0;
    const unsigned char* p = image.GetData();
    for (int i = 0; i < image.GetWidth() * image.GetHeight(); ++i, p += 3)
        count += std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance &&
                 std::abs(p[2] - b) <= tolerance;
    return count;
}

}  // namespace programtest
