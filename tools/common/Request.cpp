/*
 * Ties one request's properties to the device's component tree. The constructor first creates the
 * shared data block, whose locator starts at the list chosen by the request number, and then binds
 * everything in one pass. That pass moves the locator's search base from the request's own list to
 * "Info" and then to "Image", so each group of names is looked up below the base set just before
 * it, and reordering the groups would look them up in the wrong list. Chunk entries that can occur
 * several times are collected by a recursive walk instead of by name lookup.
 */
#include "tools/common/Request.h"

#include "platform/devhub/devhub.h"
#include "tools/common/FeatureBinding.h"

namespace kzKESTO::acquire {

namespace {

constexpr const char* kEntryPrefix = "Entry ";
constexpr const char* kGainPrefix = "Gain";

// Picks both the device list and the entry in it: -1 gives "CurrentRequestLayout" in the info
// list, 3 gives "Entry 3" in the request list.
DeviceComponentLocator requestLocator(Device* device, int32_t number) {
    if (number < 0)
        return DeviceComponentLocator(device, dmltInfo, "CurrentRequestLayout");
    return DeviceComponentLocator(device, dmltRequest, kEntryPrefix + std::to_string(number));
}

}  // namespace

RequestData::RequestData(Device* device, int32_t number)
    : name(number < 0 ? std::string() : kEntryPrefix + std::to_string(number)),
      number(number),
      imageBuffer(1),
      device(device),
      locator(requestLocator(device, number)) {}

// The data block has to exist before the binding, which searches through its locator and stores
// components in it.
Request::Request(Device* device, int32_t number) : data_(std::make_shared<RequestData>(device, number)) {
    bindProperties();
}

void Request::bindProperties() {
    DeviceComponentLocator& locator = data_->locator;
    // Kept because the search base moves below; "Info" and "Image" are both looked up from this
    // handle.
    const HOBJ own = locator.searchBase();
    // Without "BufferParts" the member keeps its default-constructed Component.
    if (const HOBJ parts = locator.findComponent("BufferParts"); isValidHandle(parts))
        data_->bufferParts = Component(parts);
    bindFeatures(locator, {
                              {&requestResult, "Result", nullptr},
                              {&requestState, "State", nullptr},
                          });
    // Moves the base, so the names up to the "Image" group are searched below "Info"; the returned
    // handle also gives the first information entry.
    const HOBJ info = locator.bindSearchBase(own, "Info");
    data_->firstInfoEntry = Component(info).firstChild();
    bindFeatures(locator, {
                              {&frameID, "FrameID", nullptr},
                              {&frameNr, "FrameNr", nullptr},
                              {&exposeStart_us, "ExposeStart_us", nullptr},
                              {&exposeTime_us, "ExposeTime_us", nullptr},
                              {&transferDelay_us, "TransferDelay_us", nullptr},
                              {&gain_dB, "Gain_dB", nullptr},
                              {&timeStamp_us, "TimeStamp_us", nullptr},
                              {&settingUsed, "SettingUsed", nullptr},
                              {&imageAverage, "ImageAverage", nullptr},
                              {&videoChannel, "VideoChannel", nullptr},
                              {&cameraOutputUsed, "CameraOutputUsed", nullptr},
                              {&lineCounter, "LineCounter", nullptr},
                              {&missingData_pc, "MissingData_pc", nullptr},
                              {&ioStatesAtExposureStart, "IOStatesAtExposureStart", nullptr},
                              {&ioStatesAtExposureEnd, "IOStatesAtExposureEnd", nullptr},
                          });
    // The chunk names are bound through a separate locator on "ChunkData", which leaves the shared
    // one at "Info" for the processing results further down.
    if (const HOBJ chunkData = locator.findComponent("ChunkData"); isValidHandle(chunkData)) {
        bindFeatures(ComponentLocator(chunkData),
                     {
                         {&chunkOffsetX, "ChunkOffsetX", nullptr},
                         {&chunkOffsetY, "ChunkOffsetY", nullptr},
                         {&chunkWidth, "ChunkWidth", nullptr},
                         {&chunkHeight, "ChunkHeight", nullptr},
                         {&chunkPixelFormat, "ChunkPixelFormat", nullptr},
                         {&chunkDynamicRangeMin, "ChunkDynamicRangeMin", nullptr},
                         {&chunkDynamicRangeMax, "ChunkDynamicRangeMax", nullptr},
                         {&chunkExposureTime, "ChunkExposureTime", nullptr},
                         {&chunkTimestamp, "ChunkTimestamp", nullptr},
                         {&chunkLineStatusAll, "ChunkLineStatusAll", nullptr},
                         {&chunkSequencerSetActive, "ChunkSequencerSetActive", nullptr},
                         {&chunkkzCustomIdentifier, "ChunkkzCustomIdentifier", nullptr},
                     });
        // The walk appends, so running it again on a filled data block would duplicate the
        // entries; one non-empty vector is enough to skip it.
        if (data_->chunkCounters.empty() && data_->chunkTimers.empty() && data_->chunkGains.empty())
            bindChunkProperties(Component(chunkData).firstChild());
    }
    if (const HOBJ results = locator.findComponent("ImageProcessingResults"); isValidHandle(results))
        data_->firstProcessingResult = Component(results).firstChild();
    // Starts again from the request's own list, since the base is still at "Info" here.
    locator.bindSearchBase(own, "Image");
    bindFeatures(locator, {
                              {&memoryMode, "MemoryMode", nullptr},
                              {&pixelFormat, "PixelFormat", nullptr},
                              {&data, "Data", nullptr},
                              {&size, "Size", nullptr},
                              {&footer, "Footer", nullptr},
                              {&footerSize, "FooterSize", nullptr},
                              {&pixelPitch, "PixelPitch", nullptr},
                              {&channelCount, "ChannelCount", nullptr},
                              {&channelOffset, "ChannelOffset", nullptr},
                              {&channelBitDepth, "ChannelBitDepth", nullptr},
                              {&linePitch, "LinePitch", nullptr},
                              {&channelDesc, "ChannelDesc", nullptr},
                              {&bytesPerPixel, "BytesPerPixel", nullptr},
                              {&offsetX, "OffsetX", nullptr},
                              {&offsetY, "OffsetY", nullptr},
                              {&width, "Width", nullptr},
                              {&widthTotal, "WidthTotal", nullptr},
                              {&height, "Height", nullptr},
                              {&heightTotal, "HeightTotal", nullptr},
                              {&bayerMosaicParity, "BayerMosaicParity", nullptr},
                          });
}

// Walks depth-first and appends in the order met, so an index into one of the vectors follows the
// tree's order. Components of other types are passed over, and an invalid `first` binds nothing.
void Request::bindChunkProperties(Component first) {
    for (Component c = first; c.isValid(); ++c) {
        const int32_t type = c.type();
        if (type == ctPropFloat) {
            const std::string name = c.name();
            if (name == "ChunkTimerValue" || name == "ChunkTimer") {
                data_->chunkTimers.push_back(std::make_unique<EnumPropertyF>(c.hObj()));
            } else if (name == "ChunkGain") {
                // Appended before the index is recorded, because the map entry below is the new
                // size minus one: the first gain gets 0.
                data_->chunkGains.push_back(std::make_unique<EnumPropertyF>(c.hObj()));
                // The selector is taken from the enclosing list, not from the value, which has the
                // same name for every gain. A parent "GainRed" gives "Red", a plain "Gain" gives
                // an empty selector, and a name without that prefix is kept whole.
                std::string selector = c.parent().name();
                if (selector.rfind(kGainPrefix, 0) == 0)
                    selector.erase(0, std::char_traits<char>::length(kGainPrefix));
                // emplace leaves an existing key alone, so with a repeated selector the map keeps
                // pointing at the first gain, while the vector holds both.
                data_->gainIndex.emplace(selector, data_->chunkGains.size() - 1);
            }
        } else if (type == ctPropInt64) {
            const std::string name = c.name();
            if (name == "ChunkCounterValue" || name == "ChunkCounter")
                data_->chunkCounters.push_back(std::make_unique<EnumPropertyI64>(c.hObj()));
        } else if (type == ctList) {
            // Entries of nested lists land in the same vectors, between those of the siblings
            // before and after the list.
            bindChunkProperties(c.firstChild());
        }
    }
}

}  // namespace kzKESTO::acquire
