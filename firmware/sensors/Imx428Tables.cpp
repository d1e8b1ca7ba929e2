// The IMX428 tables (type 64). The standby bit at chip 0x02 address 0x00 and the bit-depth code at chip 0x02
// address 0x08 (0: 10 bits, 1: 12 bits) are the rows the driver and the board rely on; every other row is a
// placeholder of ours (README.md beside this file).

#include "firmware/sensors/ImxV3Tables.h"

const ImxInitEntry initCommonValuesIMX428[] = {
    {imxDesc(0x0200, 0, 1), 1},
    {imxDesc(0x0880, 0, 8), 0x4B},
    {imxDesc(0x0881, 0, 8), 0x80},
    {imxDesc(0x0882, 0, 8), 0xB5},
    {imxDesc(0x0883, 0, 8), 0xEA},
    {imxDesc(0x0884, 0, 8), 0x1F},
    {imxDesc(0x0885, 0, 8), 0x54},
    {imxDesc(0x0886, 0, 8), 0x89},
    {imxDesc(0x0887, 0, 8), 0xBE},
    {imxDesc(0x0888, 0, 8), 0xF3},
    {imxDesc(0x0889, 0, 8), 0x28},
    {imxDesc(0x088A, 0, 8), 0x5D},
    {imxDesc(0x088B, 0, 8), 0x92},
    {imxDesc(0x0208, 0, 8), 1},
    {kImxBitDepthMarker, 0},
};

static_assert(sizeof initCommonValuesIMX428 / sizeof initCommonValuesIMX428[0] == kImxV3FixedCommonEntries);
