#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/win32/Waitable.h"

namespace win32 {

enum class ThreadPriority { idle, lowest, belowNormal, normal, aboveNormal, highest, timeCritical };

// An OS thread (a pthread). As a Waitable it is signalled once its procedure has returned, the mutexes it
// still held are abandoned and the OS thread is gone (its thread-local destructors have run). The thread
// keeps its own object alive while it runs, so dropping every handle neither stops nor harms it. Thread-safe.
class Thread : public Waitable {
public:
    using Proc = unsigned (*)(void*);

    virtual uint32_t threadId() const = 0;
    // Best effort: a change the OS refuses (no privilege) still reports success, as does a change on a
    // thread that has ended.
    virtual bool setPriority(ThreadPriority priority) = 0;
    // Cut to the 15 characters that the OS keeps.
    virtual bool setName(const std::string& name) = 0;
    // False while the thread runs.
    virtual bool exitCode(uint32_t& code) const = 0;
};

// Starts proc(arg). A stack size of 0 takes the default; one below the platform minimum is raised to it.
// Returns null when no thread could be created. The thread identifier is known on return.
std::shared_ptr<Thread> startThread(Thread::Proc proc, void* arg, size_t stackSize);

// The smallest stack a thread gets, whatever it asks for.
size_t minimumThreadStackSize();

uint32_t currentThreadId();
uint32_t currentProcessId();

}  // namespace win32
