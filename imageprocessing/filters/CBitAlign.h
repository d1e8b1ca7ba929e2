#pragma once

#include <cstdint>
#include <vector>

namespace kz {

// Packs unsigned values of a fixed width (1 to 16 bits) without gaps into 32-bit words, least significant
// bit first, and unpacks them again. Value k occupies stream bits k*w to k*w + w - 1; stream bit j is bit
// j mod 32 of word j / 32.
//
// One call at a time per object.
class CBitAlign {
public:
    CBitAlign() = default;
    virtual ~CBitAlign() = default;

    // Appends floor(n * width / 32) + 1 words: the last one is always written, even when it holds no bits.
    void Pack(const std::vector<uint32_t>& values, uint32_t width, std::vector<uint32_t>& words);
    // Appends up to count values read from the start of words. A value ending at the last bit of the last
    // word is not delivered: it needs the word after it, which Pack always writes.
    void Unpack(const std::vector<uint32_t>& words, std::vector<uint32_t>& values, uint32_t width,
                uint32_t count);

private:
    uint32_t m_wordSize = 32;
    uint32_t m_valueWidth = 0;
    uint32_t m_bitsLeft = 0;
};

}  // namespace kz
