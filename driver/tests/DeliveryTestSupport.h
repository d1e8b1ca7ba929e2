#pragma once

#include "driver/CImageBuffer.h"
#include "driver/CProcHead.h"
#include "driver/tests/RequestTestSupport.h"
#include "foundation/Property.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kz::test {

// The image the test devices capture: an odd size, so that no row or block size divides it.
constexpr int kImageWidth = 13;
constexpr int kImageHeight = 7;
constexpr size_t kImageBytes = size_t(kImageWidth) * kImageHeight;

// What the last stage handed back to a test driver instead of its completion queue.
struct Completion {
    int result;
    CProcHead* request;
    bool countable;
};

// The application's own memory becomes the request's buffer, as configuring the request makes it; 0 or the
// check's code.
inline int assignUserBuffer(CProcHead& request, std::vector<unsigned char>& memory) {
    CImageBuffer& image = request.GetImageBuffer();
    Property(image.GetEntry(CImageBuffer::ibMemoryMode)).writeInt(kzKESTO::acquire::rimmUser, 0);
    Property(image.GetEntry(CImageBuffer::ibData)).writePtr(memory.data(), 0);
    Property(image.GetEntry(CImageBuffer::ibSize)).writeInt(int(memory.size()), 0);
    return request.ValidateAndConfigureUserBuffer();
}

// The published status of the function object at a chain position ("ImageProcessingResults").
inline int publishedStatus(const CProcHead& request, int16_t chainPosition) {
    const int results = entryIn(entryIn(request.GetListHandle(), reInfo), rieImageProcessingResults);
    return Property(entryIn(results, uint16_t(chainPosition))).readInt(0);
}

}  // namespace kz::test
