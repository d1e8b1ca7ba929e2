/*
 * Decides whether the caller counts as elevated, asking the test override first, then the
 * environment variable and last the platform's administrator test.
 */
#include "producer_pcie/CallerElevation.h"

#include <atomic>
#include <cstdlib>

#include "platform/win32/Security.h"

namespace kz {

namespace {
std::atomic<ElevationOverride> elevationOverride{ElevationOverride::none};
}

bool IsCallerElevated() {
    switch (elevationOverride.load()) {
        case ElevationOverride::elevated:
            return true;
        case ElevationOverride::notElevated:
            return false;
        case ElevationOverride::none:
            break;
    }
    const char* forced = std::getenv(forceNotElevatedVariable);
    // A variable that is set but empty forces nothing; the answer then comes from the real test.
    if (forced != nullptr && *forced != '\0') {
        return false;
    }
    return win32::isCallerAdministrator();
}

void setElevationOverrideForTest(ElevationOverride value) {
    elevationOverride.store(value);
}

}  // namespace kz
