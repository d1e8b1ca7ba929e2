#pragma once
#include <atomic>
#include <cstdio>

#include "platform/programs/Lookglass/CaptureOptions.h"

namespace lookglass {

enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 1,
    kExitDeviceManager = 2,
    kExitBadResults = 3,
};

// Opens the device, sets the properties and, with live=1, acquires and writes the images; returns the exit
// code. Reports go to `out`, errors to `err`; `stop` ends an acquisition without a frame count.
int runCapture(const CaptureOptions& options, std::FILE* out, std::FILE* err, const std::atomic<bool>& stop);

}  // namespace lookglass
