/*
 * Works out folder and file paths from environment variables, falling back to the shared documents
 * folder named in the registry. The private helpers build paths of unlimited length as strings,
 * with nullopt for failure; the public functions then squeeze them into the caller's buffer
 * through copyIfFits. Results differ in meaning between functions: some count the terminating zero
 * and some don't, so callers must not mix them.
 */
#include "foundation/Directories.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/win32/Environment.h"
#include "platform/win32/Registry.h"

namespace kz {

namespace {

constexpr char kDataDirVariable[] = "KZKESTO_ZEVERIV_DATA_DIR";
constexpr char kFeaturesDirVariable[] = "KZKESTO_ZEVERIV_FEATURES_FILE_DIR";
constexpr char kShellFoldersKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr char kCommonDocumentsValue[] = "Common Documents";
constexpr char kDataBelowDocuments[] = "/HOLVENT/kzKESTO acquire";
constexpr char kLogsFolder[] = "/Logs";
constexpr char kFeaturesFile[] = "features.xml";
constexpr size_t kFeaturesPathSize = 256;  // what the features path has always had to fit

// Copies text with its zero when it fits (text.size() < size); otherwise leaves an empty string.
bool copyIfFits(const std::string& text, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0)
        return false;
    // Strictly less, to leave room for the zero: 255 characters fit in 256 bytes, 256 don't.
    if (text.size() < size) {
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return true;
    }
    buffer[0] = '\0';
    return false;
}

std::optional<std::string> commonDocumentsFolder() {
    const auto key = win32::RegistryKey::open(win32::RootKey::localMachine, kShellFoldersKey);
    if (!key)
        return std::nullopt;
    std::optional<std::string> value = key->queryString(kCommonDocumentsValue);
    if (!value)
        return std::nullopt;
    // Values under this key may hold references such as %PUBLIC%, which must be expanded before
    // use as a path.
    return win32::expandEnvironmentStrings(*value);
}

// The data directory without any size limit; nullopt when there is none.
std::optional<std::string> dataDirectory() {
    // Same precedence as getDataDirectory, but a failure stays distinct from an empty path, which
    // getLogDirectory relies on.
    std::string fromEnvironment;
    if (getEnvironmentVariable(kDataDirVariable, &fromEnvironment))
        return fromEnvironment;
    std::optional<std::string> folder = commonDocumentsFolder();
    if (!folder)
        return std::nullopt;
    return *folder + kDataBelowDocuments;
}

}  // namespace

bool getEnvironmentVariable(const std::string& name, std::string* value) {
    std::optional<std::string> v = win32::getEnvironmentVariable(name);
    // A variable that is set but empty counts as unset, so callers move on to their fallback. On
    // false, value is left untouched.
    if (!v || v->empty())
        return false;
    if (value != nullptr)
        *value = std::move(*v);
    return true;
}

int getDataDirectory(char* buffer, size_t size) {
    std::string fromEnvironment;
    if (!getEnvironmentVariable(kDataDirVariable, &fromEnvironment))
        return getCommonDocumentsDirectory(buffer, size);
    copyIfFits(fromEnvironment, buffer, size);
    // Returned whether or not the copy succeeded. For a 20-character path and size 20 the result
    // is 21, larger than size, and the buffer is empty.
    return static_cast<int>(fromEnvironment.size() + 1);
}

int getCommonDocumentsDirectory(char* buffer, size_t size) {
    if (buffer != nullptr && size > 0)
        buffer[0] = '\0';
    std::optional<std::string> folder = commonDocumentsFolder();
    if (!folder)
        return 0;
    const std::string path = *folder + kDataBelowDocuments;
    if (copyIfFits(path, buffer, size))
        return static_cast<int>(path.size());
    // The failed copy above emptied the buffer; this leaves the bare documents folder there if
    // that fits. The result stays 0, so callers must test it rather than the buffer.
    copyIfFits(*folder, buffer, size);
    return 0;
}

int getLogDirectory(char* buffer, size_t size) {
    if (buffer != nullptr && size > 0)
        buffer[0] = '\0';
    std::optional<std::string> data = dataDirectory();
    // No data directory, no log directory: never the root folder's "Logs".
    if (!data)
        return 0;
    const std::string path = *data + kLogsFolder;
    copyIfFits(path, buffer, size);
    return static_cast<int>(path.size() + 1);
}

std::string getFeaturesFilePath(const std::string& directory) {
    std::string path;
    // path is still empty when this fails, and stays so if every fallback fails too. The result is
    // then the bare file name, relative to the current directory.
    if (!getEnvironmentVariable(kFeaturesDirVariable, &path)) {
        if (!directory.empty()) {
            path = directory;
        } else {
            char buffer[kFeaturesPathSize];
            if (getCommonDocumentsDirectory(buffer, sizeof buffer) > 0)
                path = buffer;
        }
    }
    // The empty check keeps back() valid and prevents a slash that would point to the root folder.
    if (!path.empty() && path.back() != '/' && path.back() != '\\')
        path += '/';
    // The file name has 12 characters, so a directory of up to 243, slash included, gets it
    // appended: 243 + 12 + 1 = 256.
    if (path.size() + std::strlen(kFeaturesFile) + 1 <= kFeaturesPathSize)
        path += kFeaturesFile;
    return path;
}

bool featuresFileExists() {
    // Existence here means that the file can be opened for reading; one that is present but
    // unreadable gives false.
    std::FILE* f = std::fopen(getFeaturesFilePath("").c_str(), "rb");
    if (f == nullptr)
        return false;
    std::fclose(f);
    return true;
}

}  // namespace kz
