#pragma once

#include <string>

// Path and library-file helpers of the producer. '/' is the only separator here and '\' an ordinary
// file-name character, so the "backslash" helpers close a directory with '/'. Paths are kept whole.
// Reentrant; none raises.
namespace kz {

// Leaves the path as it is: there is no other separator to turn into the one in use.
void toBackslashes(std::string& path);
// Appends '/' to a non-empty path that does not end with it.
void appendBackslash(std::string& path);
// The directory with its separators normalised and a closing '/'; empty stays empty.
std::string normalizedDirectory(const std::string& directory);
std::string makePath(const std::string& directory, const std::string& fileName);
// The name with ".so" appended unless it ends with ".so" (letter case counts, as for the loader).
std::string libraryFileName(const std::string& libraryName);
std::string libraryPath(const std::string& directory, const std::string& libraryName);

// A directory query (buffer, size) -> length, as win32::systemLibraryDirectory; the result closed with '/',
// or empty when the query fails.
using DirectoryQuery = unsigned (*)(char* buffer, unsigned size);
std::string directoryWithBackslash(DirectoryQuery query);

// Creates one directory; true when it was created or a directory of that name exists. Any other failure
// (a missing parent, a file of that name) gives false and sets the thread's last error.
bool createDirectory(const std::string& path);

}  // namespace kz
