// Helper program of the foundation tests: plays the other process in cross-process tests.
//   hold-mutex NAME        takes the named mutex, prints "owned", then waits to be killed
//   hold-semaphore NAME    opens the named semaphore (created with count 0, maximum 10), prints "ready"
//                          and waits to be killed
#include <unistd.h>

#include <cstdio>
#include <string>

#include "foundation/SyncObj.h"

namespace {

[[noreturn]] void waitToBeKilled() {
    for (;;) {
        pause();
    }
}

void say(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    const std::string command = argv[1];
    if (command == "hold-mutex" && argc == 3) {
        kz::CMutex mutex(false, argv[2]);
        if (mutex.wait(kz::waitInfinite) == kz::CSyncObj::waitTimeout) {
            return 1;
        }
        say("owned");
        waitToBeKilled();
    }
    if (command == "hold-semaphore" && argc == 3) {
        kz::CSemaphore semaphore(0, 10, argv[2]);
        if (!semaphore.handle()) {
            return 1;
        }
        say("ready");
        waitToBeKilled();
    }
    return 2;
}
