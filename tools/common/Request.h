#pragma once
// One image request of an open device, with its result, state, information, chunk data and image layout
// bound as properties, and its image-buffer record.
//
// Copies share one data block; the last copy frees it. Not thread-safe: a request belongs to the thread of
// its function interface.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/common/Component.h"
#include "tools/common/Device.h"
#include "tools/common/Enums.h"
#include "tools/common/ImageBufferDesc.h"

namespace kzKESTO::acquire {

struct RequestData {
    RequestData(Device* device, int32_t number);

    std::string name;  // "Entry " and the number; empty for the current request layout
    int32_t number;    // -1 for the current request layout
    ImageBufferDesc imageBuffer;
    Device* device;  // not owned
    // Bound to the request's own list (its handle); the search base is left at "Image".
    DeviceComponentLocator locator;
    Component bufferParts;
    Component firstInfoEntry;
    Component firstProcessingResult;
    std::vector<std::unique_ptr<EnumPropertyI64>> chunkCounters;
    std::vector<std::unique_ptr<EnumPropertyF>> chunkTimers;
    std::vector<std::unique_ptr<EnumPropertyF>> chunkGains;
    // Gain selector name (the parent list's, "Gain" dropped from its front) to its entry in chunkGains.
    std::map<std::string, size_t> gainIndex;
};

class Request {
public:
    // Number -1 and below: the device's current request layout; otherwise "Entry <number>" of its requests.
    Request(Device* device, int32_t number);
    virtual ~Request() = default;

    const RequestData& requestData() const { return *data_; }
    int32_t getNumber() const { return data_->number; }
    // Request objects sharing this one's data, this one included.
    long referenceCount() const { return data_.use_count(); }

    // Below the request's own list.
    EnumPropertyI<TRequestResult> requestResult;
    EnumPropertyI<TRequestState> requestState;
    // Below its "Info" list.
    EnumPropertyI64 frameID;
    EnumPropertyI64 frameNr;
    EnumPropertyI<int> exposeStart_us;
    EnumPropertyI<int> exposeTime_us;
    EnumPropertyI<int> transferDelay_us;
    EnumPropertyF gain_dB;
    EnumPropertyI64 timeStamp_us;
    EnumPropertyI<int> settingUsed;
    EnumPropertyF imageAverage;
    EnumPropertyI<int> videoChannel;
    EnumPropertyI<TCameraOutput> cameraOutputUsed;
    EnumPropertyI<int> lineCounter;
    EnumPropertyF missingData_pc;
    EnumPropertyI<int> ioStatesAtExposureStart;
    EnumPropertyI<int> ioStatesAtExposureEnd;
    // Below "ChunkData" anywhere below "Info"; unbound without one.
    EnumPropertyI64 chunkOffsetX;
    EnumPropertyI64 chunkOffsetY;
    EnumPropertyI64 chunkWidth;
    EnumPropertyI64 chunkHeight;
    EnumPropertyI64 chunkPixelFormat;
    EnumPropertyI64 chunkDynamicRangeMin;
    EnumPropertyI64 chunkDynamicRangeMax;
    EnumPropertyF chunkExposureTime;
    EnumPropertyI64 chunkTimestamp;
    EnumPropertyI64 chunkLineStatusAll;
    EnumPropertyI64 chunkSequencerSetActive;
    EnumPropertyI64 chunkkzCustomIdentifier;
    // Below its "Image" list.
    EnumPropertyI<TRequestImageMemoryMode> memoryMode;
    EnumPropertyI<TImageBufferPixelFormat> pixelFormat;
    PropertyPtr data;
    EnumPropertyI<int> size;
    PropertyPtr footer;
    EnumPropertyI<int> footerSize;
    EnumPropertyI<int> pixelPitch;
    EnumPropertyI<int> channelCount;
    EnumPropertyI<int> channelOffset;
    EnumPropertyI<int> channelBitDepth;
    EnumPropertyI<int> linePitch;
    PropertyS channelDesc;
    EnumPropertyI<int> bytesPerPixel;
    EnumPropertyI<int> offsetX;
    EnumPropertyI<int> offsetY;
    EnumPropertyI<int> width;
    EnumPropertyI<int> widthTotal;
    EnumPropertyI<int> height;
    EnumPropertyI<int> heightTotal;
    EnumPropertyI<TBayerMosaicParity> bayerMosaicParity;

protected:
    void bindProperties();
    // Every counter, timer and gain from `first` along its siblings, lists scanned through.
    void bindChunkProperties(Component first);

private:
    std::shared_ptr<RequestData> data_;
};

}  // namespace kzKESTO::acquire
