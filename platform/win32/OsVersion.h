#pragma once
// The operating system's version as the legacy version query reports it: current Windows answers NT 6.2
// to every program without a manifest, so that is what programs built for it see.
#include <optional>

namespace win32 {

struct OsVersion {
    bool ntFamily;
    unsigned major;
    unsigned minor;
};

OsVersion getOsVersion();
// The version as a program with a compatibility manifest is told it: the system's own, NT 10.0.
OsVersion getManifestedOsVersion();
// Test seam of a process: "major.minor" in this variable answers both queries (a program run of a test).
inline constexpr const char* kOsVersionVariable = "KZ_OS_VERSION";
// Test seam: the answer of both queries in place of theirs and of the variable; none restores them.
void setOsVersionForTesting(std::optional<OsVersion> version);

}  // namespace win32
