#pragma once

// Whether the caller may reset a camera or update its firmware: it runs with administrator rights.
// Reentrant.
namespace kz {

// The environment variable that forces the answer "not elevated" (any non-empty value); the only way the
// .cti can be forced.
constexpr const char* forceNotElevatedVariable = "KZ_PRODUCER_FORCE_NOT_ELEVATED";

bool IsCallerElevated();

// Test seam of the static library (never exported): forces either answer while set; none restores the real
// test.
enum class ElevationOverride { none, elevated, notElevated };
void setElevationOverrideForTest(ElevationOverride value);

}  // namespace kz
