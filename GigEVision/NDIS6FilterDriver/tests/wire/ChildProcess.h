#pragma once

// Programs a wire test or bench runs beside netgrab2 (the fake camera, its control helper, dumpcap), each
// with its output in files, and the shell commands that set up namespaces and rules.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace wiretest {

inline std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

inline std::size_t fileSize(const std::string& path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0 ? static_cast<std::size_t>(s.st_size) : 0;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a shell command; its standard output, and its exit status in `status`.
inline std::string shell(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[65536];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int rc = pclose(pipe);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// A program of the test, its output in files of a scratch folder; ended (by its id) when the object goes.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::string& folder, const std::string& name) {
        stdoutPath_ = folder + "/" + name + ".out";
        stderrPath_ = folder + "/" + name + ".err";
        int in[2];
        if (pipe(in) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addopen(&actions, 1, stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        input_ = in[1];
    }
    ~Child() {
        if (input_ >= 0)
            close(input_);
        stop(SIGKILL);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void write(const std::string& line) {
        if (input_ >= 0 && ::write(input_, line.data(), line.size()) < 0) {
        }
    }
    void closeInput() {
        if (input_ >= 0)
            close(input_);
        input_ = -1;
    }
    // Waits until its output (standard output or error) holds `text`, or it ended, or the time is up.
    bool waitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (readFile(stdoutPath_).find(text) != std::string::npos ||
                readFile(stderrPath_).find(text) != std::string::npos) {
                return true;
            }
            if (exited())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Ends it with the signal (if it still runs) and reaps it; its exit status, or -signal.
    int stop(int signal, std::chrono::milliseconds grace = std::chrono::seconds(20)) {
        if (pid_ <= 0)
            return status_;
        if (!exited()) {
            kill(pid_, signal);
            const auto end = std::chrono::steady_clock::now() + grace;
            while (!exited() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!exited()) {
                kill(pid_, SIGKILL);
                int status = 0;
                waitpid(pid_, &status, 0);
                status_ = -SIGKILL;
            }
        }
        pid_ = -1;
        return status_;
    }
    int wait(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!exited() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return stop(SIGTERM);
    }
    std::string output() const { return readFile(stdoutPath_) + readFile(stderrPath_); }

private:
    bool exited() {
        if (pid_ <= 0 || reaped_)
            return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_)
            return false;
        reaped_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        return true;
    }
    pid_t pid_ = -1;
    int input_ = -1;
    bool reaped_ = false;
    int status_ = -1;
    std::string stdoutPath_, stderrPath_;
};

}  // namespace wiretest
