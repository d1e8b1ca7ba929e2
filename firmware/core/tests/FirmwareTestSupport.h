#pragma once

// What the firmware library's tests share: standard-error capture, the machine's manual time and file reads.

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/hardware/PerformanceCounter.h"
#include "platform/win32/Clock.h"
#include "tests/e2e/FirmwareRig.h"
#include "tests/support/Eventually.h"

namespace fwtest {

// `length` bytes of a file from `offset` on (fewer where it ends).
inline std::vector<std::uint8_t> readFile(const std::filesystem::path& path, std::size_t offset = 0,
                                          std::size_t length = SIZE_MAX) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<std::uint8_t> out;
    std::istreambuf_iterator<char> it(in), end;
    for (; it != end && out.size() < length; ++it)
        out.push_back(static_cast<std::uint8_t>(*it));
    return out;
}

// The working directory of the test while it lives.
struct WorkingDirectory {
    explicit WorkingDirectory(const std::filesystem::path& dir) : previous(std::filesystem::current_path()) {
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
    }
    ~WorkingDirectory() { std::filesystem::current_path(previous); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;
    std::filesystem::path previous;
};

// Captures standard error while it lives.
class StderrCapture {
public:
    StderrCapture() : file_(std::tmpfile()) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(::fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() {
        restore();
        std::fclose(file_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string text() {
        restore();
        std::string out;
        std::rewind(file_);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
            out.append(buffer, n);
        return out;
    }

private:
    void restore() {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::FILE* file_;
    int saved_ = -1;
};

// The machine's manual time as the clock of the libraries' sleeps: they return at once and move it on.
// Afterwards the machine's clock stays the source and runs on from the manual reading: the system clock
// would go back, and a thread that took its deadline on the manual clock would sleep until the system
// clock caught up (hours, once a timer thread has spun through manual time).
class ManualMachineTime {
public:
    ManualMachineTime() {
        win32::setClockSource({&kz::sim::machineNowNs, &kz::sim::machineSleepUntilNs});
        kz::sim::machineCounter().setManual(true);
    }
    ~ManualMachineTime() { kz::sim::machineCounter().setManual(false); }
    ManualMachineTime(const ManualMachineTime&) = delete;
    ManualMachineTime& operator=(const ManualMachineTime&) = delete;
};

// The state a dispatcher start leaves for the roads: running, no acquisition command pending, and every
// start-up step done (or none of them).
inline void markDispatcherRunning(const FirmwareCopy& fw, bool allDone = true) {
    fw.data<std::uint8_t>("g_bDMInitialized") = 1;
    for (const char* f : {"g_FpgaLoaded", "g_InitializeDone", "g_PostInitializeDone"})
        fw.data<std::uint8_t>(f) = allDone ? 1 : 0;
    auto* segment = fw.fn<void*(std::uint32_t)>("DM_GetSegmentAddress");
    *static_cast<std::uint32_t*>(segment(0x10201AC)) = 0xFFFFFFFF;
}

using kztest::eventually;

}  // namespace fwtest
