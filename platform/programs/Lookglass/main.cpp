// Lookglass: the capture tool that the configuration tool starts as "Lookglass device=<serial> live=1".
#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/programs/Lookglass/Capture.h"

namespace {

// Shared between the signal handler, which sets it, and runCapture, which receives it by
// reference.
std::atomic<bool> gStop{false};

extern "C" void requestStop(int) {
    // A store to a lock-free atomic is among the few things a signal handler may do; printing or
    // allocating here would be undefined behaviour.
    gStop.store(true);
}

}  // namespace

int main(int argc, char** argv) {
    static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    try {
        const lookglass::CaptureOptions options =
            lookglass::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
        return lookglass::runCapture(options, stdout, stderr, gStop);
    } catch (const lookglass::UsageError& e) {
        // Only usage errors are caught here; their message is followed by the usage text.
        std::fprintf(stderr, "Lookglass: %s\n%s", e.what(), lookglass::usageText());
        return lookglass::kExitUsage;
    }
}
