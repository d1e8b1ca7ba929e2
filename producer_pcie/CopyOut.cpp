/*
 * Writes info values to a caller's buffer and size pair, and texts to and from fixed-size fields.
 * The copy-out functions share one protocol: a null buffer is a size query that just stores the
 * needed size, while a real buffer is checked against the size passed in before a byte is written.
 * A refusal throws and leaves both buffer and size as they were.
 */
#include "producer_pcie/CopyOut.h"

#include <algorithm>
#include <cstring>

#include "foundation/StringHelpers.h"
#include "producer_pcie/ProducerExceptions.h"

namespace kz {

namespace {

// The scalar rules whose refusal prints the size as a 32-bit number.
void copyOutScalar32(const void* value, size_t needed, size_t refusedBelow, void* pBuffer, size_t* piSize) {
    // Callers pass the same number for needed and refusedBelow, so a buffer that passes the check
    // can hold the whole copy.
    if (pBuffer != nullptr) {
        if (*piSize < refusedBelow) {
            throw ETLBufferTooSmall(formatString("Buffer too small. Got %u while %u where needed",
                                                 static_cast<unsigned>(*piSize),
                                                 static_cast<unsigned>(needed)));
        }
        std::memcpy(pBuffer, value, needed);
    }
    *piSize = needed;
}

void requireSizePointer(const size_t* piSize) {
    if (piSize == nullptr) {
        throw ETLInvalidParameter("Invalid destination buffer size pointer");
    }
}

// Prints full-width sizes, unlike the scalar refusal above, which cuts them to 32 bits.
void refuseSmallBuffer(size_t got, size_t needed) {
    throw ETLBufferTooSmall(formatString("Buffer too small. Got %zu while %zu where needed", got, needed));
}

}  // namespace

void CheckInfoPointers(const INFO_DATATYPE* piType, const size_t* piSize) {
    if (piType == nullptr) {
        throw ETLInvalidParameter("The data type pointer(piType) is invalid");
    }
    if (piSize == nullptr) {
        throw ETLInvalidParameter("The pointer to receive the size(piSize) is invalid");
    }
}

void CheckInfoBuffer(const void* pBuffer) {
    if (pBuffer == nullptr) {
        throw ETLInvalidParameter("Invalid pBuf parameter(NULL)");
    }
}

void CopyOutBool8(bool value, void* pBuffer, size_t* piSize) {
    requireSizePointer(piSize);
    const bool8_t byte = value ? 1 : 0;
    copyOutScalar32(&byte, 1, 1, pBuffer, piSize);
}

void CopyOutInt32(int32_t value, void* pBuffer, size_t* piSize) {
    requireSizePointer(piSize);
    copyOutScalar32(&value, 4, 4, pBuffer, piSize);
}

void CopyOutUInt64(uint64_t value, void* pBuffer, size_t* piSize) {
    requireSizePointer(piSize);
    copyOutScalar32(&value, 8, 8, pBuffer, piSize);
}

// The value goes out as eight bytes whatever the width of the caller's size type.
void CopyOutSizeT(uint64_t value, void* pBuffer, size_t* piSize) {
    requireSizePointer(piSize);
    if (pBuffer != nullptr) {
        if (*piSize < sizeof value) {
            refuseSmallBuffer(*piSize, sizeof value);
        }
        std::memcpy(pBuffer, &value, sizeof value);
    }
    *piSize = sizeof value;
}

void CopyOutString(const std::string& text, void* pBuffer, size_t* piSize) {
    requireSizePointer(piSize);
    // The terminator counts: "abc" needs 4 bytes, and an empty text still needs 1.
    const size_t needed = text.size() + 1;
    if (pBuffer != nullptr) {
        if (*piSize < needed) {
            refuseSmallBuffer(*piSize, needed);
        }
        std::memcpy(pBuffer, text.c_str(), needed);
    }
    *piSize = needed;
}

void CopyOutStringList(const std::vector<std::string>& texts, void* pBuffer, size_t* piSize) {
    requireSizePointer(piSize);
    // An empty list leaves both the buffer and *piSize untouched.
    if (texts.empty()) {
        return;
    }
    // The extra byte is the empty string that ends the list: "ab" and "c" need 1 + 3 + 2 = 6
    // bytes.
    size_t needed = 1;
    for (const std::string& text : texts) {
        needed += text.size() + 1;
    }
    if (pBuffer != nullptr) {
        if (*piSize < needed) {
            refuseSmallBuffer(*piSize, needed);
        }
        // Zeroing the whole buffer supplies the terminators, since the loop copies only characters
        // and steps over one zero after each text.
        std::memset(pBuffer, 0, *piSize);
        char* out = static_cast<char*>(pBuffer);
        for (const std::string& text : texts) {
            std::memcpy(out, text.data(), text.size());
            out += text.size() + 1;
        }
    }
    *piSize = needed;
}

void CopyToField(void* field, size_t size, const std::string& text) {
    // Without this return, size - 1 would wrap around and the copy would overrun the field.
    if (size == 0) {
        return;
    }
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

std::string TextOfField(const void* field, size_t size) {
    const char* begin = static_cast<const char*>(field);
    // A field filled to its last byte has no terminator; strnlen then stops at size.
    return std::string(begin, strnlen(begin, size));
}

}  // namespace kz
