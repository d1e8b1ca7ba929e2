#pragma once

#include <memory>

#include "platform/win32/CriticalSection.h"

namespace kz {

// Recursive for the owning thread. Thread-safe by nature; not copyable.
class CCriticalSection {
public:
    CCriticalSection() : cs_(std::make_unique<win32::CriticalSection>()) {}
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    void lock() { cs_->lock(); }
    bool tryLock() { return cs_->tryLock(); }
    void unlock() { cs_->unlock(); }

private:
    std::unique_ptr<win32::CriticalSection> cs_;
};

// Scoped lock for a CCriticalSection (or anything with lock and unlock).
template <class L>
class CLockGuard {
public:
    explicit CLockGuard(L& l) : l_(l) { l_.lock(); }
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;
    ~CLockGuard() { l_.unlock(); }

private:
    L& l_;
};

}  // namespace kz
