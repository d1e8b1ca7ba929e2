// The IMX420 tables (type 63). The standby bit at chip 0x02 address 0x00 and the bit-depth code at chip 0x02
// address 0x08 (0: 10 bits, 1: 12 bits) are the rows the driver and the board rely on; every other row is a
// placeholder of ours (README.md beside this file).

#include "firmware/sensors/ImxV3Tables.h"

const ImxInitEntry initCommonValuesIMX420[] = {
    {imxDesc(0x0200, 0, 1), 1},
    {imxDesc(0x0880, 0, 8), 0x26},
    {imxDesc(0x0881, 0, 8), 0x5B},
    {imxDesc(0x0882, 0, 8), 0x90},
    {imxDesc(0x0883, 0, 8), 0xC5},
    {imxDesc(0x0884, 0, 8), 0xFA},
    {imxDesc(0x0885, 0, 8), 0x2F},
    {imxDesc(0x0886, 0, 8), 0x64},
    {imxDesc(0x0887, 0, 8), 0x99},
    {imxDesc(0x0888, 0, 8), 0xCE},
    {imxDesc(0x0889, 0, 8), 0x03},
    {imxDesc(0x088A, 0, 8), 0x38},
    {imxDesc(0x088B, 0, 8), 0x6D},
    {kImxBitDepthMarker, 0},
};

const ImxInitEntry init10BitValuesIMX420[] = {
    {imxDesc(0x0208, 0, 8), 0},
    {imxDesc(0x0890, 0, 8), 0xBF},
    {kImxTableEnd, 0},
};

const ImxInitEntry init12BitValuesIMX420[] = {
    {imxDesc(0x0208, 0, 8), 1},
    {imxDesc(0x0890, 0, 8), 0xC1},
    {kImxTableEnd, 0},
};

static_assert(sizeof initCommonValuesIMX420 / sizeof initCommonValuesIMX420[0] == kImxV3CommonEntries);
static_assert(sizeof init10BitValuesIMX420 / sizeof init10BitValuesIMX420[0] == kImxV3DepthEntries);
static_assert(sizeof init12BitValuesIMX420 / sizeof init12BitValuesIMX420[0] == kImxV3DepthEntries);
