/*
 * Checks how the two lens protocols are encoded and decoded, with no camera or serial line
 * involved. The liquid lens half builds binary frames and turns answers into a status and, for
 * reads, a value. The stepper half parses text answers that begin with an asterisk and end with a
 * carriage return. Tables of literal answers set accepted forms beside near misses, so a loosened
 * or tightened parser shows up as a named row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/core/LiquidLensFrames.h"
#include "firmware/core/StepperAnswers.h"

namespace {

namespace l = fw::lens;
namespace st = fw::stepper;
using Bytes = std::vector<std::uint8_t>;

// Hands over a pointer into the text together with its length. A temporary string made from a
// literal lives only to the end of the full expression, so use the result inside the call that
// needs it.
st::Answer answer(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The last byte is the sum of those before it: 0x02 + 0x38 + 0x00 + 0x02 = 0x3C. The value goes
// low byte first, so 0x1234 is sent as 34 12.
TEST(LiquidLensFrames, CommandsAsTheLensTakesThem) {
    std::uint8_t read[l::kReadFrameBytes];
    l::readFrame(l::kFocusValue, 2, read);
    EXPECT_EQ((Bytes{0x02, 0x38, 0x00, 0x02, 0x3C}), Bytes(read, read + sizeof read));
    std::uint8_t write[l::kReadFrameBytes + l::kMaxLength];
    const std::size_t n = l::writeFrame(l::kFocusValue, 2, 0x1234, write);
    EXPECT_EQ((Bytes{0x02, 0x37, 0x00, 0x02, 0x34, 0x12, 0x81}), Bytes(write, write + n));
}

TEST(LiquidLensFrames, ReadAnswers) {
    struct Case {
        Bytes bytes;
        l::Status status;
        std::uint32_t value;
    };
    // The rows also fix which fault wins. With start byte 0x03 the sum is off too (0x81, not
    // 0x80), yet the result is an invalid answer, not a check error. The eight-byte row has a
    // correct sum, 0x3A + 15 = 0x49, and fails on length alone.
    const Case cases[] = {
        {{0x02, 0x38, 0x34, 0x12, 0x80}, l::kNoError, 0x1234},
        {{0x02, 0x38, 0x21, 0x5B}, l::kNoError, 0x21},                          // one byte: 0x3A + 0x21
        {{0x02, 0x38, 0x01, 0x02, 0x03, 0x04, 0x44}, l::kNoError, 0x04030201},  // four bytes
        {{0x02, 0x38, 0x34, 0x12, 0x81}, l::kCrcError, 0},
        {{0x02, 0x38, 0x15, 0x06}, l::kNakAnswer, 0},
        {{0x03, 0x38, 0x34, 0x12, 0x80}, l::kInvalidAnswer, 0},
        {{0x02, 0x37, 0x34, 0x12, 0x80}, l::kInvalidAnswer, 0},
        {{0x02, 0x38, 0x34}, l::kInvalidAnswer, 0},
        {{0x02, 0x38, 1, 2, 3, 4, 5, 0x49}, l::kInvalidAnswer, 0},  // eight bytes
        {{}, l::kNoAnswer, 0},
    };
    for (const Case& c : cases) {
        std::uint32_t value = 0;
        EXPECT_EQ(c.status, l::decodeReadAnswer(c.bytes.data(), c.bytes.size(), &value))
            << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(c.value, value) << ::testing::PrintToString(c.bytes);
    }
}

TEST(LiquidLensFrames, WriteAnswers) {
    struct Case {
        Bytes bytes;
        l::Status status;
    };
    // A good answer carries 0x06 and the sum 0x02 + 0x37 + 0x06 = 0x3F. The refusal 0x15 0x06 is
    // recognised before the sum is judged, which would be 0x4E.
    const Case cases[] = {
        {{0x02, 0x37, 0x06, 0x3F}, l::kNoError},
        {{0x02, 0x37, 0x06, 0x40}, l::kCrcError},
        {{0x02, 0x37, 0x15, 0x06}, l::kNakAnswer},
        {{0x03, 0x37, 0x06, 0x3F}, l::kInvalidAnswer},
        {{0x02, 0x37, 0x06}, l::kInvalidAnswer},
        {{0x02, 0x38, 0x06, 0x3F}, l::kInvalidAnswer},
        {{}, l::kNoAnswer},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.status, l::decodeWriteAnswer(c.bytes.data(), c.bytes.size()))
            << ::testing::PrintToString(c.bytes);
}

TEST(StepperAnswers, TheNumberGrammar) {
    struct Case {
        std::string text;
        bool ok;
        double value;
        std::size_t next;  // where the next number starts
    };
    // The next position lies one past the character that ended the number. In the row with seven
    // fraction digits, six are taken and the seventh stands where the end should be, so parsing
    // succeeds with 12 and stops at 9 + 1 = 10.
    const Case cases[] = {
        {"1 ", true, 1, 2},
        {"123456\r", true, 123456, 7},
        {"1234567 ", false, 0, 0},  // seven characters
        {"-12345 ", true, -12345, 7},
        {"-123456 ", false, 0, 0},  // the minus sign is one of the six
        {"- ", false, 0, 0},
        {"-1.5 ", true, -1.5, 5},
        {"12.25\r", true, 12.25, 6},
        {"12. ", true, 12, 4},
        {"12.123456 ", true, 12.123456, 10},
        {"12.1234567 ", true, 12, 10},  // a fraction not followed by a space or CR is ignored
        {"12.5x", true, 12, 5},
        {"12x", false, 0, 0},
        {"12", false, 0, 0},  // not ended
        {"x1 ", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        std::size_t at = 0;
        double value = 0;
        EXPECT_EQ(c.ok, st::parseNumber(answer(c.text), &at, &value)) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(c.value, value) << c.text;
            EXPECT_EQ(c.next, at) << c.text;
        }
    }
    // Storing cuts toward zero; rounding down would give -2 here.
    EXPECT_EQ(-1, st::stored(-1.5));
    EXPECT_EQ(1499, st::stored(1499.99));
}

TEST(StepperAnswers, EachAnswerAsTheDriverReadsIt) {
    std::uint32_t version = 0;
    EXPECT_TRUE(st::firmwareVersion(answer("*12\r"), &version));
    EXPECT_EQ(12u, version);
    EXPECT_FALSE(st::firmwareVersion(answer("*123\r"), &version));
    EXPECT_FALSE(st::firmwareVersion(answer("*12"), &version));

    double v[3] = {};
    EXPECT_TRUE(st::motorEcho(answer("*2 1500\r"), 2));
    EXPECT_FALSE(st::parseNumbers(answer("*2 1500\r"), 3, v, 2));  // the maximum missing
    // Index 3 skips the echoed motor prefix, an asterisk, the digit and a space.
    EXPECT_TRUE(st::parseNumbers(answer("*2 1500 8000\r"), 3, v, 2));
    EXPECT_EQ(8000, v[1]);
    EXPECT_FALSE(st::motorEcho(answer("*3 1500 8000\r"), 2));
    EXPECT_TRUE(st::numbers(answer("*1.50 -2 3.25\r"), v, 3));
    EXPECT_DOUBLE_EQ(3.25, v[2]);
    EXPECT_FALSE(st::numbers(answer("1 2 3\r"), v, 3));

    std::uint32_t status = 0;
    EXPECT_TRUE(st::motorStatus(answer("*2 A\r"), 2, &status));
    EXPECT_EQ(0x41u, status);
    EXPECT_FALSE(st::motorStatus(answer("*2 AB\r"), 2, &status));
    std::uint32_t all[3] = {};
    // The three statuses sit at the fixed indexes 1, 4 and 10, not at separators.
    EXPECT_TRUE(st::allStatuses(answer("*A  B     C\r"), all));
    EXPECT_EQ((std::vector<std::uint32_t>{'A', 'B', 'C'}), std::vector<std::uint32_t>(all, all + 3));
    EXPECT_TRUE(st::allStatuses(answer("*A  B \r"), all));  // seven bytes: motor 3 unknown
    // The array still held 'C' from the call before, so 0 proves that the unknown slot is
    // overwritten.
    EXPECT_EQ(0u, all[2]);
    EXPECT_FALSE(st::allStatuses(answer("*A  B\r"), all));

    EXPECT_TRUE(st::acknowledged(answer("*2 H\r"), 2, 'H'));
    // Motor 0 stands for all motors, and its acknowledgement carries no number.
    EXPECT_TRUE(st::acknowledged(answer("*S\r"), 0, 'S'));
    EXPECT_FALSE(st::acknowledged(answer("*2 S\r"), 2, 'H'));
    EXPECT_FALSE(st::acknowledged(answer("*H\r"), 1, 'H'));

    double set = 0;
    std::size_t rest = 0;
    EXPECT_TRUE(st::leadingNumber(answer("*2 10 20 30\r"), &set, &rest));
    EXPECT_EQ(2, set);
    EXPECT_EQ(3u, rest);
    EXPECT_TRUE(st::leadingNumber(answer("*2\r"), &set, &rest));

    EXPECT_EQ(st::AutoSave::enabled, st::autoSave(answer("*autosave enabled\r")));
    EXPECT_EQ(st::AutoSave::disabled, st::autoSave(answer("*autosave disabled\r")));
    EXPECT_EQ(st::AutoSave::invalid, st::autoSave(answer("*autosave enable\r")));
    EXPECT_EQ(st::AutoSave::invalid, st::autoSave(answer("*autosave disabled!\r")));
}

}  // namespace
