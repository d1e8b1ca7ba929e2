/*
 * Picks the folder for simulated state and maps files in it as shared memory. A block's
 * constructor starts at the root, adds each escaped path component, then opens, sizes and maps the
 * file. The descriptor is closed right after mapping, so the block owns nothing but the mapping;
 * moves hand that over and leave the source empty, so it is unmapped once.
 */
#include "platform/hardware/SimulationRoot.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace kz::sim {

std::filesystem::path simulationRoot() {
    std::filesystem::path root;
    // secure_getenv returns null in a program running with raised privileges, such as a
    // set-user-ID one, which therefore ends up at the /tmp fallback. An empty variable counts as
    // unset.
    if (const char* value = secure_getenv(kSimulationRootVariable); value && *value) {
        root = value;
    } else if (const char* state = secure_getenv("XDG_STATE_HOME"); state && *state) {
        root = std::filesystem::path(state) / "kzsim";
    } else if (const char* home = secure_getenv("HOME"); home && *home) {
        root = std::filesystem::path(home) / ".local/state/kzsim";
    } else {
        root = "/tmp/kzsim";
    }
    std::error_code ignored;
    // A failure here is not reported; it shows when a file under the root cannot be opened.
    std::filesystem::create_directories(root, ignored);
    return root;
}

std::string escapePathComponent(const std::string& name) {
    // These names hold no character that the loop below would escape, so they need their own case:
    // ".." becomes "%2E%2E" and an empty name "%00".
    if (name.empty() || name == "." || name == "..") {
        std::string out;
        for (char c : name) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            out += hex;
        }
        return out.empty() ? std::string("%00") : out;
    }
    std::string out;
    for (char c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        if (plain) {
            out += c;
        } else {
            char hex[4];
            // The cast keeps bytes above 0x7F from being sign-extended into more than two digits;
            // the buffer holds just '%', two digits and the NUL. A '%' in the name becomes "%25",
            // so it cannot be mistaken for an escape.
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            out += hex;
        }
    }
    return out;
}

PersistentBlock::PersistentBlock(const std::string& relativePath, std::size_t size) : size_(size) {
    std::filesystem::path path = simulationRoot();
    std::size_t start = 0;
    // The <= lets a trailing slash or an empty path yield a last empty component, which is stored
    // as "%00".
    while (start <= relativePath.size()) {
        const std::size_t slash = relativePath.find('/', start);
        const std::string part = relativePath.substr(start, slash == std::string::npos ? slash : slash - start);
        path /= escapePathComponent(part);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    // O_EXCL lets just one of several racing processes create the file and see created_ as true;
    // the others get EEXIST and open the existing file.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    created_ = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
    // A new file reads as zeros; an existing one keeps what an earlier process stored.
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "ftruncate " + path.string());
    }
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // Saved first because close may change errno. The mapping stays valid without the descriptor.
    const int error = errno;
    ::close(fd);
    if (map == MAP_FAILED) throw std::system_error(error, std::generic_category(), "mmap " + path.string());
    data_ = static_cast<std::uint8_t*>(map);
}

PersistentBlock::~PersistentBlock() {
    if (data_) ::munmap(data_, size_);
}

PersistentBlock::PersistentBlock(PersistentBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      created_(std::exchange(other.created_, false)) {}

PersistentBlock& PersistentBlock::operator=(PersistentBlock&& other) noexcept {
    // Without this check a self-move would unmap the block and then keep its dangling address.
    if (this != &other) {
        if (data_) ::munmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        created_ = std::exchange(other.created_, false);
    }
    return *this;
}

}  // namespace kz::sim
