#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class LogMsgWriter;

// A bitmap of the FreeImage library; only ever handled through its pointer.
struct FIBITMAP;

namespace kz {

class CLibrary;

// One palette entry of a FreeImage bitmap, as the library lays it out.
struct FreeImagePaletteEntry {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t reserved;
};
static_assert(sizeof(FreeImagePaletteEntry) == 4);

// The functions of the FreeImage library that the virtual camera uses, in the order they are bound; each
// null while not bound. Formats and types are the library's enumeration values.
struct FreeImageFunctions {
    using OutputMessage = void (*)(int format, const char* message);

    void (*SetOutputMessage)(OutputMessage handler) = nullptr;
    FIBITMAP* (*AllocateT)(int type, int width, int height, int bpp, unsigned redMask, unsigned greenMask,
                           unsigned blueMask) = nullptr;
    void (*Unload)(FIBITMAP* bitmap) = nullptr;
    FIBITMAP* (*Load)(int format, const char* path, int flags) = nullptr;
    int (*Save)(int format, FIBITMAP* bitmap, const char* path, int flags) = nullptr;
    const char* (*GetFormatFromFIF)(int format) = nullptr;
    int (*GetFIFFromFilename)(const char* path) = nullptr;
    int (*FIFSupportsReading)(int format) = nullptr;
    int (*FIFSupportsWriting)(int format) = nullptr;
    int (*GetFileType)(const char* path, int size) = nullptr;
    uint8_t* (*GetScanLine)(FIBITMAP* bitmap, int line) = nullptr;
    unsigned (*GetBPP)(FIBITMAP* bitmap) = nullptr;
    unsigned (*GetWidth)(FIBITMAP* bitmap) = nullptr;
    unsigned (*GetHeight)(FIBITMAP* bitmap) = nullptr;
    FreeImagePaletteEntry* (*GetPalette)(FIBITMAP* bitmap) = nullptr;
};

// The FreeImage library, loaded at run time and bound by name; one process-wide instance. Without the
// library the virtual camera reads only its own formats, BMP and PGM.
//
// Loaded and released only while no device exists (the device enumerator's construction and destruction);
// between those, any thread may read images through it.
class FreeImageAdapter {
public:
    static constexpr int formatUnknown = -1;
    static constexpr int formatBmp = 0;
    static constexpr int formatJpeg = 2;
    static constexpr int formatPng = 13;
    static constexpr int formatTiff = 18;
    static constexpr int typeBitmap = 1;         // 1 to 32 bits per pixel
    static constexpr int typeRgb16 = 9;          // 48-bit RGB
    static constexpr int loadNoPixels = 0x8000;  // header only

    // Where an install directory keeps the library (the extension is appended); the system's own copy.
    static constexpr const char* installedLibrary =
        "Toolkits/FreeImage3160/bin/Release/FreeImage/x64/FreeImage";
    static constexpr const char* systemLibrary = "libfreeimage.so.3";
    static constexpr const char* libraryName = "FreeImage";

    // The process-wide adapter, created empty on first use.
    static FreeImageAdapter& instance();
    // Deletes the instance, which unloads the library.
    static void release();

    virtual ~FreeImageAdapter();
    FreeImageAdapter(const FreeImageAdapter&) = delete;
    FreeImageAdapter& operator=(const FreeImageAdapter&) = delete;

    // Loads the library from the install directories, else from the system, and binds every function. Raises
    // ELibraryNotFound without a library and EExportedSymbolNotFound for a missing function; the adapter then
    // stays unavailable. FreeImage's messages go to the writer (none when null).
    void init(LogMsgWriter* logWriter);
    bool isAvailable() const { return m_available.load(std::memory_order_acquire); }
    const FreeImageFunctions& functions() const { return m_functions; }

    // A bitmap of the file, or null when FreeImage cannot read it. The caller unloads it.
    FIBITMAP* loadBitmap(const std::string& path, int flags = 0) const;
    void unload(FIBITMAP* bitmap) const;

    // FreeImage's message callback.
    static void errorHandler(int format, const char* message);

    // Test seam: while one lives, the library counts as missing everywhere (the instance is released when it
    // is made and when it ends).
    class ScopedHide {
    public:
        ScopedHide();
        ~ScopedHide();
        ScopedHide(const ScopedHide&) = delete;
        ScopedHide& operator=(const ScopedHide&) = delete;
    };

private:
    FreeImageAdapter();
    void unbind();

    LogMsgWriter* m_logWriter = nullptr;
    std::unique_ptr<CLibrary> m_library;
    std::atomic<bool> m_available{false};
    FreeImageFunctions m_functions;
};

}  // namespace kz
