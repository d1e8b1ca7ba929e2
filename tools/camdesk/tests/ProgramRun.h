// Runs the camdesk program as a user would, in the test's X server, and looks at it from outside through
// the X tools (xdotool, xwininfo, xprop).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KzTestPaths.h"

extern char** environ;

namespace camdesk_test {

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

// A fresh folder for one run's home and files.
inline std::string scratchFolder(const std::string& name) {
    const char* build = std::getenv("KZ_TEST_BUILD_DIR");
    const std::string folder =
        std::string(build ? build : "/tmp") + "/camdesk-runs/" + name + "-" + std::to_string(getpid());
    shell("rm -rf '" + folder + "' && mkdir -p '" + folder + "/home'");
    return folder;
}

class ProgramRun {
public:
    // Starts camdesk with the arguments; HOME is the folder's "home" (an empty store on a first start).
    ProgramRun(const std::string& folder, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& variables = {})
        : stderrPath_(folder + "/stderr.txt") {
        std::map<std::string, std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            const size_t eq = text.find('=');
            environment[text.substr(0, eq)] = text.substr(eq + 1);
        }
        environment["HOME"] = folder + "/home";
        environment["DEVHUB_PLUGIN_PATH"] = KZ_PLUGIN_DIR;
        environment["DEVHUB_SCENARIO"] = KZ_SCENARIO;
        for (const auto& [name, value] : variables)
            environment[name] = value;
        std::vector<std::string> envTexts;
        for (const auto& [name, value] : environment)
            envTexts.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& text : envTexts)
            envp.push_back(text.data());
        envp.push_back(nullptr);
        std::vector<std::string> argTexts{KZ_CAMDESK};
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
        if (posix_spawn(&pid_, KZ_CAMDESK, &actions, nullptr, argv.data(), envp.data()) != 0)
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

}  // namespace camdesk_test
