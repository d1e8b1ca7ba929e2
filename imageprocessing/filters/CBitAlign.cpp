/*
 * Streams fixed-width values through 32-bit words: Pack ORs each value into an accumulator word,
 * and Unpack mirrors the same arithmetic to cut it out again. Both track the unused bits of the
 * current word in m_bitsLeft, which each call restarts at 32.
 */
#include "imageprocessing/filters/CBitAlign.h"

#include <cstddef>

namespace kz {

namespace {

uint32_t LowBits(uint32_t value, uint32_t bits) {
    // Shifting a 32-bit one by 32 is undefined, so full width returns the value unchanged.
    return bits >= 32 ? value : value & ((1u << bits) - 1u);
}

}  // namespace

void CBitAlign::Pack(const std::vector<uint32_t>& values, uint32_t width, std::vector<uint32_t>& words) {
    uint32_t current = 0;
    m_bitsLeft = m_wordSize;
    for (uint32_t v : values) {
        m_valueWidth = width;
        current |= v << (m_wordSize - m_bitsLeft);
        if (m_valueWidth < m_bitsLeft) {
            m_bitsLeft -= m_valueWidth;
        } else {
            words.push_back(current);
            // With width 12, the third value meets 8 free bits: its low 8 close this word, its
            // upper 4 open the next, leaving 28 free.
            current = m_bitsLeft >= 32 ? 0 : v >> m_bitsLeft;
            m_valueWidth -= m_bitsLeft;
            m_bitsLeft = m_wordSize - m_valueWidth;
        }
    }
    words.push_back(current);
}

void CBitAlign::Unpack(const std::vector<uint32_t>& words, std::vector<uint32_t>& values, uint32_t width,
                       uint32_t count) {
    std::size_t i = 0;
    m_bitsLeft = m_wordSize;
    for (uint32_t n = 0; n < count && i < words.size(); ++n) {
        m_valueWidth = width;
        const uint32_t t = words[i] >> (m_wordSize - m_bitsLeft);
        uint32_t value = LowBits(t, m_valueWidth);
        if (m_valueWidth < m_bitsLeft) {
            m_bitsLeft -= m_valueWidth;
        } else {
            if (++i == words.size())
                break;
            m_valueWidth -= m_bitsLeft;
            value = t | (LowBits(words[i], m_valueWidth) << m_bitsLeft);
            m_bitsLeft = m_wordSize - m_valueWidth;
        }
        values.push_back(value);
    }
}

}  // namespace kz
