// The IMX342 tables (type 69). The standby bit at chip 0x02 address 0x00 and the bit-depth code at chip 0x02
// address 0x08 (0: 10 bits, 1: 12 bits) are the rows the driver and the board rely on; every other row is a
// placeholder of ours (README.md beside this file).

#include "firmware/sensors/ImxV3Tables.h"

const ImxInitEntry initCommonValuesIMX342[] = {
    {imxDesc(0x0200, 0, 1), 1},
    {imxDesc(0x0880, 0, 8), 0x04},
    {imxDesc(0x0881, 0, 8), 0x39},
    {imxDesc(0x0882, 0, 8), 0x6E},
    {imxDesc(0x0883, 0, 8), 0xA3},
    {imxDesc(0x0884, 0, 8), 0xD8},
    {imxDesc(0x0885, 0, 8), 0x0D},
    {imxDesc(0x0886, 0, 8), 0x42},
    {imxDesc(0x0887, 0, 8), 0x77},
    {imxDesc(0x0888, 0, 8), 0xAC},
    {imxDesc(0x0889, 0, 8), 0xE1},
    {imxDesc(0x088A, 0, 8), 0x16},
    {imxDesc(0x088B, 0, 8), 0x4B},
    {kImxBitDepthMarker, 0},
};

const ImxInitEntry init10BitValuesIMX342[] = {
    {imxDesc(0x0208, 0, 8), 0},
    {imxDesc(0x0890, 0, 8), 0x01},
    {kImxTableEnd, 0},
};

const ImxInitEntry init12BitValuesIMX342[] = {
    {imxDesc(0x0208, 0, 8), 1},
    {imxDesc(0x0890, 0, 8), 0x03},
    {kImxTableEnd, 0},
};

static_assert(sizeof initCommonValuesIMX342 / sizeof initCommonValuesIMX342[0] == kImxV3CommonEntries);
static_assert(sizeof init10BitValuesIMX342 / sizeof init10BitValuesIMX342[0] == kImxV3DepthEntries);
static_assert(sizeof init12BitValuesIMX342 / sizeof init12BitValuesIMX342[0] == kImxV3DepthEntries);
