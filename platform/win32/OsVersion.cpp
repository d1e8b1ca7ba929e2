/*
 * Answers both version queries from the first source that has one: the test override, then the
 * environment variable, then the constant of that query.
 */
#include "platform/win32/OsVersion.h"

#include <cstdio>
#include <cstdlib>

namespace win32 {
namespace {
constexpr OsVersion kReportedVersion{true, 6, 2};
constexpr OsVersion kManifestedVersion{true, 10, 0};
std::optional<OsVersion> replaced;

// The process's own seam: "major.minor" of an NT system.
std::optional<OsVersion> fromEnvironment() {
    const char* text = secure_getenv(kOsVersionVariable);
    unsigned major = 0, minor = 0;
    char rest = 0;
    // The %c must stay unmatched: "6.1" gives 2 conversions and counts, while "6" gives 1 and
    // "6.1.3" gives 3, so both are ignored.
    if (text == nullptr || std::sscanf(text, "%u.%u%c", &major, &minor, &rest) != 2)
        return std::nullopt;
    return OsVersion{true, major, minor};
}
}  // namespace

OsVersion getOsVersion() {
    return replaced ? *replaced : fromEnvironment().value_or(kReportedVersion);
}

OsVersion getManifestedOsVersion() {
    return replaced ? *replaced : fromEnvironment().value_or(kManifestedVersion);
}

void setOsVersionForTesting(std::optional<OsVersion> version) {
    replaced = version;
}

}  // namespace win32
