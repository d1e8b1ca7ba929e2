#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/win32/Sync.h"

// Named events, mutexes and semaphores, shared by every process of the same user on the machine. Each
// lives in a shared-memory segment that disappears with its last handle, also when the other holders
// died without closing theirs. A mutex is recursive for its owner thread and reports abandonment when
// the owner ended while holding it. All are thread-safe.
//
// The creators open the object when it exists (existed is then true, and the initial values are
// ignored, as on Win32) and return null when it cannot be had: a name held by an object of another
// kind or of another user, invalid counts, or a system failure.
//
// Objects are created only accessible to the same user. The environment variable
// KZ_NAMED_OBJECT_NAMESPACE, when set, gives a namespace of its own (tests running side by side).
namespace win32 {

enum class NamedKind : uint32_t { event = 1, mutex = 2, semaphore = 3 };

std::shared_ptr<Event> createNamedEvent(const std::string& name, bool manualReset, bool initialState,
                                        bool* existed = nullptr);
std::shared_ptr<Mutex> createNamedMutex(const std::string& name, bool initialOwner, bool* existed = nullptr);
std::shared_ptr<Semaphore> createNamedSemaphore(const std::string& name, int32_t initialCount,
                                                int32_t maximumCount, bool* existed = nullptr);

// Opens an existing object; null when there is none of that name and kind.
std::shared_ptr<Event> openNamedEvent(const std::string& name);
std::shared_ptr<Mutex> openNamedMutex(const std::string& name);
std::shared_ptr<Semaphore> openNamedSemaphore(const std::string& name);

// The shared-memory name that a named object of this process gets (namespace, user, escaped or hashed
// name), within the system's limit on names.
std::string sharedObjectName(const std::string& name);

}  // namespace win32
