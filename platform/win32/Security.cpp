#include "platform/win32/Security.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace win32 {

// The system call itself: the C library's geteuid may answer from a process-wide copy.
bool isCallerAdministrator() {
    return syscall(SYS_geteuid) == 0;
}

}  // namespace win32
