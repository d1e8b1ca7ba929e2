#pragma once

// Whether the caller may reset a camera or update its firmware: it runs with administrator rights.
// Reentrant.
namespace kz {

// The environment variable that forces the answer "not elevated" (any non-empty value); the only way the
// .cti can be forced.
constexpr const char* forceNotElevatedVariable = "KZ_PRODUCER_FORCE_NOT_ELEVATED";

bool IsCallerElevated();

// The administrator message, with the operation and its source line.
constexpr const char* administratorMessage =
    "%s(%d): In order for this operation to succeed the application needs to be restarted with elevated "
    "privileges. On Windows you will need to restart it either 'as Administrator' or when being logged on "
    "with a "
    "user that is part of the local administrators.\n";

// Test seam of the static library (never exported): forces either answer while set; none restores the real
// test.
enum class ElevationOverride { none, elevated, notElevated };
void setElevationOverrideForTest(ElevationOverride value);

}  // namespace kz
