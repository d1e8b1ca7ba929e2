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
// Test seam: the answer in place of NT 6.2; none restores it.
void setOsVersionForTesting(std::optional<OsVersion> version);

}  // namespace win32
