#pragma once

#include <memory>
#include <string>

namespace kz {

// A file version: each part -1 while unknown.
struct VersionInfo {
    int major = -1;
    int minor = -1;
    int build = -1;
    int revision = -1;

    VersionInfo() = default;
    VersionInfo(int major_, int minor_, int build_, int revision_)
        : major(major_), minor(minor_), build(build_), revision(revision_) {}
    // All parts unknown, then parse.
    VersionInfo(const std::string& text, const std::string& separators);

    static constexpr int keep = -2;
    // Stores each part; a part passed as keep leaves the current one.
    void set(int major_, int minor_, int build_, int revision_);
    // Reads up to four decimal parts from the tokens between any of the separator characters; parts
    // without a token keep their value, further tokens are ignored. Any bytes are accepted.
    void parse(const std::string& text, const std::string& separators);

    bool operator==(const VersionInfo& other) const = default;
    // Major first, then minor, build and revision, as signed numbers: unknown (-1) orders before 0.
    bool operator<(const VersionInfo& other) const;
};

// A dynamic library, loaded by the constructor and unloaded by the destructor. A failed load is not an
// error: isLoaded() tells. Not thread-safe: one user at a time.
class CLibrary {
public:
    // With appendExtension, ".so" is appended unless the name already ends in it (letter case counts, as it
    // does for the loader). Searched by the loader first, then in the program's folder.
    CLibrary(const std::string& name, bool appendExtension);
    CLibrary(const CLibrary&) = delete;
    CLibrary& operator=(const CLibrary&) = delete;
    ~CLibrary();

    bool isLoaded() const;
    // Address of an exported symbol; null when not loaded or not exported.
    void* resolve(const char* symbol) const;
    const std::string& name() const;
    // The file the loader took the library from; empty when not loaded.
    std::string path() const;
    // The file version of the loaded file, read once known; unknown (-1 parts) for a file without one,
    // and tried again on the next call.
    const VersionInfo& version();
    // The four parts of version() in decimal (-1 when unknown), joined by separator; replaces out and
    // returns it. The only formatter of a version.
    std::string& versionString(std::string& out, const std::string& separator);

    static constexpr char extension[] = ".so";

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    VersionInfo version_;
};

// "major.minor.build.revision" of the library (extension appended), or "unknown".
std::string libraryVersionString(const std::string& name);

}  // namespace kz
