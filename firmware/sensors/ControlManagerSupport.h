#pragma once

// What the control managers (sequencer, acquisition control, analog control) share: word access to their
// register segments that tolerates a segment not looked up yet, the segment look-up that ends the process
// when a segment is missing, a scoped critical section that tolerates a lock not created yet, and capability
// offers.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "firmware/core/Capabilities.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/OsLayer.h"

namespace fw::ctl {

inline std::uint32_t word(const std::uint8_t* segment, std::uint32_t offset) {
    std::uint32_t v = 0;
    if (segment)
        std::memcpy(&v, segment + offset, 4);
    return v;
}
inline void setWord(std::uint8_t* segment, std::uint32_t offset, std::uint32_t value) {
    if (segment)
        std::memcpy(segment + offset, &value, 4);
}
inline float real(const std::uint8_t* segment, std::uint32_t offset) {
    float v = 0;
    if (segment)
        std::memcpy(&v, segment + offset, 4);
    return v;
}
inline void setReal(std::uint8_t* segment, std::uint32_t offset, float value) {
    if (segment)
        std::memcpy(segment + offset, &value, 4);
}

// The segment at `address`; the managers cannot run without it, so a missing one ends the process.
inline std::uint8_t* segment(std::uint32_t address, const char* name, const char* caller, int line) {
    auto* p = static_cast<std::uint8_t*>(DM_GetSegmentAddress(address));
    if (!p) {
        fw::dbgError("%s(%d): DM_GetSegmentAddress( %s(0x%08x) )' failed. Terminating!\n", caller, line, name,
                     static_cast<unsigned>(address));
        osFatalError(caller, static_cast<std::uint32_t>(line));
    }
    return p;
}

class Section {
public:
    explicit Section(void* section) : section_(section) {
        if (section_)
            osCriticalSectionEnter(section_);
    }
    ~Section() {
        if (section_)
            osCriticalSectionLeave(section_);
    }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

private:
    void* section_;
};

template <std::size_t N>
void offer(std::uint32_t group, const std::uint32_t (&bits)[N]) {
    CAPS_SetBits(&g_DeviceCapsStore, group, bits, N);
}

}  // namespace fw::ctl
