// Feeds arbitrary bytes to the firmware archive reader as a ".kzu" file, then extracts every file its
// package description names.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "tools/camdesk/handlers/archive/UpdateArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader reads a file: one in memory, rewritten for every input.
    static int fd = memfd_create("update-archive.kzu", MFD_CLOEXEC);
    static char path[64];
    if (path[0] == '\0')
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
        return 0;
    PackageDescriptionFileParser parser;
    ArchiveBuffer archive;
    readUpdateArchive(parser, path, {}, archive);
    for (const FirmwareFileEntry& entry : parser.entries) {
        ArchiveBuffer file;
        extractArchiveEntry(path, archive.data(), archive.size(), entry.name, file, {});
    }
    return 0;
}
