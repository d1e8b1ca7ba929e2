/*
 * Turns the arguments into a plain record of what was asked, without acting on any of it. Each
 * argument is split at its equals sign and matched by its lower-cased key. Install, remove and the
 * two message options become an ordered action list, while switches, the log path and quit are
 * gathered in fields of their own. Numbers go through parseOptionNumber, which gives a result for
 * any text.
 */
#include "tools/netdesk/CommandLine.h"

#include <cstdint>
#include <cwctype>
#include <limits>

namespace netdesk {

namespace {

// Letters are changed one for one, so the result has the length of the input and a position found
// in it is valid in the original too.
std::wstring lowerCased(const std::wstring& text) {
    std::wstring lower = text;
    for (wchar_t& c : lower)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return lower;
}

// Every place of the word in text, found ignoring case, gets replacement instead.
std::wstring replacedIgnoringCase(const std::wstring& text, const std::wstring& word,
                                  const std::wstring& replacement) {
    // Only text is lower-cased, so word must be lower-case already, and it must not be empty or
    // the search would not advance. With word "stdlogdir" and replacement "/data/Logs",
    // "STDLOGDIR/a.log" becomes "/data/Logs/a.log".
    const std::wstring lower = lowerCased(text);
    std::wstring result;
    size_t from = 0;
    for (size_t at = lower.find(word); at != std::wstring::npos; at = lower.find(word, from)) {
        result.append(text, from, at - from);
        result += replacement;
        from = at + word.size();
    }
    result.append(text, from, std::wstring::npos);
    return result;
}

}  // namespace

// Reading ends at the first character that is not a digit, so "-12abc" gives -12.
int parseOptionNumber(const std::wstring& text) {
    size_t at = 0;
    while (at < text.size() && std::iswspace(static_cast<wint_t>(text[at])))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == L'+' || text[at] == L'-')) {
        negative = text[at] == L'-';
        ++at;
    }
    // The magnitude stops growing one past the largest int, which covers the smallest one too.
    constexpr int64_t kLimit = static_cast<int64_t>(std::numeric_limits<int>::max()) + 1;
    int64_t magnitude = 0;
    // The test before multiplying keeps the value far inside 64 bits: the largest possible result
    // is 2147483647 * 10 + 9. Further digits are passed over without changing it.
    for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at)
        if (magnitude < kLimit)
            magnitude = magnitude * 10 + (text[at] - L'0');
    if (magnitude > kLimit)
        magnitude = kLimit;
    if (negative)
        return static_cast<int>(-magnitude);
    return magnitude >= kLimit ? std::numeric_limits<int>::max() : static_cast<int>(magnitude);
}

CommandLineScan scanCommandLine(const std::vector<std::wstring>& arguments,
                                const std::optional<std::wstring>& dataDirectory) {
    CommandLineScan scan;
    int attempts = 1;
    for (const std::wstring& argument : arguments) {
        const std::wstring lower = lowerCased(argument);
        // The first equals sign separates key and value, so "lf=a=b" has the value "a=b". Without
        // one, the key is the whole argument and the value is empty.
        const size_t equals = lower.find(L'=');
        const std::wstring key = lower.substr(0, equals);
        const std::wstring value = equals == std::wstring::npos ? std::wstring() : lower.substr(equals + 1);
        // Paths keep their letters: on this system another case names another file.
        const std::wstring givenValue =
            equals == std::wstring::npos ? std::wstring() : argument.substr(equals + 1);
        if (key == L"install") {
            // The action takes the count as it stands now: "install_retry_count=3 install" gives 3
            // attempts, the reverse order leaves 1.
            scan.actions.push_back({CommandLineAction::Kind::Install, givenValue, attempts});
        } else if (key == L"install_retry_count") {
            if (!value.empty())
                attempts = parseOptionNumber(value);
        } else if (key == L"enable") {
            if (value == L"all")
                scan.enableAll = true;
            else if (value == L"allwithatleastonedevice")
                scan.enableWithDevices = true;
            else if (!value.empty())
                scan.enableList.push_back(parseOptionNumber(value));
        } else if (key == L"disable") {
            if (value == L"all")
                scan.disableAll = true;
            else if (!value.empty())
                scan.disableList.push_back(parseOptionNumber(value));
        } else if (key == L"remove") {
            scan.actions.push_back({CommandLineAction::Kind::Remove, {}, 0});
        } else if (key == L"welcome") {
            scan.actions.push_back({CommandLineAction::Kind::Welcome, {}, 0});
        } else if (key == L"postinstallmessage") {
            scan.actions.push_back({CommandLineAction::Kind::PostInstallMessage, {}, 0});
        } else if (key == L"log_file" || key == L"lf") {
            scan.logFilePath = givenValue;
            const std::wstring word = L"stdlogdir";
            // The word counts only at the start of the value, and only when the data directory is
            // known; otherwise the path stays as given. The directory already ends in a separator,
            // so "Logs" can follow directly.
            if (dataDirectory && value.compare(0, word.size(), word) == 0)
                scan.logFilePath = replacedIgnoringCase(givenValue, word, *dataDirectory + L"Logs");
        } else if (key == L"quit") {
            scan.quit = true;
        } else if (key != L"hidden") {
            scan.warnings += L"Invalid command line parameter: '" + lower + L"'. Ignored.\n";
        }
        scan.processedParameters += lower + L" ";
    }
    return scan;
}

}  // namespace netdesk
