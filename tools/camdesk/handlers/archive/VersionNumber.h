#pragma once
// The version record of firmware, archives and device revisions.
#include <cstdint>

#include <wx/string.h>

// Major, minor, build, revision; ordered part by part as signed numbers, the first differing part deciding.
struct VersionNumber {
    int32_t major = -1;
    int32_t minor = -1;
    int32_t build = -1;
    int32_t revision = 0;
    auto operator<=>(const VersionNumber&) const = default;

    // lowest <= version <= highest.
    static bool isInRange(const VersionNumber& version, const VersionNumber& lowest,
                          const VersionNumber& highest) {
        return lowest <= version && version <= highest;
    }
};

// Dotted text into a version, never failing: each part takes the leading decimal digits of its piece (0
// without any; a run beyond the 32-bit range saturates), parts without a piece keep their default, pieces
// after the fourth are ignored.
VersionNumber parseVersionNumber(const wxString& text);
