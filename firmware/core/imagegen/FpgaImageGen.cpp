// Writes the FPGA configuration image the firmware library carries: a bitstream header (padding, bus-width
// detection words, the sync word), a pseudo-random body and type-1 no-op words at the end, all big-endian.
// Deterministic, so that every build carries the same bytes. Usage: FpgaImageGen <length> <output file> [seed];
// each deliverable's image has a body of its own seed.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
constexpr std::uint32_t kBusWidthWords[] = {0x000000BB, 0x11220044};
constexpr std::uint32_t kSyncWord = 0xAA995566;
constexpr std::uint32_t kNoOp = 0x20000000;
constexpr std::size_t kHeadPadding = 32, kMidPadding = 8, kTrailingNoOps = 16;

void put32(std::vector<std::uint8_t>& out, std::uint32_t word) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(word >> shift));
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s <length> <output file> [seed]\n", argv[0]);
        return 2;
    }
    const std::size_t length = std::strtoul(argv[1], nullptr, 10);
    std::vector<std::uint8_t> image(kHeadPadding, 0xFF);
    for (std::uint32_t w : kBusWidthWords)
        put32(image, w);
    image.insert(image.end(), kMidPadding, 0xFF);
    put32(image, kSyncWord);
    const std::size_t tail = kTrailingNoOps * 4;
    if (length % 4 != 0 || length < image.size() + tail) {
        std::fprintf(stderr, "%s: a length of %zu does not hold the image's frame\n", argv[0], length);
        return 2;
    }
    std::uint32_t state = argc == 4 ? static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 0)) : 0x2545F491;
    if (state == 0) {  // xorshift32 never leaves 0
        std::fprintf(stderr, "%s: the seed must not be 0\n", argv[0]);
        return 2;
    }
    while (image.size() < length - tail) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        put32(image, state);
    }
    for (std::size_t i = 0; i < kTrailingNoOps; ++i)
        put32(image, kNoOp);
    std::FILE* file = std::fopen(argv[2], "wb");
    if (!file || std::fwrite(image.data(), 1, image.size(), file) != image.size() || std::fclose(file) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
