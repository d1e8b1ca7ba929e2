#pragma once

namespace kz {

class CDriver;

// Whether the buffers the filters install are given back once released: "ImageProcessingOptimization" of
// the driver's "ImageProcessingControl" list is "MinimizeMemoryUsage" (its default, also without the list).
// Read while a request is prepared, so that no filter reads the store while it runs.
bool imageBuffersDeleteWhenReleased(const CDriver& driver);

}  // namespace kz
