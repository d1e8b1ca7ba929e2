#include "firmware/core/I2cBuses.h"

#include "firmware/core/OsLayer.h"

namespace {
I2cDriver buses[fw::kI2cBuses];
bool busesOpen = false;
void* i2cSection = nullptr;  // created once by the start-up, kept for the life of the copy

// Frees the section when the copy is unloaded.
struct SectionOwner {
    ~SectionOwner() {
        if (i2cSection)
            osCriticalSectionDestroy(&i2cSection);
    }
} sectionOwner;
}  // namespace

std::int32_t I2CDriverInit(void) {
    if (!i2cSection)
        i2cSection = osCriticalSectionCreate();
    std::int32_t result = 0;
    for (std::uint32_t bus = 0; bus < fw::kI2cBuses; ++bus) {
        I2C_OC_FPGA_Open(bus, &buses[bus]);
        result |= I2C_Init(&buses[bus], 0);
    }
    busesOpen = true;
    return result;
}

namespace fw {

I2cDriver* i2cBus(std::uint32_t bus) {
    return busesOpen && bus < kI2cBuses ? &buses[bus] : nullptr;
}

void i2cLock() {
    if (i2cSection)
        osCriticalSectionEnter(i2cSection);
}

void i2cUnlock() {
    if (i2cSection)
        osCriticalSectionLeave(i2cSection);
}

}  // namespace fw
