/*
 * Runs a procedure on an operating system thread and stops it cooperatively. begin() raises a
 * running flag, end() clears it and waits, and the procedure is expected to poll isRunning() and
 * return. Name and priority are remembered, so they can be set before or after the start. All
 * shared state sits behind one lock, which is released before any wait.
 */
#include "foundation/Thread.h"

#include "foundation/CriticalSection.h"
#include "platform/win32/Thread.h"

namespace kz {

namespace {

// Level 3 and all values outside 0 to 6 map to normal.
win32::ThreadPriority osPriority(int priority) {
    switch (priority) {
        case 0:
            return win32::ThreadPriority::idle;
        case 1:
            return win32::ThreadPriority::lowest;
        case 2:
            return win32::ThreadPriority::belowNormal;
        case 4:
            return win32::ThreadPriority::aboveNormal;
        case 5:
            return win32::ThreadPriority::highest;
        case 6:
            return win32::ThreadPriority::timeCritical;
        default:
            return win32::ThreadPriority::normal;
    }
}

}  // namespace

struct CThread::Impl {
    CCriticalSection lock;  // guards every field below
    std::shared_ptr<win32::Thread> thread;
    uint32_t threadId = 0;
    bool running = false;
    int priority = priorityNormal;
    std::string name;
};

CThread::CThread() : impl_(std::make_unique<Impl>()) {}

CThread::~CThread() {
    std::shared_ptr<win32::Thread> thread;
    {
        CLockGuard guard(impl_->lock);
        // Taken out under the lock but waited for outside it, because a procedure calling
        // isRunning() would otherwise block forever.
        thread = std::move(impl_->thread);
    }
    if (thread)
        thread->wait(win32::infinite);
}

bool CThread::begin(TProc proc, unsigned stackSize, void* arg) {
    // Held until the thread is stored and set up, so a new procedure that calls isRunning() waits
    // here and then sees the finished state.
    CLockGuard guard(impl_->lock);
    impl_->running = true;
    std::shared_ptr<win32::Thread> thread = win32::startThread(proc, arg, stackSize);
    impl_->thread = thread;
    if (!thread)
        return false;
    impl_->threadId = thread->threadId();
    if (!impl_->name.empty())
        thread->setName(impl_->name);
    return thread->setPriority(osPriority(impl_->priority));
}

bool CThread::end(unsigned ms) {
    std::shared_ptr<win32::Thread> thread;
    {
        CLockGuard guard(impl_->lock);
        impl_->running = false;
        // The local copy keeps the thread object alive during the unlocked wait. After a timeout
        // the member is still set, so end() can be called again to go on waiting.
        thread = impl_->thread;
    }
    if (!thread)
        return true;
    // The lock is not held while waiting: the procedure reads isRunning under it.
    if (thread->wait(ms) == win32::WaitResult::timeout)
        return false;
    CLockGuard guard(impl_->lock);
    // Another begin() may have stored a new thread during the wait; only the one waited for is
    // dropped.
    if (impl_->thread == thread)
        impl_->thread.reset();
    return true;
}

bool CThread::isRunning() {
    CLockGuard guard(impl_->lock);
    return impl_->running;
}

void CThread::clearRunningFlag() {
    CLockGuard guard(impl_->lock);
    impl_->running = false;
}

void CThread::setPriority(int priority) {
    CLockGuard guard(impl_->lock);
    impl_->priority = priority;
    // Without a thread the value is only stored, and begin() applies it.
    if (impl_->thread)
        impl_->thread->setPriority(osPriority(priority));
}

int CThread::priority() {
    CLockGuard guard(impl_->lock);
    return impl_->priority;
}

uint32_t CThread::threadId() {
    CLockGuard guard(impl_->lock);
    return impl_->threadId;
}

void CThread::setName(const std::string& name) {
    CLockGuard guard(impl_->lock);
    impl_->name = name;
    if (impl_->thread)
        impl_->thread->setName(name);
}

}  // namespace kz
