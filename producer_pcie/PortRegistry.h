#pragma once

#include <cstdint>

// The process-wide registry of live port objects: what a handle value may designate. Constructors and
// destructors keep it; no handle is followed before the registry knows it. Thread-safe (its own lock).
namespace kz {

class TransportLayerBasePort;

enum class PortKind : uint32_t { system, interface, device, dataStream, buffer, remoteDevice };

struct PortRecord {
    TransportLayerBasePort* port = nullptr;  // null when the handle designates no live port
    PortKind kind = PortKind::system;
    uint64_t serial = 0;  // no later object gets the same serial
};

// Registers the port and returns its serial.
uint64_t registerPort(TransportLayerBasePort* port, PortKind kind);
void unregisterPort(const TransportLayerBasePort* port);
// The record of a handle value, compared as a number only.
PortRecord findPort(const void* handle);

}  // namespace kz
