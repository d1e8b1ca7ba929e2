/*
 * Ties the lifetime of a device manager image buffer to a shared block, whose destructor gives the
 * buffer back.
 */
#include "tools/common/ImageBufferDesc.h"

#include "tools/common/Component.h"
#include "tools/common/Exceptions.h"

namespace kzKESTO::acquire {

ImageBufferDesc::ImageBufferDesc(int32_t channelCount) : block_(std::make_shared<Block>()) {
    if (const int32_t rc = devhubAllocImageBuffer(&block_->buffer, channelCount))
        throwForErrorCode("kzKESTO::acquire::ImageBufferDesc::ImageBufferDesc", __LINE__, rc, INVALID_ID);
}

ImageBufferDesc::Block::~Block() {
    // The buffer is still null when allocation failed and the constructor threw.
    if (!buffer)
        return;
    if (released)
        devhubReleaseImageBuffer(&buffer);
    else
        devhubFreeImageBuffer(&buffer);
}

}  // namespace kzKESTO::acquire
