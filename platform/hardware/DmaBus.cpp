/*
 * Keeps a table of host memory ranges keyed by bus address and copies bytes through it for device
 * reads and writes. Both accesses resolve their address with translate and copy while holding the
 * lock shared, so several can run at once; map and unmap take it exclusively. An access that does
 * not resolve copies nothing and raises the fault count.
 */
#include "platform/hardware/DmaBus.h"

#include <cstring>

#include "platform/hardware/SpinThenLock.h"

namespace kz::sim {

namespace {
// Device accesses and mappings hold the lock briefly, and a queued buffer is mapped while the device writes
// others: a contended lock spins before it sleeps.
std::unique_lock<std::shared_mutex> exclusive(std::shared_mutex& mutex) {
    std::unique_lock lock(mutex, std::defer_lock);
    spinThenLock([&] { return lock.try_lock(); }, [&] { lock.lock(); });
    return lock;
}
std::shared_lock<std::shared_mutex> shared(std::shared_mutex& mutex) {
    std::shared_lock lock(mutex, std::defer_lock);
    spinThenLock([&] { return lock.try_lock(); }, [&] { lock.lock(); });
    return lock;
}
}  // namespace

std::uint64_t DmaBus::map(void* host, std::size_t length) {
    const std::size_t pages = (length + kPageSize - 1) / kPageSize;
    // A zero length still takes one page; 5000 bytes take two, 8192.
    const std::size_t bytes = (pages == 0 ? 1 : pages) * kPageSize;
    const auto lock = exclusive(mutex_);
    const std::uint64_t bus = nextBusAddress_;
    // The address only grows, so one left over from a removed mapping faults instead of reaching a
    // newer region.
    nextBusAddress_ += bytes + kPageSize;
    regions_.emplace(bus, Region{static_cast<std::uint8_t*>(host), bytes});
    return bus;
}

bool DmaBus::unmap(std::uint64_t busAddress) {
    const auto lock = exclusive(mutex_);
    return regions_.erase(busAddress) == 1;
}

std::uint8_t* DmaBus::translate(std::uint64_t busAddress, std::size_t length) const {
    // The caller holds mutex_. The search finds the first region starting after the address, so
    // the one before it is the only candidate.
    auto it = regions_.upper_bound(busAddress);
    if (it == regions_.begin()) return nullptr;
    --it;
    const std::uint64_t offset = busAddress - it->first;
    // Comparing with the space left, instead of adding offset and length, cannot overflow.
    if (offset >= it->second.length || length > it->second.length - offset) return nullptr;
    return it->second.host + offset;
}

bool DmaBus::write(std::uint64_t busAddress, const void* source, std::size_t length) {
    const auto lock = shared(mutex_);
    std::uint8_t* host = translate(busAddress, length);
    if (!host) {
        faults_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // The shared lock is held through the copy, so unmap cannot return while bytes are still going
    // to the region.
    std::memcpy(host, source, length);
    return true;
}

bool DmaBus::read(std::uint64_t busAddress, void* destination, std::size_t length) {
    const auto lock = shared(mutex_);
    const std::uint8_t* host = translate(busAddress, length);
    if (!host) {
        faults_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    std::memcpy(destination, host, length);
    return true;
}

std::size_t DmaBus::mappingCount() const {
    std::shared_lock lock(mutex_);
    return regions_.size();
}

DmaBus& dmaBus() {
    static DmaBus bus;
    return bus;
}

}  // namespace kz::sim
