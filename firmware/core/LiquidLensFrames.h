#pragma once

// The liquid-lens driver's byte frames: a read is 02 38 r n check, answered 02 38 with the data least
// significant first and its check byte; a write is 02 37 r n data check, answered 02 37 06 3F. A NAK is
// 02 3x 15 06. Pure functions over the bytes received, for the driver and its fuzz target.

#include <cstddef>
#include <cstdint>

namespace fw::lens {

inline constexpr std::uint8_t kStart = 0x02, kRead = 0x38, kWrite = 0x37, kAck = 0x06, kNak = 0x15;
inline constexpr std::uint8_t kReadCheckBase = 0x3A;
inline constexpr std::uint8_t kWriteAckCheck = 0x3F;
inline constexpr std::uint32_t kMaxLength = 4;
inline constexpr std::size_t kReadFrameBytes = 5, kWriteAnswerBytes = 4;

// Register numbers and lengths of the lens.
inline constexpr std::uint8_t kFocusValue = 0, kFocusStorage = 2, kPowerMode = 3, kFirmwareVersion = 5,
                              kStatus = 10;
inline constexpr std::uint32_t kFocusValueLength = 2;

// The transfer results shown in kzLiquidLensStatus.
enum Status : std::uint32_t {
    kNoError = 0,
    kNoAnswer = 0xFC,
    kCrcError = 0xFD,
    kNakAnswer = 0xFE,
    kInvalidAnswer = 0xFF,
};

// The read command for `length` bytes of `reg` (length 1..4).
void readFrame(std::uint8_t reg, std::uint8_t length, std::uint8_t (&frame)[kReadFrameBytes]);
// The write command for the `length` low bytes of `value`; returns the frame's size (5 + length).
std::size_t writeFrame(std::uint8_t reg, std::uint8_t length, std::uint32_t value,
                       std::uint8_t (&frame)[kReadFrameBytes + kMaxLength]);
// The answer to a read: kNoError with `value`, or the failure's status (never kNoAnswer for a non-empty one).
Status decodeReadAnswer(const std::uint8_t* bytes, std::size_t count, std::uint32_t* value);
Status decodeWriteAnswer(const std::uint8_t* bytes, std::size_t count);

}  // namespace fw::lens
