// One Width write on an IMX420 camera through GenTLInterfaceWrite (the window update with its SPI burst), next
// to replaying the FPGA accesses that write made directly (target: at most 2x). One core.

#include "bench/WidthWriteBench.h"

int main(int argc, char** argv) {
    const std::uint8_t imx420[10] = {63, 0, 0, 0, 3, 0, 0, 0, 0, 0};
    return kz::bench::widthWriteBench(argc, argv, imx420, 1024, 1536);
}
