// Any bytes as the answer to a read or a write: a known status, and a value only with success, made of the
// data bytes the answer carried.

#include <cstdint>
#include <cstdlib>

#include "firmware/core/LiquidLensFrames.h"

namespace l = fw::lens;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint32_t value = 0xDEADBEEF;
    const l::Status read = l::decodeReadAnswer(data, size, &value);
    switch (read) {
        case l::kNoError:
            if (size < 4 || size > 7 || (size < 7 && (value >> (8 * (size - 3))) != 0))
                std::abort();
            break;
        case l::kNoAnswer:
            if (size != 0)
                std::abort();
            [[fallthrough]];
        case l::kCrcError:
        case l::kNakAnswer:
        case l::kInvalidAnswer:
            if (value != 0xDEADBEEF)
                std::abort();
            break;
        default:
            std::abort();
    }
    const l::Status write = l::decodeWriteAnswer(data, size);
    if (write == l::kNoError && size != l::kWriteAnswerBytes)
        std::abort();
    return 0;
}
