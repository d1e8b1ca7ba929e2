/*
 * Implements named events, mutexes and semaphores that processes of one user share through POSIX
 * shared memory. A create or open call goes through make to Segment::acquire, which reuses this
 * process's mapping or lets openShared create or attach to the segment; the returned handle then
 * works directly on the state in that mapping. Events and semaphores are atomic words with futex
 * waits, while mutexes are robust process-shared pthread mutexes with owner fields beside them.
 * File locks on two bytes of the segment decide who sets it up and who removes it, so a segment
 * left behind by dead processes is replaced and not reused.
 */
#include "platform/win32/NamedObject.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace win32 {

namespace {

constexpr const char* namespaceVariable = "KZ_NAMED_OBJECT_NAMESPACE";
constexpr uint32_t segmentMagic = 0x4F4E7A6B;  // "kzNO"
// openShared refuses a segment with another version, so this must change whenever the header or a
// state struct changes its layout.
constexpr uint32_t layoutVersion = 1;

// Byte-range locks on the segment file, owned by the open file description (so per handle, and
// released by the kernel when a holder dies): the guard serialises creating, opening and closing; every
// holder keeps a shared lock on the holder byte, so an exclusive lock there means "no one else".
constexpr off_t guardByte = 0;
constexpr off_t holderByte = 1;

constexpr int64_t nsPerMs = 1'000'000;
constexpr int64_t nsPerSecond = 1'000'000'000;
// pthread_mutex_timedlock counts on the realtime clock; waiting in slices bounds what a clock step does.
constexpr int64_t mutexWaitSliceNs = nsPerSecond;
// How often a create starts over when it met a segment that was just removed or left stale.
constexpr int maxOpenAttempts = 64;

// Written once by the creator; openShared compares each field before it attaches to an existing
// segment.
struct SegmentHeader {
    uint32_t magic;
    uint32_t version;
    uint32_t kind;
    uint32_t nameLength;
};

// The owner fields are written by the owner thread only, while it holds the mutex; others only compare.
struct MutexState {
    pthread_mutex_t mutex;
    int32_t ownerThread;
    int32_t ownerProcess;
    uint32_t depth;
    uint32_t closedWhileOwned;  // the owner closed its process's last handle while holding the mutex
};

struct SemaphoreState {
    uint32_t count;  // futex word
    int32_t maximum;
};

// Bit 0: signalled; the bits above count the sets, so that a waiter of a manual-reset event that was set
// and at once reset still sees that it was set while it waited.
struct EventState {
    uint32_t word;  // futex word
    uint32_t manualReset;
};

constexpr uint32_t eventSignalled = 1;
constexpr uint32_t eventGeneration = 2;

// The header has bytes 0 to 63, the state 64 to 191, and the name starts at 192 without a
// terminator. A segment for "abc" is therefore 195 bytes long.
constexpr std::size_t stateOffset = 64;
constexpr std::size_t stateCapacity = 128;
constexpr std::size_t nameOffset = stateOffset + stateCapacity;
static_assert(sizeof(SegmentHeader) <= stateOffset);
static_assert(sizeof(MutexState) <= stateCapacity && sizeof(SemaphoreState) <= stateCapacity &&
              sizeof(EventState) <= stateCapacity);

// The shared structs hold plain integers; this gives atomic access to them in place.
template <class T>
std::atomic_ref<T> atomic(T& value) {
    return std::atomic_ref<T>(value);
}

int32_t currentThread() { return static_cast<int32_t>(gettid()); }

int64_t monotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * nsPerSecond + now.tv_nsec;
}

timespec toTimespec(int64_t ns) { return timespec{static_cast<time_t>(ns / nsPerSecond), static_cast<long>(ns % nsPerSecond)}; }

// The end time is fixed at construction, so a wait that wakes early and sleeps again does not grow
// longer.
class Deadline {
public:
    explicit Deadline(uint32_t ms)
        : infinite_(ms == win32::infinite), at_(infinite_ ? 0 : monotonicNs() + int64_t{ms} * nsPerMs) {}

    bool infinite() const { return infinite_; }
    // Zero or negative once the time has passed; without a limit it stays at INT64_MAX, so callers
    // need no special case.
    int64_t remainingNs() const { return infinite_ ? INT64_MAX : at_ - monotonicNs(); }
    // Absolute monotonic time for the futex wait, or null without limit.
    const timespec* futexTimeout() {
        if (infinite_) {
            return nullptr;
        }
        // The result points into this object and stays valid only while the Deadline lives.
        timeout_ = toTimespec(at_);
        return &timeout_;
    }

private:
    bool infinite_;
    int64_t at_;
    timespec timeout_{};
};

// Waits while *word holds expected, until the deadline; wakes may be spurious.
void futexWait(uint32_t* word, uint32_t expected, Deadline& deadline) {
    // The bitset form takes an absolute monotonic time, which lets a repeated wait pass the same
    // deadline. The private flag is left out because waiters and wakers may be in different
    // processes.
    syscall(SYS_futex, word, FUTEX_WAIT_BITSET, expected, deadline.futexTimeout(), nullptr,
            FUTEX_BITSET_MATCH_ANY);
}

void futexWake(uint32_t* word, int count) { syscall(SYS_futex, word, FUTEX_WAKE, count, nullptr, nullptr, 0); }

bool lockByte(int fd, short type, off_t byte, bool wait) {
    // Zeroed as a whole because the F_OFD commands require l_pid to be 0.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    for (;;) {
        if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

bool keepCharacter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("._#+,=@-", c) != nullptr;
}

std::string escape(const std::string& text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // The test for zero comes first because strchr would find the string's own terminator and
        // let a zero byte through. Other bytes become %XX: "a/b" turns into "a%2Fb", so a name
        // cannot bring in a slash.
        if (c && keepCharacter(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

uint64_t fnv1a64(const std::string& text) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash = (hash ^ c) * 0x100000001b3ull;
    }
    return hash;
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor to the caller; the destructor then leaves it open.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

using InitState = std::function<void(void* state)>;

// One named object as mapped into this process; every handle of this process to it shares it.
class Segment {
public:
    static std::shared_ptr<Segment> acquire(const std::string& name, NamedKind kind, bool create,
                                            const InitState& init, bool* existed);
    ~Segment();

    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;

    template <class T>
    T& state() const {
        // T must be the state type that belongs to the segment's kind; acquire and openShared
        // compare the kind before a handle is made.
        return *reinterpret_cast<T*>(static_cast<char*>(base_) + stateOffset);
    }

private:
    Segment(std::string path, NamedKind kind, int fd, void* base, std::size_t size)
        : path_(std::move(path)), kind_(kind), fd_(fd), base_(base), size_(size) {}

    static std::shared_ptr<Segment> openShared(const std::string& path, const std::string& name, NamedKind kind,
                                               bool create, const InitState& init, bool* existed);
    // Before the mapping goes: a mutex held by this process must not vanish under its owner.
    bool releaseOwnedMutex();

    std::string path_;
    NamedKind kind_;
    int fd_;
    void* base_;
    std::size_t size_;
};

std::mutex& registryLock() {
    static std::mutex lock;
    return lock;
}

std::map<std::string, std::weak_ptr<Segment>>& registry() {
    static std::map<std::string, std::weak_ptr<Segment>> segments;  // guarded by registryLock()
    return segments;
}

std::shared_ptr<Segment> Segment::acquire(const std::string& name, NamedKind kind, bool create,
                                          const InitState& init, bool* existed) {
    const std::string path = sharedObjectName(name);
    // Held through openShared, so two threads that ask for the same name cannot both map it. The
    // destructor lets go of this lock before it waits for the guard byte, so the two locks cannot
    // block each other.
    std::lock_guard<std::mutex> guard(registryLock());
    auto& slot = registry()[path];
    // The slot may be empty or expired. An expired one can belong to a segment whose destructor
    // has not finished yet; openShared then attaches to the same file while the old descriptor
    // still counts as a holder.
    if (auto live = slot.lock()) {
        if (live->kind_ != kind) {
            return nullptr;
        }
        *existed = true;
        return live;
    }
    auto segment = openShared(path, name, kind, create, init, existed);
    if (segment) {
        slot = segment;
    } else {
        // Removes the entry that the lookup above added, so failed opens do not pile up in the
        // map.
        registry().erase(path);
    }
    return segment;
}

std::shared_ptr<Segment> Segment::openShared(const std::string& path, const std::string& name, NamedKind kind,
                                             bool create, const InitState& init, bool* existed) {
    const std::size_t layoutSize = nameOffset + name.size();
    for (int attempt = 0; attempt < maxOpenAttempts; ++attempt) {
        Fd fd(shm_open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), S_IRUSR | S_IWUSR));
        if (fd.get() < 0) {
            return nullptr;
        }
        struct stat info;
        // A segment that belongs to another user is refused before its locks or contents are used.
        if (fstat(fd.get(), &info) != 0 || info.st_uid != geteuid()) {
            return nullptr;
        }
        // Read again under the guard, because size and link count may have changed while this call
        // waited for it.
        if (!lockByte(fd.get(), F_WRLCK, guardByte, true) || fstat(fd.get(), &info) != 0) {
            return nullptr;
        }
        // For example, an opener may take the guard between our shm_open and our lock, find the
        // new segment empty and unlink it. What we hold then has no name, and others could not
        // find it.
        if (info.st_nlink == 0) {
            continue;  // its last holder removed it meanwhile
        }
        // Does not wait: success means that no other open description has the shared lock on this
        // byte. The guard keeps that answer true until setup or attachment is finished.
        const bool alone = lockByte(fd.get(), F_WRLCK, holderByte, false);
        void* base = MAP_FAILED;
        std::size_t size = 0;
        if (alone) {
            // Only an empty segment met by a create call goes on to the setup below. Leftover
            // state is not trusted, since its holders may have died in the middle of a change.
            if (info.st_size != 0 || !create) {
                // Every holder died (or its creator did, before it was set up): the object is gone.
                shm_unlink(path.c_str());
                if (!create) {
                    return nullptr;
                }
                continue;
            }
            size = layoutSize;
            // The added bytes read as zero, and initMutex relies on that for the owner fields,
            // depth and closedWhileOwned.
            if (ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
                shm_unlink(path.c_str());
                return nullptr;
            }
            base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
            if (base == MAP_FAILED) {
                shm_unlink(path.c_str());
                return nullptr;
            }
            auto* header = static_cast<SegmentHeader*>(base);
            header->version = layoutVersion;
            header->kind = static_cast<uint32_t>(kind);
            header->nameLength = static_cast<uint32_t>(name.size());
            std::memcpy(static_cast<char*>(base) + nameOffset, name.data(), name.size());
            init(static_cast<char*>(base) + stateOffset);
            // Written last, so a header carries the magic number only after its fields, the name
            // and the state are filled in.
            header->magic = segmentMagic;
            *existed = false;
        } else {
            // A shorter file has no room for header and state, and touching mapped pages beyond
            // its end would raise SIGBUS.
            if (info.st_size < static_cast<off_t>(nameOffset)) {
                return nullptr;
            }
            size = static_cast<std::size_t>(info.st_size);
            base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
            if (base == MAP_FAILED) {
                return nullptr;
            }
            // The order of the tests below matters: the name bytes are compared only once
            // nameLength and the total size agree, so memcmp stays inside the mapping.
            const auto* header = static_cast<const SegmentHeader*>(base);
            // A hashed name may collide: the object must carry this very name.
            const bool same = header->magic == segmentMagic && header->version == layoutVersion &&
                              header->kind == static_cast<uint32_t>(kind) && header->nameLength == name.size() &&
                              size == layoutSize &&
                              std::memcmp(static_cast<const char*>(base) + nameOffset, name.data(), name.size()) == 0;
            if (!same) {
                munmap(base, size);
                return nullptr;
            }
            *existed = true;
        }
        // The shared lock must be in place before the guard is released. In the reverse order
        // another process could see no holder in between and remove the segment as stale. For a
        // creator this turns its exclusive lock into a shared one.
        lockByte(fd.get(), F_RDLCK, holderByte, false);
        lockByte(fd.get(), F_UNLCK, guardByte, false);
        // The descriptor moves into the Segment and stays open as long as it does, because closing
        // it would drop the holder lock.
        return std::shared_ptr<Segment>(new Segment(path, kind, fd.release(), base, size));
    }
    return nullptr;
}

// Returns whether the mapping may be removed. When the calling thread is the owner, it gives the
// mutex up first.
bool Segment::releaseOwnedMutex() {
    if (kind_ != NamedKind::mutex) {
        return true;
    }
    MutexState& m = state<MutexState>();
    if (atomic(m.ownerProcess).load(std::memory_order_relaxed) != getpid()) {
        return true;
    }
    if (atomic(m.ownerThread).load(std::memory_order_relaxed) != currentThread()) {
        // Another thread of ours holds it: its robust-list entry points into this mapping, which must
        // stay; the kernel reports the mutex abandoned when that thread ends.
        return false;
    }
    // As on Win32, a mutex whose owner let go of it without releasing is abandoned for the next waiter.
    m.closedWhileOwned = 1;
    // The pthread mutex is recursive and needs one unlock for each successful wait. The count is
    // saved and the fields are cleared while the mutex is still held, because after the last
    // unlock they belong to the next owner. After two waits depth is 2 and the loop unlocks twice.
    const uint32_t depth = m.depth;
    m.depth = 0;
    atomic(m.ownerThread).store(0, std::memory_order_relaxed);
    atomic(m.ownerProcess).store(0, std::memory_order_relaxed);
    for (uint32_t i = 0; i < depth; ++i) {
        pthread_mutex_unlock(&m.mutex);
    }
    return true;
}

Segment::~Segment() {
    {
        std::lock_guard<std::mutex> guard(registryLock());
        auto it = registry().find(path_);
        // Another thread may have stored a new segment under this path after our last reference
        // went; that entry is live and must stay.
        if (it != registry().end() && it->second.expired()) {
            registry().erase(it);
        }
    }
    const bool unmap = releaseOwnedMutex();
    // The guard keeps openers out while the holder byte is tested. An opener that already has the
    // file open finds a link count of 0 afterwards and starts over.
    lockByte(fd_, F_WRLCK, guardByte, true);
    if (lockByte(fd_, F_WRLCK, holderByte, false)) {
        shm_unlink(path_.c_str());  // the last handle anywhere
    }
    // When another thread of this process still owns the mutex, the mapping is left in place while
    // the descriptor and its locks go.
    if (unmap) {
        munmap(base_, size_);
    }
    close(fd_);  // drops this handle's locks
}

// A handle: the interface over the state in this process's mapping of the segment.
template <class Interface, class State>
class SharedObject : public Interface {
public:
    explicit SharedObject(std::shared_ptr<Segment> segment) : segment_(std::move(segment)) {}

protected:
    State& state() const { return segment_->template state<State>(); }

private:
    std::shared_ptr<Segment> segment_;
};

// The whole state is one futex word. From 0, a set gives 3, a reset 2 and the next set 5, so the
// value divided by 2 counts the changes to signalled.
class NamedEvent final : public SharedObject<Event, EventState>, public detail::SharedWord {
public:
    using SharedObject::SharedObject;

    detail::SharedWord* shared() override { return this; }
    uint32_t* futexWord() override { return &state().word; }

    WaitResult wait(uint32_t ms) override {
        EventState& e = state();
        auto word = atomic(e.word);
        Deadline deadline(ms);
        uint32_t seen = word.load(std::memory_order_acquire);
        const uint32_t firstGeneration = seen / eventGeneration;
        for (;;) {
            if (seen & eventSignalled) {
                if (e.manualReset) {
                    return WaitResult::signalled;
                }
                // Clearing the bit is what takes an auto-reset event, so one waiter succeeds per
                // set. A failed exchange stores the current word in seen, and the loop judges that
                // value afresh.
                if (word.compare_exchange_weak(seen, seen & ~eventSignalled, std::memory_order_acq_rel)) {
                    return WaitResult::signalled;
                }
                continue;
            }
            // A waiter that first saw 0 and wakes to 2 finds generation 1 instead of 0, which
            // proves a set in between.
            if (e.manualReset && seen / eventGeneration != firstGeneration) {
                return WaitResult::signalled;  // set, and reset again, while we waited
            }
            // Checked after the state, so a wait of 0 ms is a plain poll and a signal already
            // present wins over an expired deadline.
            if (ms == 0 || deadline.remainingNs() <= 0) {
                return WaitResult::timeout;
            }
            // The kernel sleeps only if the word still equals seen. A set that comes between the
            // load and this call makes it return at once, so the wake is not lost.
            futexWait(&e.word, seen, deadline);
            seen = word.load(std::memory_order_acquire);
        }
    }

    bool set() override {
        EventState& e = state();
        auto word = atomic(e.word);
        uint32_t seen = word.load(std::memory_order_relaxed);
        // Setting a signalled event changes nothing: neither the generation moves nor is a waiter
        // woken.
        while (!(seen & eventSignalled)) {
            if (word.compare_exchange_weak(seen, (seen + eventGeneration) | eventSignalled, std::memory_order_acq_rel)) {
                // A manual-reset event lets all sleepers go; an auto-reset event can satisfy one,
                // so waking more would be wasted.
                futexWake(&e.word, e.manualReset ? INT_MAX : 1);
                break;
            }
        }
        return true;
    }

    bool reset() override {
        // Clears bit 0 alone; the generation above it must survive for waiters that have not run
        // yet.
        atomic(state().word).fetch_and(~eventSignalled, std::memory_order_acq_rel);
        return true;
    }
};

// Returns 0 or an error such as EOWNERDEAD as soon as pthread_mutex_timedlock reports it. A 2500
// ms wait tries about 1 s, 1 s and 0.5 s, with the monotonic deadline deciding when to stop.
int timedLock(pthread_mutex_t* mutex, const Deadline& deadline) {
    for (;;) {
        const int64_t slice = std::min(deadline.remainingNs(), mutexWaitSliceNs);
        if (slice <= 0) {
            return ETIMEDOUT;
        }
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        const timespec until = toTimespec(int64_t{now.tv_sec} * nsPerSecond + now.tv_nsec + slice);
        const int rc = pthread_mutex_timedlock(mutex, &until);
        if (rc != ETIMEDOUT) {
            return rc;
        }
    }
}

// Call with the pthread mutex locked. A nested wait by the owner stores the same ids again and
// raises depth from 1 to 2. The ids are stored atomically because other threads compare them
// without holding the mutex.
void takeOwnership(MutexState& m) {
    atomic(m.ownerThread).store(currentThread(), std::memory_order_relaxed);
    atomic(m.ownerProcess).store(getpid(), std::memory_order_relaxed);
    ++m.depth;
}

class NamedMutex final : public SharedObject<Mutex, MutexState> {
public:
    using SharedObject::SharedObject;

    WaitResult wait(uint32_t ms) override {
        MutexState& m = state();
        int rc;
        if (ms == 0) {
            rc = pthread_mutex_trylock(&m.mutex);
        } else if (ms == infinite) {
            rc = pthread_mutex_lock(&m.mutex);
        } else {
            rc = timedLock(&m.mutex, Deadline(ms));
        }
        bool abandoned = false;
        // The mutex must be marked consistent before it is unlocked; otherwise later lock attempts
        // would fail for good.
        if (rc == EOWNERDEAD) {
            // The owner thread ended while holding it; the kernel handed it to us with a count of one.
            pthread_mutex_consistent(&m.mutex);
            // The dead owner's count is still here; takeOwnership then brings it to 1.
            m.depth = 0;
            abandoned = true;
        } else if (rc == EBUSY || rc == ETIMEDOUT) {
            return WaitResult::timeout;
        } else if (rc != 0) {
            return WaitResult::failed;
        }
        // A depth of 0 marks a fresh acquisition, not a nested one. The flag is cleared at once,
        // so a single waiter learns of the abandonment.
        if (m.depth == 0 && m.closedWhileOwned) {
            m.closedWhileOwned = 0;
            abandoned = true;
        }
        takeOwnership(m);
        return abandoned ? WaitResult::abandoned : WaitResult::signalled;
    }

    bool release() override {
        MutexState& m = state();
        // A thread that is not the owner is turned away before depth changes. Relaxed loads
        // suffice, since an owner sees its own earlier stores.
        if (atomic(m.ownerThread).load(std::memory_order_relaxed) != currentThread() ||
            atomic(m.ownerProcess).load(std::memory_order_relaxed) != getpid()) {
            return false;
        }
        // The ids are cleared before the unlock; afterwards a new owner may already have written
        // its own.
        if (--m.depth == 0) {
            atomic(m.ownerThread).store(0, std::memory_order_relaxed);
            atomic(m.ownerProcess).store(0, std::memory_order_relaxed);
        }
        return pthread_mutex_unlock(&m.mutex) == 0;
    }
};

// The count is itself the futex word, and waiters sleep while it is 0.
class NamedSemaphore final : public SharedObject<Semaphore, SemaphoreState>, public detail::SharedWord {
public:
    using SharedObject::SharedObject;

    detail::SharedWord* shared() override { return this; }
    uint32_t* futexWord() override { return &state().count; }

    WaitResult wait(uint32_t ms) override {
        SemaphoreState& s = state();
        auto count = atomic(s.count);
        Deadline deadline(ms);
        for (;;) {
            uint32_t seen = count.load(std::memory_order_acquire);
            // A failed exchange reloads seen, so the loop ends when a unit was taken or other
            // waiters have used them up.
            while (seen > 0) {
                if (count.compare_exchange_weak(seen, seen - 1, std::memory_order_acq_rel)) {
                    return WaitResult::signalled;
                }
            }
            if (ms == 0 || deadline.remainingNs() <= 0) {
                return WaitResult::timeout;
            }
            futexWait(&s.count, 0, deadline);
        }
    }

    bool release(int32_t units, int32_t* previous) override {
        SemaphoreState& s = state();
        if (units <= 0) {
            return false;
        }
        auto count = atomic(s.count);
        uint32_t seen = count.load(std::memory_order_relaxed);
        do {
            // Added in 64 bits so the sum cannot overflow. The release is all or nothing: with
            // count 3 and maximum 4, two units give 5, and the count stays 3.
            if (static_cast<int64_t>(seen) + units > s.maximum) {
                return false;
            }
        } while (!count.compare_exchange_weak(seen, seen + static_cast<uint32_t>(units), std::memory_order_acq_rel));
        // After a successful exchange seen still holds the count from before the addition.
        if (previous) {
            *previous = static_cast<int32_t>(seen);
        }
        // At most one waiter per added unit is woken. One that finds the units already taken goes
        // back to sleep.
        futexWake(&s.count, units);
        return true;
    }
};

// Runs inside openShared on zeroed memory, before the segment is marked as set up.
void initMutex(void* memory, bool initialOwner) {
    auto& m = *static_cast<MutexState*>(memory);
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Process-shared because other processes lock it through their own mappings, robust so that an
    // owner's death is reported as EOWNERDEAD, and recursive so that the owner can wait again
    // without blocking.
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m.mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (initialOwner) {
        // Still under the creation guard: no other handle can take it first.
        pthread_mutex_lock(&m.mutex);
        takeOwnership(m);
    }
}

template <class Object, class Interface>
std::shared_ptr<Interface> make(const std::string& name, NamedKind kind, bool create, const InitState& init,
                                bool* existed) {
    // acquire writes through its pointer without a null test, while callers here may pass null for
    // existed.
    bool found = false;
    auto segment = Segment::acquire(name, kind, create, init, &found);
    if (existed) {
        *existed = found;
    }
    if (!segment) {
        return nullptr;
    }
    return std::make_shared<Object>(std::move(segment));
}

// For the open functions: with create false, openShared returns before it would call init.
const InitState noInit = [](void*) {};

}  // namespace

std::string sharedObjectName(const std::string& name) {
    const char* space = std::getenv(namespaceVariable);
    const std::string scope = space ? space : "";
    const std::string prefix = "/kz-" + std::to_string(geteuid()) + "-";
    // ':' never survives escaping, so it separates namespace and name unambiguously.
    std::string tail = escape(scope) + ":" + escape(name);
    // shm names are one file name: the part after the slash is at most NAME_MAX bytes.
    const std::size_t room = NAME_MAX - (prefix.size() - 1);
    // The prefix's leading slash is not part of the file name. For user id 1000 the prefix uses 8
    // bytes and leaves 247 for the tail.
    if (tail.size() > room) {
        // Holds '~', 16 hex digits and the terminator. Escaping turns '~' into %7E, so a shortened
        // name cannot equal an unshortened one. The zero byte between scope and name keeps "a"
        // with "bc" apart from "ab" with "c".
        char hash[18];
        std::snprintf(hash, sizeof hash, "~%016llx",
                      static_cast<unsigned long long>(fnv1a64(scope + '\0' + name)));
        tail = tail.substr(0, room - (sizeof hash - 1)) + hash;
    }
    return prefix + tail;
}

// Both flags take effect only when this call creates the event; an existing one keeps its type and
// state, and existed tells the two cases apart.
std::shared_ptr<Event> createNamedEvent(const std::string& name, bool manualReset, bool initialState, bool* existed) {
    return make<NamedEvent, Event>(name, NamedKind::event, true, [&](void* memory) {
        auto& e = *static_cast<EventState*>(memory);
        e.manualReset = manualReset ? 1 : 0;
        e.word = initialState ? eventSignalled : 0;
    }, existed);
}

std::shared_ptr<Mutex> createNamedMutex(const std::string& name, bool initialOwner, bool* existed) {
    return make<NamedMutex, Mutex>(name, NamedKind::mutex, true,
                                   [&](void* memory) { initMutex(memory, initialOwner); }, existed);
}

std::shared_ptr<Semaphore> createNamedSemaphore(const std::string& name, int32_t initialCount, int32_t maximumCount,
                                                bool* existed) {
    // Checked before shared memory is touched, so bad limits give null even if a semaphore of that
    // name exists.
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        if (existed) {
            *existed = false;
        }
        return nullptr;
    }
    return make<NamedSemaphore, Semaphore>(name, NamedKind::semaphore, true, [&](void* memory) {
        auto& s = *static_cast<SemaphoreState*>(memory);
        s.count = static_cast<uint32_t>(initialCount);
        s.maximum = maximumCount;
    }, existed);
}

// Null when no live holder has the name or when it belongs to another kind of object; the same
// goes for the two functions below.
std::shared_ptr<Event> openNamedEvent(const std::string& name) {
    return make<NamedEvent, Event>(name, NamedKind::event, false, noInit, nullptr);
}

std::shared_ptr<Mutex> openNamedMutex(const std::string& name) {
    return make<NamedMutex, Mutex>(name, NamedKind::mutex, false, noInit, nullptr);
}

std::shared_ptr<Semaphore> openNamedSemaphore(const std::string& name) {
    return make<NamedSemaphore, Semaphore>(name, NamedKind::semaphore, false, noInit, nullptr);
}

}  // namespace win32
