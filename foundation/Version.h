#pragma once

namespace kz {

// Version of the suite as the build stamps it: "major.minor.patch.build".
const char* suiteVersion();

}  // namespace kz
