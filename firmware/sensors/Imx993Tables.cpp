// The IMX993 tables (type 98). The standby bit at chip 0x02 address 0x00 and the bit-depth code at chip 0x02
// address 0x08 (0: 10 bits, 1: 12 bits) are the rows the driver and the board rely on; every other row is a
// placeholder of ours (README.md beside this file).

#include "firmware/sensors/ImxV3Tables.h"

const ImxInitEntry initCommonValuesIMX993[] = {
    {imxDesc(0x0200, 0, 1), 1},
    {imxDesc(0x0880, 0, 8), 0x35},
    {imxDesc(0x0881, 0, 8), 0x6A},
    {imxDesc(0x0882, 0, 8), 0x9F},
    {imxDesc(0x0883, 0, 8), 0xD4},
    {imxDesc(0x0884, 0, 8), 0x09},
    {imxDesc(0x0885, 0, 8), 0x3E},
    {imxDesc(0x0886, 0, 8), 0x73},
    {imxDesc(0x0887, 0, 8), 0xA8},
    {imxDesc(0x0888, 0, 8), 0xDD},
    {imxDesc(0x0889, 0, 8), 0x12},
    {imxDesc(0x088A, 0, 8), 0x47},
    {imxDesc(0x088B, 0, 8), 0x7C},
    {kImxBitDepthMarker, 0},
};

const ImxInitEntry init10BitValuesIMX993[] = {
    {imxDesc(0x0208, 0, 8), 0},
    {imxDesc(0x0890, 0, 8), 0x40},
    {kImxTableEnd, 0},
};

const ImxInitEntry init12BitValuesIMX993[] = {
    {imxDesc(0x0208, 0, 8), 1},
    {imxDesc(0x0890, 0, 8), 0x42},
    {kImxTableEnd, 0},
};

static_assert(sizeof initCommonValuesIMX993 / sizeof initCommonValuesIMX993[0] == kImxV3CommonEntries);
static_assert(sizeof init10BitValuesIMX993 / sizeof init10BitValuesIMX993[0] == kImxV3DepthEntries);
static_assert(sizeof init12BitValuesIMX993 / sizeof init12BitValuesIMX993[0] == kImxV3DepthEntries);
