/*
 * Binds the file exchange components of a driver to the members once, at construction, all of them
 * below one list.
 */
#include "tools/common/FileExchangeFeatures.h"

#include "platform/devhub/devhub.h"
#include "tools/common/FeatureBinding.h"

namespace kzKESTO::acquire {

FileExchangeFeatures::FileExchangeFeatures(Device* device) : device(device) {
    const DeviceComponentLocator locator(device, dmltSystemSettings, "FileExchange");
    // The four method rows carry "@i" as part of the name that is looked up, the property rows do
    // not. A row that finds nothing does not stop the rows after it.
    bindFeatures(locator, {
                              {&sourceFileName, "SourceFileName", nullptr},
                              {&destinationFileName, "DestinationFileName", nullptr},
                              {&transferMode, "TransferMode", nullptr},
                              {&transferBuffer, "TransferBuffer", nullptr},
                              {&doFileUpload, "DoFileUpload@i", nullptr},
                              {&doFileDownload, "DoFileDownload@i", nullptr},
                              {&doInstallFile, "DoInstallFile@i", nullptr},
                              {&doFirmwareUpdate, "DoFirmwareUpdate@i", nullptr},
                              {&lastResult, "LastResult", nullptr},
                          });
}

}  // namespace kzKESTO::acquire
