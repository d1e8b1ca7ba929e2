// Helper program of the foundation tests: plays the other process in cross-process tests.
//   hold-mutex NAME        takes the named mutex, prints "owned", then waits to be killed
//   hold-semaphore NAME    opens the named semaphore (created with count 0, maximum 10), prints "ready"
//                          and waits to be killed
//   log WRITER COUNT       waits for the named event "go", makes the writer (configured from
//                          "kzDebugFlags.kzd"), logs COUNT messages, prints "written", waits for the
//                          named event "finish", and ends
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/LogMsgWriter.h"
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

bool waitForEvent(const char* name) {
    kz::CEvent event(true, false, name);
    return event.wait(kz::waitInfinite) == kz::CSyncObj::waitSignalled;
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
    if (command == "log" && argc == 4) {
        if (!waitForEvent("go")) {
            return 1;
        }
        {
            LogMsgWriter writer(argv[2], "kzDebugFlags.kzd");
            const int count = std::atoi(argv[3]);
            for (int i = 0; i < count; ++i) {
                writer.logStandardMessage("process %d message %d: a<b & \"c\"\n", static_cast<int>(getpid()), i);
            }
            say("written");
            if (!waitForEvent("finish")) {
                return 1;
            }
        }
        return 0;
    }
    return 2;
}
