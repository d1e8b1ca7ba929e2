// The IMX183 initial-value tables, reached through the board map's entry for the type. The standby field and
// the read-out fields at 0x0005 and 0x0006 are the rows the driver relies on; every other row is a
// placeholder of ours (README.md beside this file).

#include "firmware/sensors/Imx183Tables.h"

const ImxInitEntry initCommonValuesIMX183[] = {
    {imxDesc(0x0000, 0, 2), 3},
    {imxDesc(0x0100, 0, 8), 49},
    {imxDesc(0x0101, 0, 8), 78},
    {imxDesc(0x0102, 0, 8), 107},
    {imxDesc(0x0103, 0, 8), 136},
    {imxDesc(0x0104, 0, 8), 165},
    {imxDesc(0x0105, 0, 8), 194},
    {imxDesc(0x0106, 0, 8), 223},
    {imxDesc(0x0107, 0, 8), 252},
    {imxDesc(0x0108, 0, 8), 25},
    {imxDesc(0x0109, 0, 8), 54},
    {imxDesc(0x010A, 0, 8), 83},
    {imxDesc(0x010B, 0, 8), 112},
    {imxDesc(0x010C, 0, 8), 141},
    {imxDesc(0x010D, 0, 8), 170},
    {imxDesc(0x010E, 0, 8), 199},
    {imxDesc(0x010F, 0, 8), 228},
    {imxDesc(0x0110, 0, 8), 1},
    {imxDesc(0x0111, 0, 8), 30},
    {imxDesc(0x0112, 0, 8), 59},
    {imxDesc(0x0113, 0, 8), 88},
    {imxDesc(0x0114, 0, 8), 117},
    {imxDesc(0x0115, 0, 8), 146},
    {imxDesc(0x0116, 0, 8), 175},
    {imxDesc(0x0117, 0, 8), 204},
    {imxDesc(0x0118, 0, 8), 233},
    {imxDesc(0x0119, 0, 8), 6},
    {kImxBitDepthMarker, 0},
};
const ImxInitEntry init10BitValuesIMX183[] = {
    {imxDesc(0x0005, 0, 8), 1},
    {imxDesc(0x0006, 0, 8), 0},
    {imxDesc(0x0120, 0, 8), 8},
    {imxDesc(0x0121, 0, 8), 64},
    {imxDesc(0x0122, 0, 8), 2},
    {kImxTableEnd, 0},
};
const ImxInitEntry init12BitValuesIMX183[] = {
    {imxDesc(0x0005, 0, 8), 3},
    {imxDesc(0x0006, 0, 8), 16},
    {imxDesc(0x0120, 0, 8), 8},
    {imxDesc(0x0121, 0, 8), 64},
    {imxDesc(0x0122, 0, 8), 2},
    {kImxTableEnd, 0},
};
static_assert(sizeof initCommonValuesIMX183 / sizeof(ImxInitEntry) == fw::imx183::k183CommonEntries);
static_assert(sizeof init10BitValuesIMX183 / sizeof(ImxInitEntry) == fw::imx183::kDepthEntries);
static_assert(sizeof init12BitValuesIMX183 / sizeof(ImxInitEntry) == fw::imx183::kDepthEntries);
