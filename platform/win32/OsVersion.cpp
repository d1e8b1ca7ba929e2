#include "platform/win32/OsVersion.h"

namespace win32 {
namespace {
constexpr OsVersion kReportedVersion{true, 6, 2};
std::optional<OsVersion> replaced;
}  // namespace

OsVersion getOsVersion() {
    return replaced.value_or(kReportedVersion);
}

void setOsVersionForTesting(std::optional<OsVersion> version) {
    replaced = version;
}

}  // namespace win32
