/*
 * Serves the image files of a directory as camera images. PrepareImageDirectoryRequest() picks the
 * next file and determines its pixel format; ServeImageFile() then loads the chosen file through
 * ReadImageFromFile(), which selects the PGM, BMP or FreeImage reader by suffix and by whether the
 * library is available. The caller keeps the directory index between calls. GetImageFileFormat()
 * has to branch the same way as ReadImageFromFile(), since the prepared format comes from the one
 * and the pixels from the other.
 */
#include "virtualdevice/ImageFiles.h"

#include "foundation/LogMsgWriter.h"
#include "foundation/OsHelpers.h"
#include "foundation/StringHelpers.h"
#include "virtualdevice/BmpReader.h"
#include "virtualdevice/FreeImageAdapter.h"
#include "virtualdevice/FreeImageReader.h"
#include "virtualdevice/PgmReader.h"
#include "virtualdevice/TestPatternGenerator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace kz {

using namespace kzKESTO::acquire;

namespace {

constexpr const char* kReadImageFromFile = "kz::ReadImageFromFile";

// The masks of each ImageType bit, in the order the directory is listed.
struct TypeMasks {
    int bit;
    // The second slot is null for a type with a single mask.
    const char* masks[2];
};
constexpr TypeMasks kTypeMasks[] = {
    {itBMP, {"*.bmp", nullptr}},  {itPGM, {"*.pgm", nullptr}},   {itPNG, {"*.png", nullptr}},
    {itJPG, {"*.jpg", "*.jpeg"}}, {itTIFF, {"*.tif", "*.tiff"}},
};

constexpr uint8_t kJpegMarker = 0xFF;
constexpr uint8_t kJpegSof0 = 0xC0;
constexpr uint8_t kJpegLastSof = 0xC7;
constexpr uint8_t kJpegDht = 0xC4;  // inside the start-of-frame range, but a table
// Offsets count from the marker's 0xFF byte: two marker bytes, a two-byte length and one precision
// byte precede the height.
constexpr size_t kJpegHeightOffset = 5;
constexpr size_t kJpegWidthOffset = 7;
constexpr size_t kJpegMinimumLength = 9;

}  // namespace

ImageFile::ImageFile(const std::string& path) {
    // Non-blocking, so that a FIFO or device named like an image cannot stall the generator.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        m_lastError = errno;
        return;
    }
    struct stat info {};
    // Checked on the open descriptor, so the answer holds for the very file that is read later,
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        m_lastError = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_size = static_cast<uint64_t>(info.st_size);
}

ImageFile::~ImageFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

// Gathers short reads until the length, the end of the file or an error is reached, and returns
// the bytes obtained, so callers must compare the count. A 100-byte file read at offset 90 for 20
// bytes gives 10. pread leaves the file position alone, so no read depends on an earlier one.
size_t ImageFile::readAt(uint64_t offset, void* data, size_t length) {
    size_t done = 0;
    while (m_fd >= 0 && done < length && offset + done < m_size) {
        const ssize_t n = ::pread(m_fd, static_cast<uint8_t*>(data) + done, length - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // Zero bytes before m_size means that the file has shrunk since it was opened; this is
            // recorded as error 0.
            m_lastError = n < 0 ? errno : 0;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

size_t MemoryImageFile::readAt(uint64_t offset, void* data, size_t length) {
    // Tested first, since the unsigned difference below would wrap for an offset past the end.
    if (offset >= m_size) {
        return 0;
    }
    const size_t n = std::min(length, static_cast<size_t>(m_size - offset));
    std::memcpy(data, m_data + offset, n);
    return n;
}

// Keeps width, height and row length within int and the whole image within 32 bits. Bounding the
// factors first keeps the 64-bit products from overflowing. An image of 40000 x 40000 at 3 bytes
// has a pitch of 120000 but needs 4.8 billion bytes, so it is refused.
bool layoutCanHold(int bytesPerPixel, uint64_t width, uint64_t height) {
    if (bytesPerPixel <= 0 || width > static_cast<uint64_t>(INT_MAX) ||
        height > static_cast<uint64_t>(INT_MAX)) {
        return false;
    }
    const uint64_t pitch = width * static_cast<uint64_t>(bytesPerPixel);
    return pitch <= static_cast<uint64_t>(INT_MAX) && pitch * height <= UINT32_MAX;
}

bool ConfigureFileImage(FileImageBufferInstaller& installer, CImageLayout2D& layout, int format,
                        int fileWidth, int fileHeight, int offsetX, int offsetY, int& width, int& height,
                        int aoiMode) {
    // Every mode but famUser takes what the file has from the offset on: a width of 640 with
    // offset 100 gives 540, and an offset past the edge gives 0.
    if (aoiMode != famUser) {
        const auto rest = [](int size, int offset) {
            return static_cast<int>(std::clamp<int64_t>(int64_t{size} - offset, 0, INT_MAX));
        };
        width = rest(fileWidth, offsetX);
        height = rest(fileHeight, offsetY);
    }
    // Runs for an empty area too, with negative sizes raised to 0, so the layout is set up even
    // when false is returned.
    installer.InstallFileBuffer(layout, format, std::max(width, 0), std::max(height, 0));
    // Bayer parity describes a single-channel mosaic and has no meaning for a colour image.
    if (CImageLayout2D::GetChannelCount(format) > 1) {
        layout.RemoveAttribute(CImageLayout2D::attrBayerParity);
    }
    if (width <= 0 || height <= 0) {
        return false;
    }
    // Parts of the area may have no file pixels, so all of it is cleared before the reader fills
    // in its crop. A user area of 800 x 600 over a 640 x 480 file has 160 columns and 120 rows
    // without a source.
    if (fileWidth < width || fileHeight < height || offsetX > 0 || offsetY > 0) {
        if (uint8_t* data = layoutData(layout)) {
            std::memset(data, 0, layout.GetSize());
        }
    }
    return true;
}

// The overlap of the layout with what the file has from x0, y0 on: a file width of 640, x0 of 600
// and a layout of 100 columns give 40. When one direction is empty, both are reset together.
FileImageCrop fileImageCrop(const CImageLayout2D& layout, int fileWidth, int fileHeight, int x0, int y0) {
    FileImageCrop crop;
    crop.columns = static_cast<int>(std::clamp<int64_t>(int64_t{fileWidth} - x0, 0, layout.GetWidth()));
    crop.rows = static_cast<int>(std::clamp<int64_t>(int64_t{fileHeight} - y0, 0, layout.GetHeight()));
    if (crop.columns == 0 || crop.rows == 0) {
        crop = FileImageCrop{};
    }
    return crop;
}

std::vector<std::string> listImageDirectory(const std::string& directory, int imageTypeMask) {
    std::vector<std::string> names;
    for (const TypeMasks& type : kTypeMasks) {
        if ((imageTypeMask & type.bit) == 0) {
            continue;
        }
        for (const char* mask : type.masks) {
            if (mask != nullptr) {
                std::vector<std::string> found = findFiles(directory + mask);
                names.insert(names.end(), found.begin(), found.end());
            }
        }
    }
    // Sorted across all types, so the sequence follows the names and not the order of the masks.
    std::sort(names.begin(), names.end());
    return names;
}

// The directory is listed anew on each call, so the index can lie past the end because the last
// file was served or because files have gone; either way it restarts at 0. With three files, index
// 2 sets lastFile and becomes 3, which wraps on the next call. An empty list leaves the index
// alone.
ImageDirectoryChoice scanImageDirectory(const std::string& directory, int imageTypeMask,
                                        uint32_t& directoryFileIndex) {
    const std::vector<std::string> names = listImageDirectory(directory, imageTypeMask);
    ImageDirectoryChoice choice;
    if (names.empty()) {
        return choice;
    }
    if (directoryFileIndex >= names.size()) {
        directoryFileIndex = 0;
    }
    choice.currentFile = directory + names[directoryFileIndex];
    choice.lastFile = directoryFileIndex + 1 == names.size();
    choice.fileIndex = directoryFileIndex;
    ++directoryFileIndex;
    return choice;
}

PreparedImageFile PrepareImageDirectoryRequest(const std::string& directory, int imageTypeMask,
                                               uint32_t& directoryFileIndex) {
    PreparedImageFile prepared;
    prepared.choice = scanImageDirectory(directory, imageTypeMask, directoryFileIndex);
    if (!prepared.choice.currentFile.empty()) {
        prepared.format = GetImageFileFormat(prepared.choice.currentFile);
    }
    return prepared;
}

bool ServeImageFile(const ImageDirectoryChoice& choice, CImageLayout2D& layout, const FileImageAoi& aoi,
                    ImageFileReadContext& context, std::vector<std::string>& userData) {
    // The list ends with two entries: the path or the failure text, then whether this was the
    // directory's last file.
    userData.clear();
    const bool read = ReadImageFromFile(choice.currentFile, layout, aoi, context);
    if (read) {
        userData.push_back(choice.currentFile);
    } else {
        userData.push_back(
            formatString("Failed to load '%s'. Will return test image instead", choice.currentFile.c_str()));
    }
    userData.push_back(choice.lastFile ? "True" : "False");
    return read;
}

std::string imageDirectoryWithSeparator(std::string directory) {
    // An empty directory stays empty, as a slash would turn it into the root.
    if (!directory.empty() && directory.back() != '\\' && directory.back() != '/') {
        directory += '/';
    }
    return directory;
}

// Case matters: "a.BMP" does not end in ".bmp". The length test keeps the unsigned subtraction
// from wrapping.
bool hasSuffix(const std::string& name, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
}

namespace {

// Bits per pixel of a BMP by its headers, 0 when they cannot be read.
int bmpBitCount(const std::string& path) {
    ImageFile file(path);
    BmpHeaders headers;
    return file.isOpen() && readBmpHeaders(file, headers) ? headers.bitCount : 0;
}

// Bits per pixel of a file through FreeImage (header only), 0 without FreeImage or when it cannot tell.
int freeImageBitDepth(const std::string& path) {
    FreeImageAdapter& adapter = FreeImageAdapter::instance();
    // ImageFile turns away FIFOs, devices and directories without blocking, so it is tried before
    // FreeImage opens the path itself.
    if (!adapter.isAvailable() || !ImageFile(path).isOpen()) {
        return 0;
    }
    FIBITMAP* bitmap = adapter.loadBitmap(path, FreeImageAdapter::loadNoPixels);
    if (bitmap == nullptr) {
        return 0;
    }
    const int bits = static_cast<int>(adapter.functions().GetBPP(bitmap));
    adapter.unload(bitmap);
    return bits;
}

}  // namespace

// Returns 0 for unknown. PGM and BMP headers are parsed without FreeImage, so those depths do not
// depend on the library.
int GetImageFileBitDepth(const std::string& path) {
    if (hasSuffix(path, ".pgm")) {
        ImageFile file(path);
        PgmHeader header;
        if (!file.isOpen() || parsePgmHeader(file, header) != PgmHeaderResult::ok) {
            return 0;
        }
        return 8 * pgmSampleSize(header.maxValue);
    }
    if (hasSuffix(path, ".bmp")) {
        return bmpBitCount(path);
    }
    return freeImageBitDepth(path);
}

// Whatever cannot be read or mapped is reported as ibpfMono8, so the caller gets a definite format
// even for a file that later fails to load.
int GetImageFileFormat(const std::string& path) {
    if (hasSuffix(path, ".pgm")) {
        ImageFile file(path);
        PgmHeader header;
        if (!file.isOpen() || parsePgmHeader(file, header) != PgmHeaderResult::ok) {
            return ibpfMono8;
        }
        return pgmPixelFormat(header.maxValue);
    }
    // The library changes the answer for BMP: a 32-bit file is ibpfRGBx888Packed with it and
    // ibpfMono8 without.
    const bool freeImage = FreeImageAdapter::instance().isAvailable();
    if (hasSuffix(path, ".bmp") && !freeImage) {
        return bmpBitCount(path) == 24 ? ibpfRGB888Packed : ibpfMono8;
    }
    const int bits = hasSuffix(path, ".bmp") ? bmpBitCount(path) : freeImageBitDepth(path);
    const int format = freeImagePixelFormat(bits);
    return format == ibpfAuto ? ibpfMono8 : format;
}

bool ReadImageFromFile(const std::string& path, CImageLayout2D& layout, const FileImageAoi& aoi,
                       ImageFileReadContext& context) {
    ImageFile file(path);
    if (!file.isOpen()) {
        context.logWriter.logError("%s: Could not open image file '%s'.\n", kReadImageFromFile, path.c_str());
        return false;
    }
    // PGM files go to their own reader even when FreeImage is available, BMP files only when it is
    // not.
    const bool freeImage = FreeImageAdapter::instance().isAvailable();
    if (hasSuffix(path, ".pgm")) {
        return readPgmImage(file, path, layout, aoi, context);
    }
    if (hasSuffix(path, ".bmp") && !freeImage) {
        return readBmpImage(file, path, layout, aoi, context);
    }
    if (freeImage) {
        return readFreeImageFile(path, layout, aoi, context);
    }
    context.logWriter.logError("%s: Can't handle file '%s' (unsupported file type).\n", kReadImageFromFile,
                               path.c_str());
    return false;
}

bool getJpegSize(const uint8_t* data, size_t length, int& width, int& height) {
    if (data == nullptr || length < kJpegMinimumLength) {
        return false;
    }
    // Tries each position for a frame marker; the bound keeps i + 8, the low byte of the width,
    // inside the data.
    for (size_t i = 0; i + kJpegWidthOffset + 1 < length; ++i) {
        const uint8_t marker = data[i + 1];
        if (data[i] == kJpegMarker && marker >= kJpegSof0 && marker <= kJpegLastSof && marker != kJpegDht) {
            // Both sizes are stored high byte first: 0x02 0x80 gives 640.
            height = (data[i + kJpegHeightOffset] << 8) | data[i + kJpegHeightOffset + 1];
            width = (data[i + kJpegWidthOffset] << 8) | data[i + kJpegWidthOffset + 1];
            return true;
        }
    }
    return false;
}

}  // namespace kz
