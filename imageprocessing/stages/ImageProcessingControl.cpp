/*
 * Walks two levels down the driver's settings tree and turns the integer found there into a yes or
 * no.
 */
#include "imageprocessing/stages/ImageProcessingControl.h"

#include "driver/CDriver.h"
#include "foundation/Component.h"
#include "foundation/Property.h"

#include <cstdint>

namespace kz {

namespace {

constexpr uint16_t kOptimizationEntry = 0;
constexpr int kMinimizeMemoryUsage = 1;

}  // namespace

bool imageBuffersDeleteWhenReleased(const CDriver& driver) {
    // "System", its "ImageProcessingControl" list, then the property; a missing link keeps the default.
    int handle = driver.GetSystemList();
    for (const uint16_t position : {uint16_t(seImageProcessingControl), kOptimizationEntry}) {
        const int first = Component(handle).isValidHandle() ? Component(handle).firstChild() : -1;
        if (first == -1)
            return true;
        // After the first round the handle is the control list, after the second the property;
        // each round enters a list through its first child.
        handle = Component(first).listEntry(position);
    }
    return !Component(handle).isValidHandle() || Property(handle).readInt(0) == kMinimizeMemoryUsage;
}

}  // namespace kz
