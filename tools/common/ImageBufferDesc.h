#pragma once
#include <memory>

#include "platform/devhub/devhub.h"

namespace kzKESTO::acquire {

// A reference to an image-buffer record of the device manager; the last reference frees the record. Copies
// share it. Not thread-safe: copies belong to one thread.
class ImageBufferDesc {
public:
    // Allocates a record with channelCount channels.
    explicit ImageBufferDesc(int32_t channelCount);

    TDevhubImageBuffer* getBuffer() const { return block_->buffer; }
    // References to the record, this one included.
    long referenceCount() const { return block_.use_count(); }

private:
    struct Block {
        Block() = default;
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;
        ~Block();
        // Records obtained other than by allocation are released, not freed; this layer only allocates.
        bool released = false;
        TDevhubImageBuffer* buffer = nullptr;
    };
    std::shared_ptr<Block> block_;
};

}  // namespace kzKESTO::acquire
