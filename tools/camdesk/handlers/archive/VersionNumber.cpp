/*
 * Cuts dotted text at its dots, left to right, and fills the version's parts in order from the
 * leading digits of each piece.
 */
#include "tools/camdesk/handlers/archive/VersionNumber.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace {

int32_t leadingNumber(const wxString& piece) {
    constexpr int64_t kLimit = std::numeric_limits<int32_t>::max();
    int64_t value = 0;
    for (const wxUniChar c : piece) {
        if (c < '0' || c > '9')
            break;
        // Capped at 2147483647 after each digit, so the next multiplication by ten stays well
        // within 64 bits.
        value = std::min(kLimit, value * 10 + (c.GetValue() - '0'));
    }
    return static_cast<int32_t>(value);
}

}  // namespace

VersionNumber parseVersionNumber(const wxString& text) {
    VersionNumber version;
    int32_t* const parts[] = {&version.major, &version.minor, &version.build, &version.revision};
    wxString rest = text;
    size_t part = 0;
    // The first part is always read, so an empty text gives a major of 0.
    do {
        *parts[part++] = leadingNumber(rest.BeforeFirst('.'));
        // "1.0.7" leaves revision at 0; "2." ends after major and leaves minor at -1.
        rest = rest.Find('.') == wxNOT_FOUND ? wxString() : rest.AfterFirst('.');
    } while (!rest.empty() && part < std::size(parts));
    return version;
}
