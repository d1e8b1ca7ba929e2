#pragma once
// The driver's file exchange ("FileExchange" below its system settings): uploading a host file to the
// device and installing it. A component the driver lacks stays unbound; using it then fails in the
// component layer. Plain handles: copies copy them, destruction releases nothing.
#include "tools/common/Component.h"
#include "tools/common/Device.h"

namespace kzKESTO::acquire {

class FileExchangeFeatures {
public:
    // Opens the device; raises when the driver has no "FileExchange" list.
    explicit FileExchangeFeatures(Device* device);

    Device* device;  // not owned
    PropertyS sourceFileName;
    PropertyS destinationFileName;
    EnumPropertyI<int> transferMode;  // written as text ("Binary")
    PropertyS transferBuffer;
    Method doFileUpload;
    Method doFileDownload;
    Method doInstallFile;
    Method doFirmwareUpdate;
    PropertyS lastResult;
};

}  // namespace kzKESTO::acquire
