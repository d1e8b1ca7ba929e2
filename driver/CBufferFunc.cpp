#include "driver/CBufferFunc.h"

#include "driver/CDriver.h"
#include "driver/CProcHead.h"
#include "driver/ImageLayout2D.h"
#include "foundation/Component.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/Property.h"
#include "foundation/StringHelpers.h"

#include <algorithm>
#include <cstring>

namespace kz {

namespace {

constexpr const char* kExecute = "kz::CBufferFunc::Execute";
// "ImageProcessingOptimization" in the "ImageProcessingControl" list of "System".
constexpr uint16_t kImageProcessingOptimizationEntry = 0;
constexpr int kMinimizeMemoryUsage = 1;

// Bytes of image data that a layout's buffer really holds behind its aligned data pointer.
uint64_t bytesAvailable(const CBuffer& buffer, const unsigned char* aligned) {
    const uint64_t skipped = uint64_t(aligned - buffer.GetData());
    return buffer.GetCapacity() > skipped ? buffer.GetCapacity() - skipped : 0;
}

// The entry of a list entry's list, -1 when either does not exist.
int entryIn(int listEntry, uint16_t position) {
    if (listEntry == -1 || !Component(listEntry).isValidHandle())
        return -1;
    const int first = Component(listEntry).firstChild();
    if (first == -1)
        return -1;
    const int entry = Component(first).listEntry(position);
    return Component(entry).isValidHandle() ? entry : -1;
}

}  // namespace

CBufferFunc::CBufferFunc(CDriver& driver) : CFuncObj(driver, "Buffer") {}

int CBufferFunc::Execute(CProcHead& request) {
    if (CImageLayout2D* image = request.GetImageLayout()) {
        try {
            CopyOut(request, *image);
        } catch (const Ekz& e) {
            GetDriver().logWriter().logError(
                "%s of %s: ERROR! An exception was raised during filter execution(%s/%d). Image content may "
                "no longer be consistent.\n",
                kExecute, GetName().c_str(), e.getErrorString().c_str(), e.getErrorCode());
            // Nothing was copied: the image stays where it is and is delivered from there.
            request.SetImageLayout(image);
            request.SetImageBufferLayout(image);
        }
    }
    RequestTiming& timing = request.GetTiming();
    timing.captureTime = timing.processing.elapsed();
    request.SetFuncObjResult(GetChainPosition(), kzKESTO::acquire::iprApplied);
    GetDriver().PushCompletion(request.GetResult(), &request, true);
    return 0;
}

void CBufferFunc::CopyOut(CProcHead& request, CImageLayout2D& image) {
    CBuffer* const source = image.GetBuffer();
    const bool ringBlock = source && source->IsRingBlock();
    const bool userBufferWaiting = !ringBlock && request.HasUserSuppliedBuffer() &&
                                   !request.IsUserBufferInstalled() &&
                                   &image != &request.GetUserBufferLayout();
    if (!ringBlock && !userBufferWaiting) {
        request.SetImageLayout(&image);
        request.SetImageBufferLayout(&image);
        return;
    }
    // A buffer without memory (nothing captured, heap exhausted) must not be copied from or into.
    unsigned char* const from = source ? source->GetAlignedPointer() : nullptr;
    if (!from) {
        throw EInternalError(
            formatString("No image memory to copy from for request number %d", request.GetRequestNr()));
    }
    CDriver& driver = GetDriver();
    CImageLayout2D* destination = nullptr;
    if (ringBlock) {
        // The ring block goes back to the pool soon; the per-request form may hand over the user buffer.
        destination = &request.GetCopyOutLayout();
        driver.InstallBuffer(request, destination, image.GetFormat(), image.GetWidth(), image.GetHeight(),
                             DeleteWhenReleased(), 0, 0, 0);
    } else {
        destination = &request.GetUserBufferLayout();
        driver.InstallBuffer(destination, image.GetFormat(), image.GetWidth(), image.GetHeight(),
                             DeleteWhenReleased(), 0, 0, 0, true);
        request.SetUserBufferInstalled(true);
    }
    CBuffer* const target = destination->GetBuffer();
    unsigned char* const to = target ? target->GetAlignedPointer() : nullptr;
    if (!to) {
        throw EInternalError(
            formatString("No memory to copy the image of request number %d into", request.GetRequestNr()));
    }
    // The destination was sized for the image; never read or write past what either buffer holds.
    const uint64_t bytes = std::min({destination->GetSize(), image.GetSize(), bytesAvailable(*source, from),
                                     bytesAvailable(*target, to)});
    std::memcpy(to, from, size_t(bytes));
    destination->Attributes() = image.Attributes();
    image.ReleaseBuffer();
    request.SetImageLayout(destination);
    request.SetImageBufferLayout(destination);
}

bool CBufferFunc::DeleteWhenReleased() const {
    const int control = entryIn(GetDriver().GetSystemList(), static_cast<uint16_t>(seImageProcessingControl));
    const int optimization = entryIn(control, kImageProcessingOptimizationEntry);
    // Without the public "System" list the property's default holds.
    const int value = optimization == -1 ? kMinimizeMemoryUsage : Property(optimization).readInt(0);
    return value == kMinimizeMemoryUsage;
}

}  // namespace kz
