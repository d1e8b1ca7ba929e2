#pragma once

#include <cstddef>
#include <string>

// Where the framework keeps its files: the data directory shared by every program of the suite, its
// "Logs" folder and the features file. Paths use '/'.
//
// The buffer functions write a zero-terminated path into buffer (size bytes) and never beyond it. A result
// larger than size tells the caller that the buffer was too small (nothing is copied then, and the buffer
// holds an empty string when size is not 0).
namespace kz {

// True when the variable is set and not empty; its value goes to value when given.
bool getEnvironmentVariable(const std::string& name, std::string* value);

// "KZKESTO_ZEVERIV_DATA_DIR" when set (result: its length plus one), else getCommonDocumentsDirectory.
int getDataDirectory(char* buffer, size_t size);
// The shared documents folder plus "/HOLVENT/kzKESTO acquire"; result: its length without the zero. 0
// when the folder cannot be read or the path does not fit (the expanded folder alone is left in the
// buffer when that fits).
int getCommonDocumentsDirectory(char* buffer, size_t size);
// The data directory plus "/Logs"; result: its length plus one. 0 when there is no data directory.
int getLogDirectory(char* buffer, size_t size);

// "KZKESTO_ZEVERIV_FEATURES_FILE_DIR", else directory, else the shared data directory, plus "/features.xml"
// (only while the whole path stays within 255 characters; the directory alone otherwise).
std::string getFeaturesFilePath(const std::string& directory);
bool featuresFileExists();

}  // namespace kz
