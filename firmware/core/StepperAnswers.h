#pragma once

// The stepper lens controller's answers: ASCII lines "*..." ended by a carriage return, read here as the
// driver expects them. Pure functions over the bytes received, for the driver and its fuzz target.
//
// Numbers follow one another, each ended by one character. An integer is 1..6 characters (an optional minus
// sign, then digits) followed by a space or CR; a decimal has such an integer part followed by a point, a
// space or CR, then an optional fraction of 1..6 digits followed by a space or CR (a fraction not so followed
// is ignored, the character after it ending the number).

#include <cstddef>
#include <cstdint>

namespace fw::stepper {

inline constexpr std::uint8_t kStart = '*', kEnd = '\r';
inline constexpr std::size_t kMaxAnswer = 256;  // more than any answer; beyond it the answer is incorrect
inline constexpr std::uint32_t kMotors = 3;

struct Answer {
    const std::uint8_t* bytes;
    std::size_t size;
};

// One number at `*at`, which moves past the character that ends it.
bool parseNumber(Answer a, std::size_t* at, double* value);
// `count` numbers from `at` on.
bool parseNumbers(Answer a, std::size_t at, double* values, std::size_t count);
// "*" and `count` numbers.
bool numbers(Answer a, double* values, std::size_t count);
// The number as the registers keep it: truncated toward zero.
std::int32_t stored(double value);

// "*" and two digits and CR: 10 x the first + the second.
bool firmwareVersion(Answer a, std::uint32_t* version);
// "*m " before the rest of an answer about motor m; the rest starts at 3.
bool motorEcho(Answer a, std::uint32_t motor);
// "*m " and the status character and CR.
bool motorStatus(Answer a, std::uint32_t motor, std::uint32_t* status);
// The statuses of all motors: bytes 1 and 4, and 10 when more than 10 bytes came (else 0 for motor 3).
bool allStatuses(Answer a, std::uint32_t (&status)[kMotors]);
// "*m X" and CR for one motor, "*X" and CR for all (m = 0): the acknowledge of a home (H) or stop (S).
bool acknowledged(Answer a, std::uint32_t motor, std::uint8_t what);
// "*" and a number (a position set's): `rest` is where the answer goes on.
bool leadingNumber(Answer a, double* number, std::size_t* rest);

enum class AutoSave { invalid, enabled, disabled };
// 18 bytes "*autosave enable", one character, CR; or 19 bytes "*autosave disable", one character, CR.
AutoSave autoSave(Answer a);

}  // namespace fw::stepper
