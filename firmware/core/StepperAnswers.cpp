/*
 * Checks and decodes the stepper controller's answers without keeping state. The fixed-form
 * answers are matched by exact or minimum size before their bytes are read, and the numeric ones
 * go through parseNumber, whose position moves from one number to the next. Results come back
 * through pointers, and the bool tells whether the answer had the expected form.
 */
#include "firmware/core/StepperAnswers.h"

#include <cstring>

namespace fw::stepper {

namespace {

constexpr std::size_t kMaxRun = 6;

bool isDigit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}
bool endsNumber(std::uint8_t c) {
    return c == ' ' || c == kEnd;
}
// Also covers a null or empty answer, so callers need to check only the size for the bytes after
// the first.
bool starts(Answer a) {
    return a.bytes && a.size > 0 && a.bytes[0] == kStart;
}
std::uint8_t motorDigit(std::uint32_t motor) {
    return static_cast<std::uint8_t>('0' + motor);
}

}  // namespace

// On failure neither `*at` nor `*value` is touched. A number that runs to the end of the bytes
// without an ending character is refused.
bool parseNumber(Answer a, std::size_t* at, double* value) {
    std::size_t p = *at;
    // The sign is kept apart from the digits because the whole part of "-0.5 " is 0 and could not
    // carry it.
    bool negative = false;
    std::size_t run = 0;
    if (p < a.size && a.bytes[p] == '-') {
        negative = true;
        ++p;
        ++run;
    }
    double whole = 0;
    std::size_t digits = 0;
    for (; p < a.size && isDigit(a.bytes[p]); ++p, ++run, ++digits) {
        // The minus sign counts towards the run: "-12345 " passes, "-123456 " fails at its last
        // digit.
        if (run == kMaxRun)
            return false;
        whole = whole * 10 + (a.bytes[p] - '0');
    }
    if (digits == 0 || p >= a.size)
        return false;
    if (endsNumber(a.bytes[p])) {
        *at = p + 1;
        *value = negative ? -whole : whole;
        return true;
    }
    if (a.bytes[p] != '.')
        return false;
    ++p;
    double fraction = 0, scale = 1;
    std::size_t fractionDigits = 0;
    for (; p < a.size && isDigit(a.bytes[p]) && fractionDigits < kMaxRun; ++p, ++fractionDigits) {
        fraction = fraction * 10 + (a.bytes[p] - '0');
        scale *= 10;
    }
    if (p >= a.size)
        return false;
    // "3.5x" gives 3 and moves past the x, while "3.5 " gives 3 + 5 / 10.
    if (!endsNumber(a.bytes[p]))
        fraction = 0;
    *at = p + 1;
    const double magnitude = whole + fraction / scale;
    *value = negative ? -magnitude : magnitude;
    return true;
}

// Values read before a failing one have already been written to the array.
bool parseNumbers(Answer a, std::size_t at, double* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!parseNumber(a, &at, &values[i]))
            return false;
    return true;
}

bool numbers(Answer a, double* values, std::size_t count) {
    return starts(a) && parseNumbers(a, 1, values, count);
}

// Parsed numbers have at most six whole digits, so they fit; a value outside the int32 range must
// not be passed.
std::int32_t stored(double value) {
    return static_cast<std::int32_t>(value);
}

bool firmwareVersion(Answer a, std::uint32_t* version) {
    // The size test comes first, so that bytes 1 to 3 exist when read. "*27" and CR gives 27.
    if (a.size != 4 || !starts(a) || !isDigit(a.bytes[1]) || !isDigit(a.bytes[2]) || a.bytes[3] != kEnd)
        return false;
    *version = 10u * (a.bytes[1] & 0xFu) + (a.bytes[2] & 0xFu);
    return true;
}

bool motorEcho(Answer a, std::uint32_t motor) {
    return a.size >= 3 && starts(a) && a.bytes[1] == motorDigit(motor) && a.bytes[2] == ' ';
}

bool motorStatus(Answer a, std::uint32_t motor, std::uint32_t* status) {
    if (a.size != 5 || !motorEcho(a, motor) || a.bytes[4] != kEnd)
        return false;
    *status = a.bytes[3];
    return true;
}

bool allStatuses(Answer a, std::uint32_t (&status)[kMotors]) {
    // Seven bytes cover positions 1 and 4; position 10 needs its own test.
    if (a.size < 7 || !starts(a))
        return false;
    status[0] = a.bytes[1];
    status[1] = a.bytes[4];
    status[2] = a.size > 10 ? a.bytes[10] : 0;
    return true;
}

bool acknowledged(Answer a, std::uint32_t motor, std::uint8_t what) {
    if (motor == 0)
        return a.size == 3 && starts(a) && a.bytes[1] == what && a.bytes[2] == kEnd;
    return a.size == 5 && motorEcho(a, motor) && a.bytes[3] == what && a.bytes[4] == kEnd;
}

bool leadingNumber(Answer a, double* number, std::size_t* rest) {
    std::size_t at = 1;
    if (!starts(a) || !parseNumber(a, &at, number))
        return false;
    *rest = at;
    return true;
}

AutoSave autoSave(Answer a) {
    static constexpr char kEnable[] = "autosave enable", kDisable[] = "autosave disable";
    const auto is = [&](const char* text, std::size_t length) {
        // The 3 extra bytes are the star, one character that is not checked, and CR. Testing the
        // size first keeps memcmp within the answer.
        return a.size == length + 3 && starts(a) && std::memcmp(a.bytes + 1, text, length) == 0 &&
               a.bytes[a.size - 1] == kEnd;
    };
    if (is(kEnable, sizeof kEnable - 1))
        return AutoSave::enabled;
    if (is(kDisable, sizeof kDisable - 1))
        return AutoSave::disabled;
    return AutoSave::invalid;
}

}  // namespace fw::stepper
