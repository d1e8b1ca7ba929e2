#pragma once

#include <cstdint>

namespace kz::sim {

// What the FPGA of a board family builds differently: the width of its video path (pixels per beat in every
// core that counts in beats) and the clock of its IO generator.
struct FpgaProfile {
    std::uint32_t pixelsPerBeat = 16;
    std::uint32_t ioClockHz = 125'000'000;

    // Board family 1 ("artix50"): 8 pixels per beat, 150 MHz; every other family as family 4 ("artix100").
    static constexpr FpgaProfile ofBoardFamily(std::uint8_t family) {
        return family == 1 ? FpgaProfile{8, 150'000'000} : FpgaProfile{};
    }
};

}  // namespace kz::sim
