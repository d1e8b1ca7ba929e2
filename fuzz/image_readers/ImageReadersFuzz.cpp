// Feeds every input to the PGM or the BMP reader as a whole file, with a request's AOI taken from its
// first bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "driver/PoolBuffer.h"
#include "foundation/LogMsgWriter.h"
#include "virtualdevice/BmpReader.h"
#include "virtualdevice/PgmReader.h"

namespace {

constexpr std::size_t kPrefix = 5;  // reader and mode, offset X, offset Y, width, height
constexpr int kAoiLimit = 64;

class HeapInstaller : public kz::FileImageBufferInstaller {
public:
    void InstallFileBuffer(kz::CImageLayout2D& layout, int format, int width, int height) override {
        if (layout.GetBuffer() == nullptr) {
            layout.AttachBuffer(std::make_unique<kz::CPoolBuffer>(64));
        }
        layout.Allocate(format, width, height);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static LogMsgWriter log("kzImageReadersFuzz", "kzDebugFlags.kzd");
    if (size < kPrefix) {
        return 0;
    }
    kz::FileImageAoi aoi;
    aoi.aoiMode = (data[0] & 2) != 0 ? kz::famUser : kz::famFull;
    aoi.offsetX = data[1] % kAoiLimit - 2;
    aoi.offsetY = data[2] % kAoiLimit - 2;
    aoi.width = data[3] % kAoiLimit;
    aoi.height = data[4] % kAoiLimit;
    kz::MemoryImageFile file(data + kPrefix, size - kPrefix);
    HeapInstaller installer;
    kz::ImageFileReadContext context{log, installer};
    kz::CImageLayout2D layout(kzKESTO::acquire::ibpfMono8);
    if ((data[0] & 1) != 0) {
        kz::readBmpImage(file, "fuzz.bmp", layout, aoi, context);
    } else {
        kz::readPgmImage(file, "fuzz.pgm", layout, aoi, context);
    }
    return 0;
}
