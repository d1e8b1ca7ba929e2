#pragma once

#include "imageprocessing/filters/CFltBase.h"

#include <cstdint>
#include <string>
#include <utility>

namespace kz {

// Base of the filters that turn multi-channel or multi-position data into one mono image. The owning stage
// records the format it expects the filter to receive while it prepares a request.
// Thread-bound as every filter (CFltBase).
class CFltPixelProcessingBase : public CFltBase {
public:
    explicit CFltPixelProcessingBase(std::string name) : CFltBase(std::move(name), false) {}

    void SetInputFormat(int32_t format) { m_inputFormat = format; }
    int32_t GetInputFormat() const { return m_inputFormat; }

private:
    int32_t m_inputFormat = -1;  // -1 until the stage sets it
};

}  // namespace kz
