// One Width write on an IMX530 camera through GenTLInterfaceWrite (the window update, the chip-0x08 block, one
// SPI burst), next to replaying the FPGA accesses that write made directly (target: at most 2x). One core.

#include "bench/WidthWriteBench.h"

int main(int argc, char** argv) {
    const std::uint8_t imx530[10] = {74, 0, 0, 0, 3, 0, 0, 0, 0, 0};
    return kz::bench::widthWriteBench(argc, argv, imx530, 2000, 3008);
}
