#pragma once
#include "tools/common/Component.h"
#include "tools/common/Device.h"
#include "tools/common/Enums.h"

namespace kzKESTO::acquire {

// The driver's system settings of a device (its "System" list). Opens the device; checks no interface
// layout. Derived collections add members of their own and are destroyed through the base.
class SystemSettings : public ComponentCollection {
public:
    explicit SystemSettings(Device* device);
    ~SystemSettings() override = default;

    EnumPropertyI<int> requestCount;
    EnumPropertyI<TAcquisitionMode> acquisitionMode;
    EnumPropertyI<int> acquisitionIdleTimeMax_ms;
    EnumPropertyI<TImageProcessingMode> imageProcessingMode;
    EnumPropertyI<int> imageProcessingMaximumThreadCount;
    EnumPropertyI<TImageProcessingOptimization> imageProcessingOptimization;
    EnumPropertyI<TBoolean> featurePollingEnable;
    EnumPropertyI<int> featurePollingInterval_ms;
    EnumPropertyI<int> methodPollingInterval_ms;
    EnumPropertyI<int> methodPollingMaxRetryCount;
};

}  // namespace kzKESTO::acquire
