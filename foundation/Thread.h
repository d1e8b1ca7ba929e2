#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kz {

// Owner of one OS thread with a cooperative running flag. The procedure loops while isRunning() is true;
// the owner stops it with end(), since the destructor waits for the thread without limit and does not
// clear the flag. Thread-safe: the running flag, the thread and the priority are guarded by one critical
// section.
class CThread {
public:
    using TProc = unsigned (*)(void*);

    // Priority scale: 0 idle, 1 lowest, 2 below normal, 3 normal, 4 above normal, 5 highest, 6 time
    // critical; any other value means normal.
    static constexpr int priorityNormal = 3;

    CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;
    virtual ~CThread();

    // Sets the running flag and starts proc(arg) (arg is not owned), reserving stackSize bytes of stack
    // when not 0; then applies the stored priority. False when no thread was created.
    virtual bool begin(TProc proc, unsigned stackSize, void* arg);
    virtual bool beginDefault(TProc proc, void* arg) { return begin(proc, 0, arg); }
    // Clears the running flag and waits up to ms for the thread. False on time-out, keeping the thread so
    // that end may be called again; true when no thread is attached or once it has returned.
    virtual bool end(unsigned ms);
    // The request to run, not the liveness of the thread: stays true after the procedure returned on its
    // own, until end or clearRunningFlag.
    virtual bool isRunning();

    void clearRunningFlag();
    // Stores the priority and applies it at once when a thread is attached.
    void setPriority(int priority);
    int priority();
    // Identifier of the attached thread, 0 before the first begin.
    uint32_t threadId();
    // Name shown by debuggers and the OS (15 characters kept), applied at begin and at once when running.
    void setName(const std::string& name);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kz
