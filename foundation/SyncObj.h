#pragma once

#include <cstdint>
#include <utility>

#include "platform/win32/NamedObject.h"
#include "platform/win32/Sync.h"

// Owners of the waitable OS objects. All are thread-safe. A failed creation leaves a null handle and is
// not reported: waits on it give waitTimeout, set/reset/release give false.
namespace kz {

// Waits without limit.
constexpr unsigned waitInfinite = 0xFFFFFFFFu;

class CSyncObj {
public:
    // Results of wait.
    static constexpr int waitAbandoned = 0;  // a mutex whose owner ended while holding it (now ours)
    static constexpr int waitSignalled = 1;  // a mutex or semaphore: now taken
    static constexpr int waitTimeout = 2;    // also every failure

    CSyncObj(const CSyncObj&) = delete;
    CSyncObj& operator=(const CSyncObj&) = delete;
    virtual ~CSyncObj();

    // The OS object; null when creation failed. The object shares it with whoever copies the handle.
    virtual const win32::Handle& handle() const { return handle_; }

    // Waits up to ms milliseconds (waitInfinite: without limit); this is also how a mutex or semaphore
    // is taken.
    virtual int wait(unsigned ms);

    // True when a named object of that name existed already (this object then opened it).
    bool existed() const { return existed_; }

protected:
    explicit CSyncObj(win32::Handle handle) : handle_(std::move(handle)) {}
    // A named object as created: its handle and whether it existed already.
    explicit CSyncObj(std::pair<win32::Handle, bool> created)
        : handle_(std::move(created.first)), existed_(created.second) {}
    // The stored handle, without virtual dispatch (usable while a derived class is constructed).
    const win32::Handle& ownHandle() const { return handle_; }

private:
    win32::Handle handle_;
    bool existed_ = false;
};

class CMutex : public CSyncObj {
public:
    // name: null (or empty) for a mutex of this process; a named one is shared by every process.
    explicit CMutex(bool initialOwner = false, const char* name = nullptr);
    bool release();

private:
    win32::Mutex* mutex_;  // borrowed from the handle
};

class CSemaphore : public CSyncObj {
public:
    // name: null (or empty) for a semaphore of this process; a named one is shared by every process.
    CSemaphore(int32_t initialCount, int32_t maximumCount, const char* name = nullptr);
    // previousCount, when given, receives the count before the release.
    bool release(int32_t count = 1, int32_t* previousCount = nullptr);

private:
    win32::Semaphore* semaphore_;  // borrowed from the handle
};

class CEvent : public CSyncObj {
public:
    // name: null (or empty) for an event of this process; a named one is shared by every process.
    CEvent(bool manualReset, bool initialState, const char* name = nullptr);
    // Built on an existing event, which stays shared with whoever else holds it (another component may set
    // it from outside). A handle that is not an event gives a null handle.
    explicit CEvent(win32::Handle existing);
    bool set();
    bool reset();

private:
    win32::Event* event_;  // borrowed from the handle
};

// True when a mutex of that name exists (held by some process).
bool namedMutexExists(const char* name);

}  // namespace kz
