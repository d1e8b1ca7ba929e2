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
    // The loader's text for the last failure of load on this thread.
    static std::string lastError();

private:
    explicit Library(void* handle) : handle_(handle) {}
    void* handle_;
};

// Folder of the running program, without the final '/'.
std::string programFolder();

}  // namespace win32
