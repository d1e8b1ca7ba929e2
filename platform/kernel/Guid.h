#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kz::kernel {

struct Guid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::array<std::uint8_t, 8> data4;
    bool operator==(const Guid&) const = default;
};

// "{9c074898-878a-4568-ad6f-7c8a1bcd002a}" (lower case, as interface paths carry it).
std::string toString(const Guid& guid);

// The PCI bus driver's standard bus interface (configuration-space access).
inline constexpr Guid kBusInterfaceStandardGuid{0x496B8280, 0x6F25, 0x11D0,
                                                {0xBE, 0xAF, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};

}  // namespace kz::kernel
