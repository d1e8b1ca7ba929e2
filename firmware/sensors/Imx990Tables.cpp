// The IMX990 tables (type 95). The standby bit at chip 0x02 address 0x00 and the bit-depth code at chip 0x02
// address 0x08 (0: 10 bits, 1: 12 bits) are the rows the driver and the board rely on; every other row is a
// placeholder of ours (README.md beside this file).

#include "firmware/sensors/ImxV3Tables.h"

const ImxInitEntry initCommonValuesIMX990[] = {
    {imxDesc(0x0200, 0, 1), 1},
    {imxDesc(0x0880, 0, 8), 0xC6},
    {imxDesc(0x0881, 0, 8), 0xFB},
    {imxDesc(0x0882, 0, 8), 0x30},
    {imxDesc(0x0883, 0, 8), 0x65},
    {imxDesc(0x0884, 0, 8), 0x9A},
    {imxDesc(0x0885, 0, 8), 0xCF},
    {imxDesc(0x0886, 0, 8), 0x04},
    {imxDesc(0x0887, 0, 8), 0x39},
    {imxDesc(0x0888, 0, 8), 0x6E},
    {imxDesc(0x0889, 0, 8), 0xA3},
    {imxDesc(0x088A, 0, 8), 0xD8},
    {imxDesc(0x088B, 0, 8), 0x0D},
    {kImxBitDepthMarker, 0},
};

const ImxInitEntry init10BitValuesIMX990[] = {
    {imxDesc(0x0208, 0, 8), 0},
    {imxDesc(0x0890, 0, 8), 0x1F},
    {kImxTableEnd, 0},
};

const ImxInitEntry init12BitValuesIMX990[] = {
    {imxDesc(0x0208, 0, 8), 1},
    {imxDesc(0x0890, 0, 8), 0x21},
    {kImxTableEnd, 0},
};

static_assert(sizeof initCommonValuesIMX990 / sizeof initCommonValuesIMX990[0] == kImxV3CommonEntries);
static_assert(sizeof init10BitValuesIMX990 / sizeof init10BitValuesIMX990[0] == kImxV3DepthEntries);
static_assert(sizeof init12BitValuesIMX990 / sizeof init12BitValuesIMX990[0] == kImxV3DepthEntries);
