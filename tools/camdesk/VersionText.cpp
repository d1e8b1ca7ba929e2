/*
 * Cuts version texts into numbers without overflow or exceptions. parseFirmwareVersionText calls
 * splitVersionComponent up to four times on one shrinking string.
 */
#include "tools/camdesk/VersionText.h"

#include <wctype.h>

#include <algorithm>
#include <iterator>
#include <limits>

// "12.3" sets number to 12 and leaves "3" in text. The component is taken off even when it cannot
// be converted, so a caller's loop moves on.
bool splitVersionComponent(wxString& text, int32_t& number) {
    const size_t dot = text.find('.');
    const wxString part = dot == wxString::npos ? text : text.substr(0, dot);
    text = dot == wxString::npos ? wxString() : text.substr(dot + 1);

    auto it = part.begin();
    while (it != part.end() && iswspace(static_cast<wint_t>(*it)))
        ++it;
    bool negative = false;
    if (it != part.end() && (*it == '+' || *it == '-')) {
        negative = *it == '-';
        ++it;
    }
    // Accumulated as a negative number, whose range reaches the lower limit.
    constexpr int64_t kLow = std::numeric_limits<int32_t>::min();
    int64_t value = 0;
    bool digits = false;
    for (; it != part.end() && *it >= '0' && *it <= '9'; ++it) {
        digits = true;
        // Once the lower limit is reached, further digits are skipped, so a very long run of them
        // cannot overflow value.
        if (value > kLow)
            value = std::max(kLow, value * 10 - (static_cast<wchar_t>(*it) - L'0'));
    }
    if (!digits)
        return false;
    // "2147483648" is gathered as -2147483648 and negated, then held at 2147483647.
    if (!negative)
        value = std::min<int64_t>(-value, std::numeric_limits<int32_t>::max());
    number = static_cast<int32_t>(value);
    return it == part.end();
}

VersionNumber parseFirmwareVersionText(const wxString& text) {
    VersionNumber version;
    wxString rest = text;
    int32_t* const parts[] = {&version.major, &version.minor, &version.build, &version.revision};
    // "1.2" sets major and minor only, while "1..3" gives 1, 0 and 3. The result of each split is
    // ignored because the part was zeroed beforehand.
    for (size_t i = 0; i < std::size(parts) && (i == 0 || !rest.empty()); ++i) {
        *parts[i] = 0;
        splitVersionComponent(rest, *parts[i]);
    }
    return version;
}
