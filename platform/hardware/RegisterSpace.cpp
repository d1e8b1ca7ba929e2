/*
 * Routes reads and writes of a device's register window to the core whose range holds the offset,
 * or to plain word storage when none does. Accesses go into a bounded log that drops its oldest
 * entry when full. Injected slow reads are answered before any core is looked up, so the core sees
 * nothing of them. Cores run outside the log lock and do their own locking.
 */
#include "platform/hardware/RegisterSpace.h"

#include <algorithm>

#include "platform/hardware/PerformanceCounter.h"

namespace kz::sim {

std::uint64_t MemoryCore::read(std::uint32_t offset, AccessWidth width) {
    std::lock_guard lock(mutex_);
    auto word = [&](std::uint32_t at) -> std::uint64_t {
        auto it = words_.find(at);
        return it == words_.end() ? 0 : it->second;
    };
    std::uint64_t value = word(offset);
    // Low word first: a 64-bit write of 0x1122334455667788 at 0x10 stores 0x55667788 at 0x10 and
    // 0x11223344 at 0x14, and this joins them again.
    if (width == AccessWidth::Bits64) value |= word(offset + 4) << 32;
    return value;
}

void MemoryCore::write(std::uint32_t offset, std::uint64_t value, AccessWidth width) {
    std::lock_guard lock(mutex_);
    words_[offset] = static_cast<std::uint32_t>(value);
    if (width == AccessWidth::Bits64) words_[offset + 4] = static_cast<std::uint32_t>(value >> 32);
}

RegisterSpace::RegisterSpace(std::uint32_t length) : length_(length), memory_(length) {}

void RegisterSpace::addCore(std::unique_ptr<RegisterCore> core) {
    cores_.push_back(std::move(core));
    std::sort(cores_.begin(), cores_.end(), [](const auto& a, const auto& b) { return a->base() < b->base(); });
    ranges_.clear();
    // Rebuilt whole because sorting may have moved entries; the raw pointers stay good, as only
    // the owning pointers move.
    for (const auto& c : cores_) ranges_.push_back({c->base(), c->size(), c.get()});
}

RegisterCore& RegisterSpace::coreFor(std::uint32_t offset) {
    for (const CoreRange& range : ranges_) {
        // Subtracting after the first test avoids the wrap that base + size could have near the
        // top of 32 bits.
        if (offset >= range.base && offset - range.base < range.size) return *range.core;
    }
    return memory_;
}

void RegisterSpace::log(const RegisterAccess& access) {
    if (log_.size() == kLogCapacity) log_.pop_front();
    log_.push_back(access);
}

std::uint64_t RegisterSpace::read(std::uint32_t offset, AccessWidth width) {
    if (anySlowReads_.load(std::memory_order_acquire)) {
        std::lock_guard lock(logMutex_);
        auto slow = slowReads_.find(offset);
        if (slow != slowReads_.end()) {
            machineCounter().advance(slow->second.ticks);
            // The count is at least 1 here, since injecting 0 erases the entry, so the decrement
            // cannot wrap.
            if (--slow->second.count == 0) slowReads_.erase(slow);
            anySlowReads_.store(!slowReads_.empty(), std::memory_order_release);
            const std::uint64_t ones = width == AccessWidth::Bits64 ? ~0ull : 0xFFFFFFFFull;
            log({offset, width, false, ones});
            return ones;
        }
    }
    RegisterCore& core = coreFor(offset);
    const std::uint64_t value = core.read(offset - core.base(), width);
    std::lock_guard lock(logMutex_);
    log({offset, width, false, value});
    return value;
}

void RegisterSpace::write(std::uint32_t offset, std::uint64_t value, AccessWidth width) {
    {
        // Logged before the core acts, and unlocked before the call.
        std::lock_guard lock(logMutex_);
        log({offset, width, true, value});
    }
    RegisterCore& core = coreFor(offset);
    core.write(offset - core.base(), value, width);
}

void RegisterSpace::injectSlowAllOnesReads(std::uint32_t offset, unsigned count, std::int64_t ticks) {
    std::lock_guard lock(logMutex_);
    if (count == 0) {
        slowReads_.erase(offset);
    } else {
        // Replaces a pending injection at this offset; counts do not add up.
        slowReads_[offset] = SlowRead{count, ticks};
    }
    anySlowReads_.store(!slowReads_.empty(), std::memory_order_release);
}

std::vector<RegisterAccess> RegisterSpace::accessLog() const {
    std::lock_guard lock(logMutex_);
    return {log_.begin(), log_.end()};
}

void RegisterSpace::clearAccessLog() {
    std::lock_guard lock(logMutex_);
    log_.clear();
}

}  // namespace kz::sim
