#include "platform/win32/Thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/win32/Faults.h"
#include "platform/win32/LastError.h"
#include "platform/win32/LocalObject.h"

namespace win32 {

namespace {

using detail::LocalObject;
using detail::ThreadRecord;

// Sanitizer runtimes and thread-local storage take their share of a thread's stack; below this a thread
// that asked for the bare OS minimum would fail in ways that have nothing to do with its own code.
constexpr size_t kStackFloor = 64 * 1024;

// Nice values for the seven steps, idle to time critical.
constexpr int kNice[] = {19, 10, 5, 0, -5, -10, -15};
constexpr size_t kNameLength = 15;

class LocalThread;

// Joins ended threads and only then signals them, so that a thread counts as signalled once it is gone,
// as a Win32 thread handle does. Whoever waited for a thread may then unload the library that held its
// code: nothing of the thread runs any more, not even its thread-local destructors. Those must not wait
// for another thread's end (as under the Win32 loader lock). Lives in this library, which is never
// unloaded before its users, and is never destroyed: threads may end during the process exit.
class Reaper {
public:
    static Reaper& instance() {
        static Reaper* r = new Reaper;
        return *r;
    }

    // From the ending thread itself, as the last thing it does; false when no reaper could be started.
    bool take(std::shared_ptr<LocalThread> thread) {
        std::lock_guard guard(lock_);
        if (!running_ && !start())
            return false;
        ended_.push_back(std::move(thread));
        wake_->notify_one();
        return true;
    }

private:
    // A forked child has no reaper thread: its first ending thread starts one of its own.
    Reaper() {
        pthread_atfork([] { instance().lock_.lock(); }, [] { instance().lock_.unlock(); },
                       [] {
                           Reaper& r = instance();
                           r.running_ = false;
                           r.wake_ = new std::condition_variable;  // the old one had the parent's reaper
                           // Threads of the parent, which the child does not have; left alone, since
                           // freeing them takes locks that another thread of the parent may have held.
                           (new std::deque<std::shared_ptr<LocalThread>>)->swap(r.ended_);
                           r.lock_.unlock();
                       });
    }

    bool start() {
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0)
            return false;
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_attr_setstacksize(&attr, minimumThreadStackSize());
        pthread_t reaper{};
        running_ = pthread_create(&reaper, &attr, &Reaper::run, this) == 0;
        pthread_attr_destroy(&attr);
        if (running_)
            pthread_setname_np(reaper, "kzThreadReaper");
        return running_;
    }

    static void* run(void* p);

    std::mutex lock_;                                              // guards ended_ and running_
    std::condition_variable* wake_ = new std::condition_variable;  // never freed, like the reaper
    std::deque<std::shared_ptr<LocalThread>> ended_;
    bool running_ = false;
};

class LocalThread final : public Thread, public LocalObject {
public:
    LocalThread(Proc proc, void* arg) : proc_(proc), arg_(arg) {}

    WaitResult wait(uint32_t ms) override {
        const Handle self[] = {shared_from_this()};
        return waitAny(self, ms).result;
    }
    LocalObject* local() override { return this; }

    uint32_t threadId() const override { return tid_; }

    bool setPriority(ThreadPriority priority) override {
        // Under the lock the thread has not yet finished, so its id cannot belong to another thread.
        // Refusals (EPERM, EACCES) are accepted: priorities are a hint.
        std::lock_guard guard(lock_);
        if (!ended_)
            setpriority(PRIO_PROCESS, static_cast<id_t>(tid_), kNice[static_cast<int>(priority)]);
        return true;
    }

    bool setName(const std::string& name) override {
        std::lock_guard guard(lock_);
        if (ended_)
            return true;
        return pthread_setname_np(pthread_, name.substr(0, kNameLength).c_str()) == 0;
    }

    std::string describe() override {
        std::lock_guard guard(lock_);
        return "thread " + std::to_string(tid_) +
               (finished_ ? " ended " + std::to_string(exitCode_) : " running");
    }

    bool exitCode(uint32_t& code) const override {
        std::lock_guard guard(const_cast<std::mutex&>(lock_));
        if (!finished_)
            return false;
        code = exitCode_;
        return true;
    }

    bool launch(size_t stackSize) {
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0)
            return false;
        if (stackSize != 0) {
            const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
            size_t size = std::max(stackSize, minimumThreadStackSize());
            size = (size + page - 1) / page * page;
            pthread_attr_setstacksize(&attr, size);
        }
        self_ = std::static_pointer_cast<LocalThread>(shared_from_this());
        std::unique_lock guard(lock_);
        const int rc = pthread_create(&pthread_, &attr, &LocalThread::trampoline, this);
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            self_.reset();
            setLastErrorFromErrno(rc);
            return false;
        }
        started_.wait(guard, [&] { return tid_ != 0; });
        return true;
    }

private:
    static void* trampoline(void* p) {
        auto* t = static_cast<LocalThread*>(p);
        std::shared_ptr<LocalThread> self;
        {
            std::lock_guard guard(t->lock_);
            self = std::move(t->self_);
            t->tid_ = static_cast<uint32_t>(syscall(SYS_gettid));
            t->started_.notify_one();
        }
        const unsigned code = t->proc_(t->arg_);
        // Mutexes first, so that whoever waits for this thread finds them free (abandoned).
        detail::currentThreadRecord().abandonHeld();
        {
            std::lock_guard guard(t->lock_);
            t->exitCode_ = code;
            t->ended_ = true;  // the thread id may be reused from now on
        }
        if (!Reaper::instance().take(self)) {
            // Nobody can join: signal from here, as the last step of this thread.
            pthread_detach(pthread_self());
            self->signalEnd();
        }
        return nullptr;
    }

public:
    // The reaper, once the thread has been joined.
    void joined() {
        pthread_join(pthread_, nullptr);
        signalEnd();
    }

private:
    void signalEnd() {
        detail::HandOver handOver;
        std::lock_guard guard(lock_);
        finished_ = true;
        satisfyWaiters(handOver);
    }

    bool tryTake(ThreadRecord&, WaitResult& how) override {
        if (!finished_)
            return false;
        how = WaitResult::signalled;
        return true;
    }

    const Proc proc_;
    void* const arg_;
    pthread_t pthread_{};
    std::condition_variable started_;
    std::shared_ptr<LocalThread> self_;  // the running thread's own reference, handed over at start
    // Guarded by lock_; tid_ is written once before launch returns.
    uint32_t tid_ = 0;
    uint32_t exitCode_ = 0;
    bool ended_ = false;     // the procedure has returned
    bool finished_ = false;  // the thread is gone: signalled
};

void* Reaper::run(void* p) {
    auto* r = static_cast<Reaper*>(p);
    for (;;) {
        std::shared_ptr<LocalThread> thread;
        {
            std::unique_lock guard(r->lock_);
            r->wake_->wait(guard, [&] { return !r->ended_.empty(); });
            thread = std::move(r->ended_.front());
            r->ended_.pop_front();
        }
        thread->joined();
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<Thread> startThread(Thread::Proc proc, void* arg, size_t stackSize) {
    if (proc == nullptr || detail::injectedFailure(Fault::startThread))
        return nullptr;
    auto t = std::make_shared<LocalThread>(proc, arg);
    if (!t->launch(stackSize))
        return nullptr;
    return t;
}

size_t minimumThreadStackSize() {
    const long os = sysconf(_SC_THREAD_STACK_MIN);
    return std::max(kStackFloor, os > 0 ? static_cast<size_t>(os) : static_cast<size_t>(PTHREAD_STACK_MIN));
}

uint32_t currentThreadId() {
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

uint32_t currentProcessId() {
    return static_cast<uint32_t>(getpid());
}

}  // namespace win32
