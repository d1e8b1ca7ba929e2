#pragma once

#include <string>

// The per-camera copies of the firmware library in the data folder "kzOrbaQUILLData". Reentrant; none
// raises. The folder is made owner-only, and a copy is loaded only when the calling user owns its file and
// nobody else may write it, since every later process runs what the folder holds.
namespace kz {

constexpr const char* firmwareDataFolderName = "kzOrbaQUILLData";

// The data directory plus "/kzOrbaQUILLData", created (0700) when missing; false when the data directory is
// unknown, longer than 256 bytes, or the folder cannot be had.
bool GetFirmwareDataDirectory(std::string& out);

// Copies "<directory>/<baseName>.so" from the first "GENICAM_GENTL64_PATH" directory that holds it to
// "<data folder>/<copyName>.so", through a temporary file of this process renamed over the destination, so
// that a process mapping the old copy keeps its file and nobody loads a partial one. True when copied.
bool copyFirmwareLibraryFile(const std::string& copyName, const std::string& baseName);

// Empty when the file may be loaded, else why not.
std::string refusalOfLibraryCopy(const std::string& path);

}  // namespace kz
