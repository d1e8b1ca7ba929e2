// The IMX432 tables (type 67). The standby bit at chip 0x02 address 0x00 and the bit-depth code at chip 0x02
// address 0x08 (0: 10 bits, 1: 12 bits) are the rows the driver and the board rely on; every other row is a
// placeholder of ours (README.md beside this file).

#include "firmware/sensors/ImxV3Tables.h"

const ImxInitEntry initCommonValuesIMX432[] = {
    {imxDesc(0x0200, 0, 1), 1},
    {imxDesc(0x0880, 0, 8), 0xBA},
    {imxDesc(0x0881, 0, 8), 0xEF},
    {imxDesc(0x0882, 0, 8), 0x24},
    {imxDesc(0x0883, 0, 8), 0x59},
    {imxDesc(0x0884, 0, 8), 0x8E},
    {imxDesc(0x0885, 0, 8), 0xC3},
    {imxDesc(0x0886, 0, 8), 0xF8},
    {imxDesc(0x0887, 0, 8), 0x2D},
    {imxDesc(0x0888, 0, 8), 0x62},
    {imxDesc(0x0889, 0, 8), 0x97},
    {imxDesc(0x088A, 0, 8), 0xCC},
    {imxDesc(0x088B, 0, 8), 0x01},
    {imxDesc(0x0208, 0, 8), 1},
    {kImxBitDepthMarker, 0},
};

static_assert(sizeof initCommonValuesIMX432 / sizeof initCommonValuesIMX432[0] == kImxV3FixedCommonEntries);
