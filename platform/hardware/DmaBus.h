#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>

namespace kz::sim {

// The machine's IO memory management unit: host memory is visible to bus-master devices only through
// mappings made here, at bus addresses of their own. A device access outside every mapping is not performed and
// counts as a fault, so that a driver that unmaps pages while a device can still write them is caught.
// Thread-safe.
class DmaBus {
public:
    static constexpr std::size_t kPageSize = 4096;

    // Maps [host, host + length) (host page-aligned, length rounded up to pages) and returns its bus address.
    // Mappings are separated by an unmapped guard page.
    std::uint64_t map(void* host, std::size_t length);
    // Removes the mapping that starts at busAddress; false if there is none.
    bool unmap(std::uint64_t busAddress);

    // Device accesses; false (and one fault) when any byte lies outside a mapping.
    bool write(std::uint64_t busAddress, const void* source, std::size_t length);
    bool read(std::uint64_t busAddress, void* destination, std::size_t length);

    std::uint64_t faults() const { return faults_.load(std::memory_order_relaxed); }
    std::size_t mappingCount() const;

private:
    struct Region {
        std::uint8_t* host;
        std::size_t length;
    };
    std::uint8_t* translate(std::uint64_t busAddress, std::size_t length) const;

    mutable std::shared_mutex mutex_;
    std::map<std::uint64_t, Region> regions_;  // by bus start; guarded by mutex_
    std::uint64_t nextBusAddress_ = 0x0000000800000000ull;
    std::atomic<std::uint64_t> faults_{0};
};

DmaBus& dmaBus();

}  // namespace kz::sim
