/*
 * Ties the scalar system settings of a device to the driver's components of the same names. The
 * constructor locates the list, keeps its handle and binds the members in one table, so they can
 * be used once it returns.
 */
#include "tools/common/SystemSettings.h"

#include "platform/devhub/devhub.h"
#include "tools/common/FeatureBinding.h"

namespace kzKESTO::acquire {

SystemSettings::SystemSettings(Device* device) : ComponentCollection(device) {
    const DeviceComponentLocator locator(device, dmltSystemSettings);
    // handle_ is inherited, so what the base collection does with its handle applies to the list
    // the members are bound in.
    handle_ = locator.searchBase();
    bindFeatures(locator,
                 {
                     {&requestCount, "RequestCount", nullptr},
                     {&acquisitionMode, "AcquisitionMode", nullptr},
                     {&acquisitionIdleTimeMax_ms, "AcquisitionIdleTimeMax_ms", nullptr},
                     {&imageProcessingMode, "ImageProcessingMode", nullptr},
                     {&imageProcessingMaximumThreadCount, "ImageProcessingMaximumThreadCount", nullptr},
                     {&imageProcessingOptimization, "ImageProcessingOptimization", nullptr},
                     {&featurePollingEnable, "FeaturePollingEnable", nullptr},
                     {&featurePollingInterval_ms, "FeaturePollingInterval_ms", nullptr},
                     {&methodPollingInterval_ms, "MethodPollingInterval_ms", nullptr},
                     {&methodPollingMaxRetryCount, "MethodPollingMaxRetryCount", nullptr},
                 });
}

}  // namespace kzKESTO::acquire
