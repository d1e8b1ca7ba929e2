#pragma once

#include "driver/ImageLayout2D.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class LogMsgWriter;

namespace kz {

// Bits of "ImageType": which files of the image directory are served.
enum TImageType : int {
    itNone = 0,
    itBMP = 1,
    itPGM = 2,
    itPNG = 4,
    itJPG = 8,
    itTIFF = 16,
};

// Values of "AoiMode" in the image-directory mode.
enum TFileAoiMode : int {
    famFull = 0,  // the file's own size minus the offsets
    famUser = 1,  // the size of the AOI
};

// The bytes of one image file. Readers never trust a header value further than size() says.
class ImageFileSource {
public:
    virtual ~ImageFileSource() = default;
    virtual uint64_t size() const = 0;
    // Copies up to length bytes from offset on; returns how many were copied (fewer only at the end of the
    // data or on a read failure, whose errno is kept in lastError()).
    virtual size_t readAt(uint64_t offset, void* data, size_t length) = 0;
    int lastError() const { return m_lastError; }

protected:
    int m_lastError = 0;
};

// A regular file opened for reading; closed by the destructor.
class ImageFile : public ImageFileSource {
public:
    // isOpen() tells whether the file could be opened; errno is kept in lastError() otherwise.
    explicit ImageFile(const std::string& path);
    ~ImageFile() override;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    uint64_t size() const override { return m_size; }
    size_t readAt(uint64_t offset, void* data, size_t length) override;

private:
    int m_fd = -1;
    uint64_t m_size = 0;
};

// File contents held in memory (tests, fuzzing); the bytes are borrowed.
class MemoryImageFile : public ImageFileSource {
public:
    MemoryImageFile(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint64_t size() const override { return m_size; }
    size_t readAt(uint64_t offset, void* data, size_t length) override;

private:
    const uint8_t* m_data;
    size_t m_size;
};

// The part of a file image that a request asks for.
struct FileImageAoi {
    int offsetX = 0;
    int offsetY = 0;
    int width = 0;
    int height = 0;
    int aoiMode = famFull;
};

// Gives a file image's layout the memory for format x width x height (the driver's buffer installation in
// its layout form: delete-when-released as the driver's memory optimisation says, locked). Raises what
// the installation raises.
class FileImageBufferInstaller {
public:
    virtual ~FileImageBufferInstaller() = default;
    virtual void InstallFileBuffer(CImageLayout2D& layout, int format, int width, int height) = 0;
};

// What the readers need from the device: the writer for their messages and the buffer installation.
struct ImageFileReadContext {
    LogMsgWriter& logWriter;
    FileImageBufferInstaller& installer;
};

// Largest image a layout holds: its byte size and every line pitch must fit its 32-bit fields.
bool layoutCanHold(int bytesPerPixel, uint64_t width, uint64_t height);

// Sizes the layout for a file image: in AoiMode User width and height stay, otherwise they become the
// file's size minus the offsets (at least 0). Installs the buffer, drops the Bayer attribute of a
// multi-channel format and, when the file does not cover the whole output, clears the buffer. False when
// width or height is not positive.
bool ConfigureFileImage(FileImageBufferInstaller& installer, CImageLayout2D& layout, int format,
                        int fileWidth, int fileHeight, int offsetX, int offsetY, int& width, int& height,
                        int aoiMode);

// The part of a file image from column x0 and row y0 on that lands in the layout: output pixel (x, y) is
// file pixel (x0 + x, y0 + y) for x below columns and y below rows; the rest of the output stays as
// ConfigureFileImage left it.
struct FileImageCrop {
    int columns = 0;
    int rows = 0;
};
FileImageCrop fileImageCrop(const CImageLayout2D& layout, int fileWidth, int fileHeight, int x0, int y0);

// The request's file in the image-directory mode.
struct ImageDirectoryChoice {
    std::string currentFile;  // empty when the directory has no file of the mask
    bool lastFile = false;
    int64_t fileIndex = -1;
};

// The names of the directory that the ImageType mask selects, sorted byte-wise; duplicates stay.
std::vector<std::string> listImageDirectory(const std::string& directory, int imageTypeMask);

// Picks the file of one prepared request and advances the shared index, wrapping after the last file.
ImageDirectoryChoice scanImageDirectory(const std::string& directory, int imageTypeMask,
                                        uint32_t& directoryFileIndex);

// The image-directory mode of one prepared request: its file and the pixel format that will be delivered.
struct PreparedImageFile {
    ImageDirectoryChoice choice;
    int format = kzKESTO::acquire::ibpfMono8;
};
PreparedImageFile PrepareImageDirectoryRequest(const std::string& directory, int imageTypeMask,
                                               uint32_t& directoryFileIndex);

// Reads the request's file into the layout and records the outcome in the request's user data, which it
// replaces: the path, or the failure text, then "True" or "False" for the last-file flag. False when the
// generator renders its fallback pattern instead.
bool ServeImageFile(const ImageDirectoryChoice& choice, CImageLayout2D& layout, const FileImageAoi& aoi,
                    ImageFileReadContext& context, std::vector<std::string>& userData);

// The value of "ImageDirectory" as the readers use it: a non-empty one ends in a separator.
std::string imageDirectoryWithSeparator(std::string directory);

// Bits per pixel of a file, 0 when unknown.
int GetImageFileBitDepth(const std::string& path);

// The pixel format the readers deliver for a file: Mono8 ... Mono16 from a PGM's maximum value, the
// bit-depth formats of BMP and FreeImage files; Mono8 when the file cannot be read.
int GetImageFileFormat(const std::string& path);

// Reads one image file into the layout. False, with the reason logged, when no reader can read it.
bool ReadImageFromFile(const std::string& path, CImageLayout2D& layout, const FileImageAoi& aoi,
                       ImageFileReadContext& context);

// Width and height from the first start-of-frame marker of JPEG data.
bool getJpegSize(const uint8_t* data, size_t length, int& width, int& height);

// The image file's name ends in the suffix (letter case counts).
bool hasSuffix(const std::string& name, const char* suffix);

}  // namespace kz
