// An image description from a driver, however wrong, gives a file or ImageError and never a read outside
// the image data.
#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "platform/programs/Lookglass/ImageFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
    FuzzedDataProvider input(bytes, length);
    lookglass::ImageView image;
    image.pixelFormat = input.ConsumeIntegralInRange<int32_t>(-1, 31);
    image.formatName = "fuzz";
    image.width = input.ConsumeIntegralInRange<int32_t>(-2, 64);
    image.height = input.ConsumeIntegralInRange<int32_t>(-2, 64);
    image.bytesPerPixel = input.ConsumeIntegral<int32_t>();
    image.channelCount = input.ConsumeIntegral<int32_t>();
    image.bitDepth = input.ConsumeIntegral<int32_t>();
    for (int c = 0; c < 3; ++c) {
        image.linePitch[c] = input.ConsumeBool() ? input.ConsumeIntegralInRange<int32_t>(-300, 300)
                                                 : input.ConsumeIntegral<int32_t>();
        image.channelOffset[c] = input.ConsumeIntegralInRange<int32_t>(-300, 5000);
    }
    // The data in a heap block of its own, so that a read past it is seen.
    const std::vector<uint8_t> data = input.ConsumeRemainingBytes<uint8_t>();
    image.data = data.empty() ? nullptr : data.data();
    image.size = data.size();
    try {
        lookglass::encodeImage(image);
    } catch (const lookglass::ImageError&) {
    }
    return 0;
}
