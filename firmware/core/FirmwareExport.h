#pragma once

// Names of the firmware library's interface: C linkage and visible, so that the export list can name them.
// Everything else of the library stays hidden, and the export list keeps even visible names of other code
// (the C++ runtime's templates) out of the library's table.
#define KZ_FW_API extern "C" __attribute__((visibility("default")))
