#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// String helpers used all over the framework. They keep no state and are reentrant.
namespace kz {

// printf-style formatting into a new string ("%zu"/"%zd" for pointer-width values).
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Assigns the formatted text to target and returns its new length.
int assignFormatted(std::string& target, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Splits text at any of the separator characters into non-empty tokens; returns their count.
uint64_t splitString(const std::string& text, const std::string& separators,
                     std::vector<std::string>& tokens);

// Reads a number: "0x"/"0X" makes it hexadecimal whatever the flag says, else the flag chooses and a
// leading '-' negates. Reading stops before the first character that is no hexadecimal digit; in decimal
// a letter ends it from the right, so only the digits to its right count. Taken modulo 2^32; value is 0
// for a text without digits. Any bytes are accepted.
void stringToInt(const std::string& text, int32_t& value, bool hexadecimal);

// Replaces each of < > : " / \ | ? * by replacement; returns the number of replacements.
int replaceInvalidFileNameChars(std::string& name, char replacement);

// Comparison without regard to ASCII letter case: -1, 0 or 1; a shorter string that is a prefix of the
// longer one is the smaller.
int compareNoCase(const std::string& a, const std::string& b);
bool lessNoCase(const std::string& a, const std::string& b);
bool endsWithNoCase(const std::string& text, const std::string& suffix);

}  // namespace kz
