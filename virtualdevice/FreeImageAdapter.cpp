/*
 * Finds the FreeImage shared library, resolves its functions into a table and hands them out
 * through one process-wide adapter. instance() only creates an empty adapter; init() must then
 * load and bind the library before loadBitmap() can return anything but null. The availability
 * flag is raised after the last pointer is bound and lowered before the first is cleared. Messages
 * that FreeImage raises come back through errorHandler(), which reaches the adapter and its log
 * writer through the same static slot.
 */
#include "virtualdevice/FreeImageAdapter.h"

#include "foundation/Exceptions.h"
#include "foundation/Library.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/OsHelpers.h"

#include <mutex>
#include <vector>

namespace kz {

namespace {

std::mutex& instanceLock() {
    static std::mutex lock;
    return lock;
}

std::unique_ptr<FreeImageAdapter>& instanceSlot() {
    static std::unique_ptr<FreeImageAdapter> adapter;
    return adapter;
}

// While set, init() skips both searches and so fails as it does on a system without the library.
std::atomic<bool> g_hidden{false};

// Raises before assigning, so a missing symbol leaves the table entry null.
template <typename Function>
void bind(const CLibrary& library, Function& function, const char* name) {
    void* address = library.resolve(name);
    if (address == nullptr) {
        throw EExportedSymbolNotFound(name, library.name());
    }
    function = reinterpret_cast<Function>(address);
}

}  // namespace

// Defined here because destroying the unique_ptr member needs the complete CLibrary, which the
// header only declares.
FreeImageAdapter::FreeImageAdapter() = default;

FreeImageAdapter::~FreeImageAdapter() {
    unbind();
}

FreeImageAdapter& FreeImageAdapter::instance() {
    std::lock_guard<std::mutex> guard(instanceLock());
    std::unique_ptr<FreeImageAdapter>& slot = instanceSlot();
    if (!slot) {
        // make_unique cannot reach the private constructor.
        slot.reset(new FreeImageAdapter());
    }
    return *slot;
}

// Empties the slot under the lock but destroys the adapter after the lock is dropped. A message
// raised during the teardown finds an empty slot and is ignored.
void FreeImageAdapter::release() {
    std::unique_ptr<FreeImageAdapter> adapter;
    {
        std::lock_guard<std::mutex> guard(instanceLock());
        adapter = std::move(instanceSlot());
    }
}

// The order matters: the flag turns readers away first, then FreeImage forgets the callback while
// its code is still loaded, and the library goes last because the pointers lead into it.
void FreeImageAdapter::unbind() {
    m_available.store(false, std::memory_order_release);
    if (m_functions.SetOutputMessage != nullptr) {
        m_functions.SetOutputMessage(nullptr);
    }
    m_functions = FreeImageFunctions{};
    m_library.reset();
}

void FreeImageAdapter::init(LogMsgWriter* logWriter) {
    m_logWriter = logWriter;
    // A repeated call starts from an unbound adapter, so the table never mixes pointers of two
    // loads.
    unbind();
    if (!g_hidden.load()) {
        std::vector<std::string> directories;
        getInstallDirectories(directories);
        // The first install directory whose copy loads wins; the system's copy is tried only when
        // none does.
        for (const std::string& directory : directories) {
            auto library = std::make_unique<CLibrary>(directory + installedLibrary, true);
            if (library->isLoaded()) {
                m_library = std::move(library);
                break;
            }
        }
        if (!m_library) {
            auto library = std::make_unique<CLibrary>(systemLibrary, false);
            if (library->isLoaded()) {
                m_library = std::move(library);
            }
        }
    }
    if (!m_library) {
        throw ELibraryNotFound(std::string("Dynamic Library ") + libraryName + " not found on the system");
    }
    try {
        const CLibrary& library = *m_library;
        FreeImageFunctions& f = m_functions;
        bind(library, f.SetOutputMessage, "FreeImage_SetOutputMessage");
        bind(library, f.AllocateT, "FreeImage_AllocateT");
        bind(library, f.Unload, "FreeImage_Unload");
        bind(library, f.Load, "FreeImage_Load");
        bind(library, f.Save, "FreeImage_Save");
        bind(library, f.GetFormatFromFIF, "FreeImage_GetFormatFromFIF");
        bind(library, f.GetFIFFromFilename, "FreeImage_GetFIFFromFilename");
        bind(library, f.FIFSupportsReading, "FreeImage_FIFSupportsReading");
        bind(library, f.FIFSupportsWriting, "FreeImage_FIFSupportsWriting");
        bind(library, f.GetFileType, "FreeImage_GetFileType");
        bind(library, f.GetScanLine, "FreeImage_GetScanLine");
        bind(library, f.GetBPP, "FreeImage_GetBPP");
        bind(library, f.GetWidth, "FreeImage_GetWidth");
        bind(library, f.GetHeight, "FreeImage_GetHeight");
        bind(library, f.GetPalette, "FreeImage_GetPalette");
    } catch (const Ekz&) {
        // Drops the pointers bound so far together with the library, so a failed init() leaves no
        // half-filled table.
        unbind();
        throw;
    }
    m_functions.SetOutputMessage(&FreeImageAdapter::errorHandler);
    // This release store pairs with the acquire load in isAvailable(): a thread that sees true
    // also sees the filled table.
    m_available.store(true, std::memory_order_release);
}

FIBITMAP* FreeImageAdapter::loadBitmap(const std::string& path, int flags) const {
    const FreeImageFunctions& f = m_functions;
    if (f.GetFileType == nullptr || f.GetFIFFromFilename == nullptr || f.FIFSupportsReading == nullptr ||
        f.Load == nullptr) {
        return nullptr;
    }
    // The content decides first and the name only when the content is not recognised, so a PNG
    // file named x.bmp is still loaded as PNG.
    int format = f.GetFileType(path.c_str(), 0);
    if (format == formatUnknown) {
        format = f.GetFIFFromFilename(path.c_str());
    }
    if (format == formatUnknown || !f.FIFSupportsReading(format)) {
        return nullptr;
    }
    return f.Load(format, path.c_str(), flags);
}

void FreeImageAdapter::unload(FIBITMAP* bitmap) const {
    if (bitmap != nullptr && m_functions.Unload != nullptr) {
        m_functions.Unload(bitmap);
    }
}

void FreeImageAdapter::errorHandler(int format, const char* message) {
    // Called from inside a FreeImage call, which runs through the live instance.
    const FreeImageAdapter* adapter = instanceSlot().get();
    if (adapter == nullptr || adapter->m_logWriter == nullptr) {
        return;
    }
    const char* formatText = "UNKNOWN";
    if (format != formatUnknown) {
        formatText = adapter->m_functions.GetFormatFromFIF != nullptr
                         ? adapter->m_functions.GetFormatFromFIF(format)
                         : "UNBOUND FUNCTION POINTER 'pFreeImage_GetFormatFromFIF_'";
    }
    adapter->m_logWriter->logError("%s: Format: '%s', Message: '%s'.\n", "kz::FreeImageAdapter::errorHandler",
                                   formatText != nullptr ? formatText : "UNKNOWN",
                                   message != nullptr ? message : "");
}

FreeImageAdapter::ScopedHide::ScopedHide() {
    release();
    g_hidden.store(true);
}

// The instance made while hidden is dropped too; the next one starts empty and needs its own
// init().
FreeImageAdapter::ScopedHide::~ScopedHide() {
    g_hidden.store(false);
    release();
}

}  // namespace kz
