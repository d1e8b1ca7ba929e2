/*
 * Maps the address of each registered port to its kind and a serial number, under one lock.
 * Lookups return a copy of the record, so nothing in the map is touched after the lock is
 * released.
 */
#include "producer_pcie/PortRegistry.h"

#include <map>
#include <mutex>

namespace kz {

namespace {

struct Registry {
    std::mutex lock;
    std::map<uintptr_t, PortRecord> ports;  // guarded by lock
    // Starts at 1, so the serial 0 of an empty PortRecord belongs to no registered port.
    uint64_t nextSerial = 1;                // guarded by lock
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

uint64_t registerPort(TransportLayerBasePort* port, PortKind kind) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const uint64_t serial = r.nextSerial++;
    // An address that is registered again replaces its record and gets a new serial.
    r.ports[reinterpret_cast<uintptr_t>(port)] = PortRecord{port, kind, serial};
    return serial;
}

void unregisterPort(const TransportLayerBasePort* port) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.ports.erase(reinterpret_cast<uintptr_t>(port));
}

PortRecord findPort(const void* handle) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const auto found = r.ports.find(reinterpret_cast<uintptr_t>(handle));
    return found == r.ports.end() ? PortRecord{} : found->second;
}

}  // namespace kz
