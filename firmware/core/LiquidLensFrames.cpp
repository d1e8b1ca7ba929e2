/*
 * Builds the read and write commands for the lens and judges the answers, keeping no state and
 * doing no I/O. Check bytes are sums modulo 256, and a decoder reports through its status why an
 * answer was refused.
 */
#include "firmware/core/LiquidLensFrames.h"

namespace fw::lens {

namespace {
// Two header bytes and a check byte around 1 to 4 data bytes.
constexpr std::size_t kMinAnswer = 4, kMaxAnswer = 7;
}  // namespace

void readFrame(std::uint8_t reg, std::uint8_t length, std::uint8_t (&frame)[kReadFrameBytes]) {
    frame[0] = kStart;
    frame[1] = kRead;
    frame[2] = reg;
    frame[3] = length;
    // The base 0x3A is the sum of the first two bytes, 0x02 + 0x38; register 0 with length 2 gives
    // 0x3C.
    frame[4] = static_cast<std::uint8_t>(kReadCheckBase + reg + length);
}

std::size_t writeFrame(std::uint8_t reg, std::uint8_t length, std::uint32_t value,
                       std::uint8_t (&frame)[kReadFrameBytes + kMaxLength]) {
    std::size_t n = 0;
    frame[n++] = kStart;
    frame[n++] = kWrite;
    frame[n++] = reg;
    frame[n++] = length;
    // 0x1234 with length 2 goes out as 34 12. The second bound keeps a larger length from
    // overrunning the frame.
    for (std::uint8_t i = 0; i < length && i < kMaxLength; ++i)
        frame[n++] = static_cast<std::uint8_t>(value >> (8 * i));
    std::uint8_t check = 0;
    // Sums the whole frame so far: 02 37 00 02 34 12 gives 0x81.
    for (std::size_t i = 0; i < n; ++i)
        check = static_cast<std::uint8_t>(check + frame[i]);
    frame[n++] = check;
    return n;
}

Status decodeReadAnswer(const std::uint8_t* bytes, std::size_t count, std::uint32_t* value) {
    if (!bytes || count == 0)
        return kNoAnswer;
    if (count < kMinAnswer || count > kMaxAnswer || bytes[0] != kStart || bytes[1] != kRead)
        return kInvalidAnswer;
    // Must precede the check-byte test, which would expect 0x4F after 0x15 and report a NAK as
    // kCrcError.
    if (count == kMinAnswer && bytes[2] == kNak && bytes[3] == kAck)
        return kNakAnswer;
    // Data from byte 2 to the one before the check byte, least significant first.
    std::uint32_t v = 0;
    std::uint8_t sum = 0;
    for (std::size_t i = 2; i + 1 < count; ++i) {
        v |= static_cast<std::uint32_t>(bytes[i]) << (8 * (i - 2));
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    }
    // On a mismatch the caller's value stays untouched.
    if (bytes[count - 1] != static_cast<std::uint8_t>(kReadCheckBase + sum))
        return kCrcError;
    if (value)
        *value = v;
    return kNoError;
}

Status decodeWriteAnswer(const std::uint8_t* bytes, std::size_t count) {
    if (!bytes || count == 0)
        return kNoAnswer;
    if (count == kWriteAnswerBytes && bytes[0] == kStart && bytes[1] == kWrite) {
        if (bytes[2] == kAck)
            return bytes[3] == kWriteAckCheck ? kNoError : kCrcError;
        if (bytes[2] == kNak && bytes[3] == kAck)
            return kNakAnswer;
    }
    return kInvalidAnswer;
}

}  // namespace fw::lens
