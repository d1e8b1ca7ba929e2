// The IMX430 tables (type 72). The standby bit at chip 0x02 address 0x00 and the bit-depth code at chip 0x02
// address 0x08 (0: 10 bits, 1: 12 bits) are the rows the driver and the board rely on; every other row is a
// placeholder of ours (README.md beside this file).

#include "firmware/sensors/ImxV3Tables.h"

const ImxInitEntry initCommonValuesIMX430[] = {
    {imxDesc(0x0200, 0, 1), 1},
    {imxDesc(0x0880, 0, 8), 0x73},
    {imxDesc(0x0881, 0, 8), 0xA8},
    {imxDesc(0x0882, 0, 8), 0xDD},
    {imxDesc(0x0883, 0, 8), 0x12},
    {imxDesc(0x0884, 0, 8), 0x47},
    {imxDesc(0x0885, 0, 8), 0x7C},
    {imxDesc(0x0886, 0, 8), 0xB1},
    {imxDesc(0x0887, 0, 8), 0xE6},
    {imxDesc(0x0888, 0, 8), 0x1B},
    {imxDesc(0x0889, 0, 8), 0x50},
    {imxDesc(0x088A, 0, 8), 0x85},
    {imxDesc(0x088B, 0, 8), 0xBA},
    {imxDesc(0x0208, 0, 8), 1},
    {kImxBitDepthMarker, 0},
};

static_assert(sizeof initCommonValuesIMX430 / sizeof initCommonValuesIMX430[0] == kImxV3FixedCommonEntries);
