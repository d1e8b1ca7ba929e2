#pragma once

// Waits in tests for what another thread or process brings about, in real time and with a bound.

#include <chrono>
#include <thread>

namespace kztest {

// Polls `done` every millisecond for up to ten seconds; false when it never came true.
template <class Done>
bool eventually(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace kztest
