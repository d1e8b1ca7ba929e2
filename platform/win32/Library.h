#pragma once

#include <memory>
#include <string>

namespace win32 {

enum class LibrarySearch {
    standard,      // the dynamic loader's search (LD_LIBRARY_PATH, run path, system folders)
    programFolder  // the folder of the running program, which Windows' default folders begin with
};

// A loaded shared library, unloaded when the object goes. Its symbols stay local to it, so that private
// copies of one library keep their globals apart. Not thread-safe: one owner.
class Library {
public:
    // Null when it cannot be loaded. A name with a '/' is a path and is loaded as such.
    static std::unique_ptr<Library> load(const std::string& name, LibrarySearch search);

    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library();

    void* symbol(const char* name) const;
    // The file the loader took the library from.
    std::string path() const;
    // The text of the calling thread's last error (LastError.h): after a failed load, the loader's own.
    static std::string lastError();

private:
    explicit Library(void* handle) : handle_(handle) {}
    void* handle_;
};

// The loader's standard folders, searched where Windows searches its system and Windows folders: the
// build's multiarch library folder, and /usr/lib. Each stores the zero-terminated folder (no closing '/')
// and returns its length; when it does not fit (or buffer is null) the buffer is left alone and the size
// it needs, terminator included, is returned.
unsigned systemLibraryDirectory(char* buffer, unsigned size);
unsigned commonLibraryDirectory(char* buffer, unsigned size);

// Folder of the running program, without the final '/'.
std::string programFolder();

}  // namespace win32
