#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

// File versions of our libraries. The build stamps four 32-bit little-endian numbers (major, minor,
// patch, build) into the ELF section ".kz_fileversion"; they are read from the file, without loading or
// running it. A file without that section (or not a 64-bit little-endian ELF file) has no version.
namespace win32 {

using FileVersion = std::array<uint32_t, 4>;

inline constexpr char kFileVersionSection[] = ".kz_fileversion";

// Reads n bytes at offset; false when the file does not hold them.
using ReadAt = std::function<bool(uint64_t offset, void* buffer, size_t n)>;

std::optional<FileVersion> readFileVersion(const ReadAt& read);
std::optional<FileVersion> readFileVersion(std::span<const uint8_t> image);
std::optional<FileVersion> readFileVersion(const std::string& path);

}  // namespace win32
