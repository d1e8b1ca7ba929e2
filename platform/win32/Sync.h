#pragma once

#include <cstdint>
#include <memory>

#include "platform/win32/Waitable.h"

// Events, mutexes and semaphores. All are thread-safe. The creators return null when the object cannot
// be created (invalid arguments), as the Win32 creators return a null handle.
namespace win32 {

class Event : public Waitable {
public:
    virtual bool set() = 0;
    virtual bool reset() = 0;
};

// Recursive for its owner; a wait by the owner succeeds at once and must be matched by one more release.
class Mutex : public Waitable {
public:
    // False when the calling thread does not own the mutex.
    virtual bool release() = 0;
};

class Semaphore : public Waitable {
public:
    // Adds count units; false when count is not positive or the maximum would be exceeded (nothing is
    // added then). previous, when given, receives the count before the call.
    virtual bool release(int32_t count, int32_t* previous) = 0;
};

std::shared_ptr<Event> createEvent(bool manualReset, bool initialState);
std::shared_ptr<Mutex> createMutex(bool initialOwner);
std::shared_ptr<Semaphore> createSemaphore(int32_t initialCount, int32_t maximumCount);

}  // namespace win32
