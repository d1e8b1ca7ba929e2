/*
 * Loads a shared library and reports its file version. The constructor tries two search places and
 * keeps the module, if any, behind a private struct; symbol, path and version queries go through
 * that and give neutral answers when nothing was loaded. The version is read from the file on
 * first demand and then cached in the object, which is why version() and versionString() aren't
 * const. libraryVersionString runs the whole sequence for a single query.
 */
#include "foundation/Library.h"

#include <climits>
#include <cstring>
#include <iterator>
#include <optional>
#include <tuple>
#include <vector>

#include "foundation/StringHelpers.h"
#include "platform/win32/FileVersion.h"
#include "platform/win32/Library.h"

namespace kz {

void VersionInfo::set(int major_, int minor_, int build_, int revision_) {
    // keep is -2, so -1 remains storable as "unknown".
    if (major_ != keep)
        major = major_;
    if (minor_ != keep)
        minor = minor_;
    if (build_ != keep)
        build = build_;
    if (revision_ != keep)
        revision = revision_;
}

VersionInfo::VersionInfo(const std::string& text, const std::string& separators) {
    parse(text, separators);
}

void VersionInfo::parse(const std::string& text, const std::string& separators) {
    std::vector<std::string> tokens;
    splitString(text, separators, tokens);
    // Token order maps to this order. "3.7" split at "." sets major to 3 and minor to 7 and leaves
    // build and revision as they were.
    int* const parts[] = {&major, &minor, &build, &revision};
    for (size_t i = 0; i < tokens.size() && i < std::size(parts); ++i) {
        int32_t value = 0;
        stringToInt(tokens[i], value, false);
        *parts[i] = value;
    }
}

bool VersionInfo::operator<(const VersionInfo& other) const {
    return std::tie(major, minor, build, revision) < std::tie(other.major, other.minor, other.build, other.revision);
}

// Keeps the platform types out of the public header.
struct CLibrary::Impl {
    std::unique_ptr<win32::Library> module;
    std::string name;
};

namespace {

bool endsWith(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

}  // namespace

CLibrary::CLibrary(const std::string& name, bool appendExtension) : impl_(std::make_unique<Impl>()) {
    impl_->name = name;
    // "codec" becomes "codec.so" and "codec.so" stays, but "codec.SO" becomes "codec.SO.so".
    if (appendExtension && !endsWith(name, extension))
        impl_->name += extension;
    impl_->module = win32::Library::load(impl_->name, win32::LibrarySearch::standard);
    if (!impl_->module)
        impl_->module = win32::Library::load(impl_->name, win32::LibrarySearch::programFolder);
}

// Defined here because unique_ptr needs the complete Impl to delete it.
CLibrary::~CLibrary() = default;

bool CLibrary::isLoaded() const {
    return impl_->module != nullptr;
}

void* CLibrary::resolve(const char* symbol) const {
    return impl_->module ? impl_->module->symbol(symbol) : nullptr;
}

const std::string& CLibrary::name() const {
    return impl_->name;
}

std::string CLibrary::path() const {
    return impl_->module ? impl_->module->path() : std::string();
}

const VersionInfo& CLibrary::version() {
    // major doubles as the cache marker: while it is -1, each call reads the file again.
    if (version_.major != -1 || !impl_->module)
        return version_;
    version_.set(-1, -1, -1, -1);
    const std::optional<win32::FileVersion> v = win32::readFileVersion(impl_->module->path());
    if (!v)
        return version_;
    // All parts are checked before any is stored, so a failure can't leave a half-filled version.
    for (uint32_t part : *v) {
        if (part > static_cast<uint32_t>(INT_MAX))
            return version_;  // not representable: stays unknown
    }
    version_.set(static_cast<int>((*v)[0]), static_cast<int>((*v)[1]), static_cast<int>((*v)[2]),
                 static_cast<int>((*v)[3]));
    return version_;
}

std::string& CLibrary::versionString(std::string& out, const std::string& separator) {
    const VersionInfo& v = version();
    const char* s = separator.c_str();
    // An unknown version with separator "." comes out as "-1.-1.-1.-1"; libraryVersionString tests
    // major first to avoid that.
    assignFormatted(out, "%d%s%d%s%d%s%d", v.major, s, v.minor, s, v.build, s, v.revision);
    return out;
}

std::string libraryVersionString(const std::string& name) {
    // The library is really loaded for this query and unloaded again on return.
    CLibrary library(name, true);
    if (!library.isLoaded() || library.version().major < 0)
        return "unknown";
    std::string text;
    return library.versionString(text, ".");
}

}  // namespace kz
