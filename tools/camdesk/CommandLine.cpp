/*
 * Turns the program's arguments, each "key" or "key=value", into one CommandLine record, and
 * provides the text matching used to pick devices. parseCommandLine splits each argument and
 * applyOption stores it; a refused argument adds a line to the error text and parsing goes on with
 * the next. Options that name the same device meet in one entry of deviceJobs. Product and address
 * matching share one wildcard comparison on narrow strings, which is why address masks are
 * converted to UTF-8 while parsing.
 */
#include "tools/camdesk/CommandLine.h"

#include <algorithm>
#include <cwchar>
#include <limits>

namespace camdesk {
namespace {

constexpr wchar_t kKeySeparator = L'=';
constexpr wchar_t kSetIDSeparator = L'.';
constexpr wchar_t kMaskSeparator = L';';
constexpr char kWildcard = '*';

// Decimal digits only, and a value that fits 32 bits.
std::optional<uint32_t> parseUnsigned(const std::wstring& text) {
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return std::nullopt;
        // The limit is checked after every digit, so the value is at most 4294967295 before the
        // next multiplication and the 64-bit sum cannot wrap.
        value = value * 10 + static_cast<uint64_t>(c - L'0');
        if (value > std::numeric_limits<uint32_t>::max())
            return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// An optional sign and decimal digits that fit a signed 32-bit number.
std::optional<int32_t> parseSigned(const std::wstring& text) {
    const bool negative = !text.empty() && text[0] == L'-';
    const bool sign = !text.empty() && (text[0] == L'-' || text[0] == L'+');
    // Only one sign is taken off, so "-" alone and "+-5" are both refused by parseUnsigned.
    const std::optional<uint32_t> magnitude = parseUnsigned(sign ? text.substr(1) : text);
    if (!magnitude)
        return std::nullopt;
    // Widening before the negation lets "-2147483648" pass, while "2147483648" is refused by the
    // range check.
    const int64_t value = negative ? -static_cast<int64_t>(*magnitude) : static_cast<int64_t>(*magnitude);
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(value);
}

// Exactly "1" means ignore. Any other text, even "01" or a missing value, asks for enumeration.
int32_t interfaceOverride(const std::wstring& value) {
    return value == L"1" ? kOverrideIgnore : kOverrideEnumerate;
}

// Applies one option; false when the argument is invalid.
bool applyOption(const std::wstring& key, const std::wstring& value, CommandLine& result,
                 const UpdateListReader& readUpdateListFile) {
    if (key == L"update_fw" || key == L"ufw") {
        // The index creates the job or finds the one that setid made, so "ufw=X" and "id=X.5" give
        // a single job with both tasks, in either order.
        result.deviceJobs[value].doFirmwareUpdate = true;
    } else if (key == L"update_fw_file" || key == L"ufwf") {
        // Without a reader the option is accepted and has no effect. The reader gets the result
        // itself, so it can add to what earlier arguments stored.
        if (readUpdateListFile)
            readUpdateListFile(value, result);
    } else if (key == L"custom_genicam_file" || key == L"cgf") {
        result.customGenICamFile = value;
    } else if (key == L"fw_path") {
        result.firmwarePathOption = value;
    } else if (key == L"fw_file") {
        result.firmwareFileOption = value;
    } else if (key == L"ipv4_mask") {
        size_t start = 0;
        // Empty pieces are dropped: "10.*;;192.*" adds two masks. After the last piece start
        // becomes size + 1, which ends the loop. Repeating the option adds to the list.
        while (start <= value.size()) {
            size_t end = value.find(kMaskSeparator, start);
            if (end == std::wstring::npos)
                end = value.size();
            if (end > start)
                result.ipv4Masks.push_back(toUtf8(value.substr(start, end - start)));
            start = end + 1;
        }
    } else if (key == L"ignore_gev" || key == L"igev") {
        result.ignoreGEV = interfaceOverride(value);
    } else if (key == L"ignore_pci" || key == L"ipci") {
        result.ignorePCI = interfaceOverride(value);
    } else if (key == L"ignore_u3v" || key == L"iu3v") {
        result.ignoreU3V = interfaceOverride(value);
    } else if (key == L"log_file" || key == L"lf") {
        result.logFilePath = value;
    } else if (key == L"set_processor_idle_states" || key == L"spis") {
        // Text that is not a number leaves both fields untouched and is not reported as an error;
        // any number but 0 means true.
        if (const std::optional<uint32_t> number = parseUnsigned(value)) {
            result.idleStatesRequested = true;
            result.idleStatesValue = *number != 0;
        }
    } else if (key == L"setid" || key == L"id") {
        // Split at the first dot, with text needed on both sides: "X.5" gives device X and ID 5.
        // "a.b.3" is refused, because "b.3" is not a number.
        const size_t dot = value.find(kSetIDSeparator);
        if (dot == std::wstring::npos || dot == 0 || dot + 1 == value.size())
            return false;
        const std::optional<int32_t> id = parseSigned(value.substr(dot + 1));
        if (!id)
            return false;
        // The job is looked up only after the ID has parsed, so a refused argument leaves no empty
        // job behind.
        DeviceJob& job = result.deviceJobs[value.substr(0, dot)];
        job.doSetID = true;
        job.deviceID = *id;
    } else if (key == L"quit" || key == L"q") {
        // The value is not looked at, so "quit=0" quits as well; force and hidden work the same
        // way.
        result.quitWhenDone = true;
    } else if (key == L"force" || key == L"f") {
        result.forceUpdate = true;
    } else if (key == L"set_userset_persistence" || key == L"sup") {
        if (const std::optional<uint32_t> number = parseUnsigned(value))
            result.persistentUserSetSettings = *number != 0;
    } else if (key == L"select_best_matching_firmware" || key == L"sbmf") {
        if (const std::optional<uint32_t> number = parseUnsigned(value))
            result.selectBestMatchingFirmware = *number != 0;
    } else if (key == L"hidden") {
        result.hidden = true;
    } else {
        return false;
    }
    return true;
}

std::wstring keyOf(const std::wstring& argument) {
    // Without a separator find gives npos, and substr then returns the whole argument.
    return argument.substr(0, argument.find(kKeySeparator));
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::wstring>& arguments,
                             const UpdateListReader& readUpdateListFile) {
    CommandLine result;
    for (const std::wstring& argument : arguments) {
        // Only the first "=" separates, so "log_file=a=b" has the value "a=b".
        const size_t separator = argument.find(kKeySeparator);
        const std::wstring key = argument.substr(0, separator);
        const std::wstring value =
            separator == std::wstring::npos ? std::wstring() : argument.substr(separator + 1);
        // The echo is built before the check, so it also shows refused arguments.
        result.echo += argument + L" ";
        if (key.empty() || !applyOption(key, value, result, readUpdateListFile))
            result.errorText += L"Invalid command line parameter: '" + argument + L"'.\n";
    }
    return result;
}

// Looks at the raw arguments, so it can be asked before they are parsed and without an update list
// reader.
bool isHiddenRun(const std::vector<std::wstring>& arguments) {
    for (const std::wstring& argument : arguments)
        if (keyOf(argument) == L"hidden")
            return true;
    return false;
}

// For key X with both tasks and ID 5 the line reads "X(firmware update: yes, assigning device ID:
// yes(5)).".
std::wstring describeJob(const std::wstring& key, const DeviceJob& job) {
    std::wstring line =
        key + L"(firmware update: " + (job.doFirmwareUpdate ? L"yes" : L"no") + L", assigning device ID: ";
    line += job.doSetID ? L"yes(" + std::to_wstring(job.deviceID) + L")" : std::wstring(L"no");
    return line + L").\n";
}

namespace {
// The first n characters of text against pattern; a pattern shorter than text must end in "*", which covers
// the rest.
bool matchesWildcardPrefix(const std::string& text, const std::string& pattern, size_t n) {
    // Text "ABCDE" with pattern "AB*" compares only "AB", since n is replaced by 2. Where the
    // pattern is not shorter, the caller's n must not exceed the text's length.
    if (pattern.size() < text.size()) {
        if (pattern.empty() || pattern.back() != kWildcard)
            return false;
        n = pattern.size() - 1;
    }
    // Within the compared part a "*" stands for exactly one character, not for a run of them.
    for (size_t i = 0; i < n; ++i)
        if (text[i] != pattern[i] && pattern[i] != kWildcard)
            return false;
    return true;
}
}  // namespace

// The product is the pattern and the key is the text: product "AB12" matches key "AB", and a "*"
// counts in the product but is an ordinary character in the key.
bool productMatchesKey(const std::string& product, const std::string& key) {
    return matchesWildcardPrefix(key, product, key.size());
}

bool addressMatchesMask(const std::string& address, const std::string& mask) {
    // A longer mask would otherwise let 192.168.0.10 accept 192.168.0.1, and the wrong device be flashed.
    for (size_t i = address.size(); i < mask.size(); ++i)
        if (mask[i] != kWildcard)
            return false;
    return matchesWildcardPrefix(address, mask, std::min(address.size(), mask.size()));
}

// An empty list matches no address, so a caller for whom no masks means no filter must test for
// that first.
bool addressMatchesAnyMask(const std::string& address, const std::vector<std::string>& masks) {
    for (const std::string& mask : masks)
        if (addressMatchesMask(address, mask))
            return true;
    return false;
}

std::string toUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    // Each wchar_t is taken as one whole code point, so surrogate pairs are not joined; each half
    // is replaced on its own.
    for (const wchar_t wc : text) {
        uint32_t c = static_cast<uint32_t>(wc);
        // A lone surrogate or a value beyond Unicode becomes the replacement character.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        // The lead byte carries the top bits and each following byte six more: 0x20AC becomes E2
        // 82 AC. The replacement character, set before this choice, takes the three-byte branch.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace camdesk
