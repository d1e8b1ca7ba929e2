#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

// Waitable kernel objects of the stand-in: events, mutexes, semaphores and threads. An object lives as
// long as a Handle refers to it, like a Win32 object lives while a handle to it is open.
namespace win32 {

enum class WaitResult {
    signalled,  // the object was signalled (a mutex: now owned by the caller)
    abandoned,  // a mutex whose owner ended while holding it; the caller owns it now
    timeout,
    failed,  // no object, or an object that cannot take part in this wait
};

constexpr uint32_t infinite = 0xFFFFFFFFu;

namespace detail {
class LocalObject;

// An object shared with other processes, as waitAny sees it: the word it sleeps on, which changes whenever the
// object may have become signalled.
class SharedWord {
public:
    virtual uint32_t* futexWord() = 0;

protected:
    ~SharedWord() = default;
};
}  // namespace detail

class Waitable : public std::enable_shared_from_this<Waitable> {
public:
    Waitable();
    Waitable(const Waitable&) = delete;
    Waitable& operator=(const Waitable&) = delete;
    virtual ~Waitable();

    // Waits up to ms milliseconds (infinite: without limit) and, on success, takes the object as Win32
    // does: an auto-reset event is reset, a semaphore decremented, a mutex owned.
    virtual WaitResult wait(uint32_t ms) = 0;

    // Process-wide number of this object, for records that carry a handle across an interface as an
    // integer (a driver request, for example); objectById turns it back into the object.
    uint64_t id() const { return id_; }

    // Objects of this process take part in waitAny through their local side, named events and semaphores
    // through their shared word; one wait takes objects of one sort only.
    virtual detail::LocalObject* local() { return nullptr; }
    virtual detail::SharedWord* shared() { return nullptr; }

    // What the object is and its state, for state dumps.
    virtual std::string describe() { return "object"; }

private:
    uint64_t id_;
};

using Handle = std::shared_ptr<Waitable>;

// The live object of that number, or null: a stale or forged number never reaches a freed object.
Handle objectById(uint64_t id);

// The same, of one kind (an Event, a Mutex, ...): null when the number names another kind.
template <class T>
std::shared_ptr<T> objectById(uint64_t id) {
    return std::dynamic_pointer_cast<T>(objectById(id));
}

struct WaitAnyResult {
    WaitResult result;
    size_t index;  // the object that ended the wait (signalled or abandoned)
};

// Waits until one of the objects is signalled and takes that one only. Objects are tried in order, so
// the first signalled one wins. A null object, named mutexes, or objects of this process together with
// objects shared with other processes, fail the wait.
WaitAnyResult waitAny(std::span<const Handle> objects, uint32_t ms);

}  // namespace win32
