/*
 * Returns the version text that the build supplies as KZ_SUITE_VERSION.
 */
#include "foundation/Version.h"

namespace kz {

const char* suiteVersion() { return KZ_SUITE_VERSION; }

}  // namespace kz
