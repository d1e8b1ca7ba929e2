#include "platform/win32/OsVersion.h"

namespace win32 {
namespace {
constexpr OsVersion kReportedVersion{true, 6, 2};
constexpr OsVersion kManifestedVersion{true, 10, 0};
std::optional<OsVersion> replaced;
}  // namespace

OsVersion getOsVersion() {
    return replaced.value_or(kReportedVersion);
}

OsVersion getManifestedOsVersion() {
    return replaced.value_or(kManifestedVersion);
}

void setOsVersionForTesting(std::optional<OsVersion> version) {
    replaced = version;
}

}  // namespace win32
