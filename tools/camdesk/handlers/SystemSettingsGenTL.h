#pragma once
// The driver's system settings of a device as the flash-store steps use them ("FeaturePollingEnable" to
// switch feature polling off): the tool layer's SystemSettings, which binds that feature already.
#include "tools/common/SystemSettings.h"

using SystemSettingsGenTL = kzKESTO::acquire::SystemSettings;
