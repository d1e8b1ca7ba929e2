#pragma once

// What the IO managers reach outside themselves, as a double: the register segments, the capability store's
// bit field and the IO generator's registers, in memory.

#include <cstdint>

#include "firmware/core/DeviceManager.h"

namespace iodouble {

// Resets the segments and the generator's registers, then initialises the IO side as create does.
void start();
// The road of a register access: refused outside a segment, else stored (writes) and passed to the updates.
std::uint32_t write(std::uint32_t address, const void* data, std::uint32_t length);
std::uint32_t read(std::uint32_t address, void* data, std::uint32_t length);
// The register as stored, without an update.
void peek(std::uint32_t address, void* data, std::uint32_t length);
// The IO generator's register at `offset`.
std::uint32_t generator(std::uint32_t offset);

}  // namespace iodouble
