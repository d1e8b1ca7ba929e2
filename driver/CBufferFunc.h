#pragma once

#include "driver/CFuncObj.h"

namespace kz {

class CImageLayout2D;

// The last stage of every chain: puts the processed image where the application expects it and hands
// the request back to the driver. It keeps no per-request data.
//
// Threads: Execute runs on the thread that completes the request (device or decoupler thread), which
// owns the request and its layouts at that time.
class CBufferFunc : public CFuncObj {
public:
    explicit CBufferFunc(CDriver& driver);

    // Copies the image out of a ring-pool block or into a waiting user buffer, records the stage's status
    // and queues the completion with the result the device recorded. A copy problem is logged; the
    // request is completed all the same.
    int Execute(CProcHead& request) override;
    std::unique_ptr<CFuncObjData> CreateData() override { return nullptr; }

private:
    // Makes the destination of the copy-out (or the image itself) the request's result image.
    void CopyOut(CProcHead& request, CImageLayout2D& image);
    // "ImageProcessingOptimization" asks for buffers that are given back once released.
    bool DeleteWhenReleased() const;
};

}  // namespace kz
