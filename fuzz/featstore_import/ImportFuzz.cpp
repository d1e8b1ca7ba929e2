// Feeds arbitrary bytes to the store's list import and removes whatever it builds.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/featstore/StoreSeams.h"
#include "platform/featstore/featstore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The import reads a file: one in memory, rewritten for every input.
    static int fd = memfd_create("featstore-import", MFD_CLOEXEC);
    static char path[64];
    if (path[0] == '\0') {
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
    if (fd < 0 || ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) {
        return 0;
    }
    int32_t slot = FEAT_POS_ANY;
    FeatImportList(0, &slot, path, 40, 0, FEAT_ACCESS_OWNER);
    FeatTestReset();
    return 0;
}
