/*
 * Spot-checks three entries of the LED command table reached through the exported function, first
 * field by field and then, for one entry, as raw memory, so that both the values and the record
 * layout are held.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "firmware/core/LedCommands.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

TEST(LedCommands, TheTableAsTheLibraryExportsIt) {
    fwtest::FirmwareRig rig{{.cameras = 0}};
    const LedCommand* table = rig.copy().fn<decltype(LED_GetLedCommandArray)>("LED_GetLedCommandArray")();
    ASSERT_NE(nullptr, table);
    struct Case {
        unsigned entry;
        LedCommand expected;
    };
    for (const Case& c : {Case{0, {0x3F3F3F, 2000, 0x080808, 2000}}, Case{15, {0xFF0000, 200, 0x0088FF, 200}},
                          Case{21, {0x00FFFF, 50, 0x000101, 500}}}) {
        const LedCommand& got = table[c.entry];
        EXPECT_EQ(c.expected.firstColor, got.firstColor) << c.entry;
        EXPECT_EQ(c.expected.firstDuration, got.firstDuration) << c.entry;
        EXPECT_EQ(c.expected.secondColor, got.secondColor) << c.entry;
        EXPECT_EQ(c.expected.secondDuration, got.secondDuration) << c.entry;
    }
    // Entry 21's bytes as a caller reading the 16-byte little-endian record sees them.
    const std::uint8_t bytes21[16] = {0xFF, 0xFF, 0x00, 0x00, 50,   0,    0, 0,
                                      0x01, 0x01, 0x00, 0x00, 0xF4, 0x01, 0, 0};
    // Comparing raw memory also fixes the field order and leaves no room for padding: 500 is
    // 0x01F4, so the last field must begin F4 01.
    EXPECT_EQ(0, std::memcmp(bytes21, &table[21], 16));
}

}  // namespace
