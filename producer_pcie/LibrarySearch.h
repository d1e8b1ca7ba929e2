#pragma once

#include <string>

// Where the producer finds library files. Reentrant; none raises.
namespace kz {

// The file the loader took a module from, given its handle from the loader (dlopen); null is the
// running program. Empty when the loader does not know the handle's file.
std::string moduleFileName(void* module);

// Whether the library file is found in the standard search folders, in this order: the running program's
// folder, win32::systemLibraryDirectory, win32::commonLibraryDirectory, then each entry of
// "LD_LIBRARY_PATH" (split at ':'). A folder counts when the file in it opens for reading and is no
// directory. With appendExtension, ".so" is appended as libraryFileName does. A null name gives false.
bool libraryExistsInSearchPath(const char* libraryName, bool appendExtension);
// The file that libraryExistsInSearchPath finds first; empty when none.
std::string libraryPathInSearchPath(const char* libraryName, bool appendExtension);

}  // namespace kz
