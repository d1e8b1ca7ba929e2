#pragma once

#include <cstddef>
#include <cstdint>

namespace kz {

// The static JPEG image that a request of the virtual camera carries as its second buffer part.
struct EmbeddedJpeg {
    const uint8_t* data;
    size_t size;
    int width;  // from the image's own frame header
    int height;
};

// The image, its size read once from its frame header. Thread-safe.
const EmbeddedJpeg& embeddedJpeg();

}  // namespace kz
