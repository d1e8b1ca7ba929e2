#include "platform/win32/Process.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

namespace win32 {

namespace {

// Holds a pidfd, which becomes readable when the process exits; unlike a probe by signal it cannot be
// fooled by a zombie or refused for another user's process, and it stays bound to this very process.
class ProcessObject final : public Waitable {
public:
    ProcessObject(int fd, uint32_t processId) : fd_(fd), processId_(processId) {}
    ~ProcessObject() override { ::close(fd_); }

    WaitResult wait(uint32_t ms) override {
        pollfd p{fd_, POLLIN, 0};
        const int timeout = ms == infinite ? -1 : static_cast<int>(std::min<uint32_t>(ms, INT_MAX));
        for (;;) {
            const int n = ::poll(&p, 1, timeout);
            if (n > 0)
                return WaitResult::signalled;
            if (n == 0)
                return WaitResult::timeout;
            if (errno != EINTR)
                return WaitResult::failed;
        }
    }

    std::string describe() override { return "process " + std::to_string(processId_); }

private:
    int fd_;
    uint32_t processId_;
};

}  // namespace

std::shared_ptr<Waitable> openProcess(uint32_t processId) {
    if (processId == 0 || processId > static_cast<uint32_t>(INT_MAX))
        return nullptr;
    const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0u);
    if (fd < 0)
        return nullptr;
    return std::make_shared<ProcessObject>(static_cast<int>(fd), processId);
}

}  // namespace win32
