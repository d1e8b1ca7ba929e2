#pragma once

#include "imageprocessing/filters/CFltBase.h"

#include <string>
#include <utility>

namespace kz {

// Base of the filters that rearrange the samples of an image into a single-channel one. The stage records
// the format it expects the filter to receive while it prepares a request, so that the filter can answer
// whether it needs a destination of its own before the image arrives.
//
// Thread-bound like every filter (CFltBase).
class CFltPixelProcessingBase : public CFltBase {
public:
    explicit CFltPixelProcessingBase(std::string name) : CFltBase(std::move(name), false) {}

    // -1 until the stage has prepared a request.
    int GetInputFormat() const { return m_inputFormat; }
    void SetInputFormat(int format) { m_inputFormat = format; }

protected:
    int m_inputFormat = -1;
};

}  // namespace kz
