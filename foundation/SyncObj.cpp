/*
 * Wraps mutexes, semaphores and events in one base that owns the handle and does the waiting. Each
 * derived constructor creates or opens its object, hands the handle to the base and keeps a typed
 * pointer into it for release, set or reset. That pointer is valid only because the base holds the
 * handle for the whole life of the object.
 */
#include "foundation/SyncObj.h"

#include <memory>

namespace kz {

namespace {

template <class T>
win32::Handle asHandle(std::shared_ptr<T> object) {
    return object;
}

bool isNamed(const char* name) { return name != nullptr && name[0] != '\0'; }

// Picks the creator by name. An unnamed object never reports that it existed, since only the named
// creator receives the flag.
template <class Create, class CreateNamed>
std::pair<win32::Handle, bool> localOrNamed(const char* name, Create create, CreateNamed createNamed) {
    bool existed = false;
    win32::Handle handle = isNamed(name) ? asHandle(createNamed(&existed)) : asHandle(create());
    return {std::move(handle), existed};
}

// Checks the real type before the handle is moved on, so the static_cast in the CEvent constructor
// only meets an event or null.
win32::Handle eventOrNull(win32::Handle h) {
    return dynamic_cast<win32::Event*>(h.get()) != nullptr ? std::move(h) : nullptr;
}

}  // namespace

CSyncObj::~CSyncObj() = default;

int CSyncObj::wait(unsigned ms) {
    // Goes through the virtual handle(), so a derived class can supply another object to wait on.
    // A null handle returns at once, even for waitInfinite.
    const win32::Handle& h = handle();
    if (!h)
        return waitTimeout;
    switch (h->wait(ms)) {
        case win32::WaitResult::signalled:
            return waitSignalled;
        case win32::WaitResult::abandoned:
            return waitAbandoned;
        case win32::WaitResult::timeout:
        case win32::WaitResult::failed:
            break;
    }
    return waitTimeout;
}

// The base is built before mutex_, so ownHandle() already holds the result here. A failed creation
// makes mutex_ null, which release() tests.
CMutex::CMutex(bool initialOwner, const char* name)
    : CSyncObj(localOrNamed(
          name, [&] { return win32::createMutex(initialOwner); },
          [&](bool* existed) { return win32::createNamedMutex(name, initialOwner, existed); })),
      mutex_(static_cast<win32::Mutex*>(ownHandle().get())) {}

bool CMutex::release() {
    return mutex_ != nullptr && mutex_->release();
}

CSemaphore::CSemaphore(int32_t initialCount, int32_t maximumCount, const char* name)
    : CSyncObj(localOrNamed(
          name, [&] { return win32::createSemaphore(initialCount, maximumCount); },
          [&](bool* existed) { return win32::createNamedSemaphore(name, initialCount, maximumCount, existed); })),
      semaphore_(static_cast<win32::Semaphore*>(ownHandle().get())) {}

bool CSemaphore::release(int32_t count, int32_t* previousCount) {
    return semaphore_ != nullptr && semaphore_->release(count, previousCount);
}

CEvent::CEvent(bool manualReset, bool initialState, const char* name)
    : CSyncObj(localOrNamed(
          name, [&] { return win32::createEvent(manualReset, initialState); },
          [&](bool* existed) { return win32::createNamedEvent(name, manualReset, initialState, existed); })),
      event_(static_cast<win32::Event*>(ownHandle().get())) {}

CEvent::CEvent(win32::Handle existing)
    : CSyncObj(eventOrNull(std::move(existing))), event_(static_cast<win32::Event*>(ownHandle().get())) {}

bool CEvent::set() {
    return event_ != nullptr && event_->set();
}

bool CEvent::reset() {
    return event_ != nullptr && event_->reset();
}

// A null or empty name gives false without asking the system. The opened mutex is only compared
// with null, not kept or waited on.
bool namedMutexExists(const char* name) { return isNamed(name) && win32::openNamedMutex(name) != nullptr; }

}  // namespace kz
