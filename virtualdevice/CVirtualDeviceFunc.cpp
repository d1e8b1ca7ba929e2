/*
 * Takes a request of the virtual camera from its settings to a finished image. Prepare copies the
 * settings into the request's CData, decides the format and sizes a layout; Execute merely queues
 * the request. The thread object then calls back into this class: RenderRequest draws or loads the
 * image, CompleteRequest fills the request information and starts the next stage, and other
 * callbacks deal with aborts and errors. The CData is what these steps share, so a setting changed
 * later does not touch a request already prepared, and rendering relies on a Prepare having filled
 * it.
 */
#include "virtualdevice/CVirtualDeviceFunc.h"

#include "driver/CDriver.h"
#include "driver/CProcHead.h"
#include "driver/CreationFlags.h"
#include "driver/MemMGR.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/Property.h"
#include "virtualdevice/CVirtualBuffer.h"
#include "virtualdevice/EmbeddedJpeg.h"
#include "virtualdevice/FreeImageAdapter.h"
#include "virtualdevice/ProcHeadVirtualDevice.h"
#include "virtualdevice/TestRamps.h"
#include "virtualdevice/VirtualCameraFormats.h"

#include <cmath>
#include <memory>

namespace kz {

using namespace kz::flags;
using namespace kzKESTO::acquire;

namespace {

// Position of the "Camera" list inside a setting; cameraFirstEntry finds the list by it, not by
// name.
constexpr uint16_t kSettingCamera = 1;
constexpr int kAutoPixelFormat = -1;
constexpr int kNoMosaic = -1;
constexpr int kDataType2DImage = 1;
constexpr int kDataTypeJPEG = 1000;
constexpr int64_t kSourceID = 255;
constexpr int64_t kRegionID = 65535;
constexpr int64_t kGroupID = 65535;
constexpr uint64_t kLayoutOnlyFooter = 128;
constexpr int kTestImageWidth = 256;
constexpr int kTestImageHeight = 64;
// One byte per pixel and no padding: 256 * 64 = 16384 bytes.
constexpr size_t kTestImageSize = size_t(kTestImageWidth) * kTestImageHeight;

// The 256 x 64 ramp shared by every virtual camera of the process; made by the first camera's constructor
// while the host opens its first device, read-only afterwards, freed when the library unloads.
std::unique_ptr<uint8_t[]> gTestImage;

// Turns a position into a handle, and an entry that does not exist into FEAT_NO_HANDLE, so callers
// have a single value for "not there".
int entryOrNone(int first, int position) {
    const int entry = Component(first).listEntry(uint16_t(position));
    return Component(entry).isValidHandle() ? entry : FEAT_NO_HANDLE;
}

// The first entry of the "Camera" list of the setting whose first entry is given.
int cameraFirstEntry(int settingFirst) {
    return Component(entryOrNone(settingFirst, kSettingCamera)).firstChild();
}

// The modes whose parity comes from the setting. The leaky-pixel and the hot-and-cold Bayer
// patterns are left out because Prepare gives them the fixed parity 0.
bool isMosaicMode(int testMode) {
    return testMode == tmMovingBayerDataRamp || testMode == tmBayerWhiteBalanceTestImage ||
           testMode == tmImageDirectory || testMode == tmHorizontalBayer12Packed_V1Ramp ||
           testMode == tmHorizontalBayer12Packed_V2Ramp;
}

// Fills the fields that all parts have in common; address, size, dimensions and channel data are
// left to the caller.
BufferPartDescription emptyPart(int dataType, int format) {
    BufferPartDescription d;
    d.dataType = dataType;
    d.pixelFormat = format;
    d.bayerMosaicParity = kNoMosaic;
    d.sourceID = kSourceID;
    d.regionID = kRegionID;
    d.groupID = kGroupID;
    return d;
}

// The request's buffer installation for the renderers and the file readers.
class RequestInstaller : public TestImageBufferInstaller, public FileImageBufferInstaller {
public:
    // Keeps references only, so an installer must not outlive the GenerateImage call that made it.
    RequestInstaller(CDriver& driver, CProcHead& request, const CVirtualDeviceFunc::CData& data)
        : m_driver(driver), m_request(request), m_data(data) {}

    // The layout pointer is passed by reference and may point elsewhere afterwards, which is why
    // GenerateImage hands its slot to the request only after rendering.
    void InstallBuffer(CImageLayout2D*& layout, int format, int width, int height, bool padding) override {
        m_driver.InstallBuffer(m_request, layout, format, width, height,
                               m_driver.ImageBuffersDeleteWhenReleased(), kMemoryTypeHeap, 0, 0);
        // Padding has to follow the install, because ApplyPaddingX adds to the size and line
        // pitches the layout has by then.
        if (padding)
            CVirtualDeviceFunc::ApplyPaddingX(*layout, m_data);
    }
    // Files go straight into the given layout, and no PaddingX is added to them here.
    void InstallFileBuffer(CImageLayout2D& layout, int format, int width, int height) override {
        m_driver.InstallBuffer(&layout, format, width, height, m_driver.ImageBuffersDeleteWhenReleased(),
                               kMemoryTypeHeap, 0, 0, true);
    }

private:
    CDriver& m_driver;
    CProcHead& m_request;
    const CVirtualDeviceFunc::CData& m_data;
};

}  // namespace

const uint8_t* CVirtualDeviceFunc::ProcessTestImage() {
    // Null until the first camera of the process has been constructed.
    return gTestImage.get();
}

CVirtualDeviceFunc::CVirtualDeviceFunc(CDriver& driver)
    : CDeviceFuncObj(driver),
      m_settings(driver, *this, FreeImageAdapter::instance().isAvailable()),
      m_threads(*this) {
    Component(0).readInfo(FEAT_ATTR_ENTRY_COUNT);  // the store answers
    if (!gTestImage) {
        // Rendered into a local buffer first: if rendering throws, gTestImage stays null and the
        // next camera tries again.
        auto image = std::make_unique<uint8_t[]>(kTestImageSize);
        int32_t phase = 0;
        renderHorizontalMonoRamp(image.get(), kTestImageWidth, kTestImageHeight, kTestImageWidth, 8, 1.0, 1,
                                 phase, false);
        gTestImage = std::move(image);
    }
    m_settings.CreateProperties(driver.GetSettingTemplate(), "Camera");
    m_stopWatch.restart();
    // Started last, since the threads call back into this object and need the stop watch running.
    m_threads.Start();
}

CVirtualDeviceFunc::~CVirtualDeviceFunc() {
    // Stops the threads while the members their callbacks use still exist. This can be the second
    // call, after Shutdown.
    m_threads.Shutdown();
}

LogMsgWriter& CVirtualDeviceFunc::logWriter() const {
    return GetDriver().logWriter();
}

void CVirtualDeviceFunc::Shutdown() {
    m_threads.Shutdown();
}

CVirtualDeviceFunc::CData& CVirtualDeviceFunc::DataOf(const CProcHead& request) {
    // The cast relies on CreateData, which makes a CData for each request.
    auto* data = static_cast<CData*>(GetData(request.GetRequestNr()));
    if (data == nullptr)
        throw EInternalError("No device data for this request");
    return *data;
}

// Copies the list by position. Prepare calls it only after a change of the setting; otherwise the
// values of an earlier Prepare stay in force.
void CVirtualDeviceFunc::ReadSettings(CProcHead& request, CData& d) {
    const int f = cameraFirstEntry(request.GetSettingFirstEntry());
    auto at = [f](int position) { return Property(entryOrNone(f, position)); };
    d.bufferPartCount = at(ceBufferPartCount).readInt();
    // The area of interest is a list of its own inside "Camera", so its entries are looked up one
    // level further down.
    const int aoi = Component(at(ceAoi).handle()).firstChild();
    d.offsetX = Property(entryOrNone(aoi, aeX)).readInt();
    d.offsetY = Property(entryOrNone(aoi, aeY)).readInt();
    d.width = Property(entryOrNone(aoi, aeW)).readInt();
    d.height = Property(entryOrNone(aoi, aeH)).readInt();
    d.aoiMode = at(ceAoiMode).readInt();
    d.gain_dB = at(ceGain_dB).readDouble();
    d.bayerMosaicParity = at(ceBayerMosaicParity).readInt();
    d.testMode = at(ceTestMode).readInt();
    d.channelBitDepth = at(ceChannelBitDepth).readInt();
    const int pixelFormat = at(cePixelFormat).readInt();
    // The CData is reused by later requests, so the flag must be cleared before the format is
    // examined.
    d.raw = false;
    if (pixelFormat != kAutoPixelFormat) {
        // An explicit pixel format overrides the test mode and bit depth read above, so this must
        // come after both reads.
        TestModeFromPixelFormat(pixelFormat, d.bayerMosaicParity, d.testMode, d.channelBitDepth);
        d.raw = pixelFormat == ibpfRaw;
    }
    // Test modes that ignore padding hide it; a hidden value counts as none.
    const Property padding = at(cePaddingX);
    // CameraPropChanged in the camera settings sets this flag, for example for test mode 12: a
    // stored PaddingX of 16 then counts as 0.
    d.paddingX = (padding.flags() & kFlagInvisible) != 0 ? 0 : padding.readInt();
    d.imageTypeMask = at(ceImageType).readInt();
    d.frameDelay_us = at(ceFrameDelay_us).readInt();
    d.imageRequestTimeout_ms = at(ceImageRequestTimeout_ms).readInt();
    d.testImageBarWidth = at(ceTestImageBarWidth).readInt();
    d.imageDirectory = imageDirectoryWithSeparator(at(ceImageDirectory).readString());
    d.userData.clear();
    at(ceUserData).readStringVector(d.userData);
    d.tapsXGeometry = at(ceTapsXGeometry).readInt();
    d.tapsYGeometry = at(ceTapsYGeometry).readInt();
}

int CVirtualDeviceFunc::Prepare(CProcHead& request) {
    CData& d = DataOf(request);
    if (request.IsSettingChanged())
        ReadSettings(request, d);

    int format = ibpfMono8;
    if (d.testMode == tmImageDirectory) {
        // Done for each request, even under unchanged settings, because every request needs its
        // own file choice.
        const PreparedImageFile prepared =
            PrepareImageDirectoryRequest(d.imageDirectory, d.imageTypeMask, m_directoryFileIndex);
        d.file = prepared.choice;
        format = prepared.format;
    } else {
        // Clears the choice of an earlier directory request, as CompleteRequest takes the frame ID
        // from it.
        d.file = ImageDirectoryChoice{};
        format = DeliveredPixelFormat(d.testMode, d.channelBitDepth, d.raw);
    }
    PrepareRecord& record = request.GetPrepareRecord();
    record.currentFormat = format;
    record.tapGeometryX = d.tapsXGeometry;
    record.tapGeometryY = d.tapsYGeometry;

    const bool layoutOnly = Property(request.GetRequestControlMode()).readInt() == ircmUpdateBufferLayout;
    // Layout-only requests use a layout of their own and so leave the one for rendered images
    // alone.
    CImageLayout2D& layout = layoutOnly ? d.layoutOnly : d.image;
    request.SetImageLayout(&layout);
    layout.SetAttribute(CImageLayout2D::attrOffsetX, d.offsetX);
    layout.SetAttribute(CImageLayout2D::attrOffsetY, d.offsetY);
    const bool mosaicFormat = format == ibpfMono8 || CImageLayout2D::IsMono2Byte(format);
    if (isMosaicMode(d.testMode) && mosaicFormat) {
        // "Undefined" removes the attribute instead of storing -1, because DescribeBufferParts
        // goes by its presence.
        if (d.bayerMosaicParity == kNoMosaic) {
            layout.RemoveAttribute(CImageLayout2D::attrBayerParity);
        } else {
            layout.SetAttribute(CImageLayout2D::attrBayerParity, d.bayerMosaicParity);
        }
    } else if (d.testMode == tmLeakyPixelTestImageMono8Bayer ||
               d.testMode == tmHotAndColdPixelTestImageBayer) {
        // These patterns have a fixed mosaic, so the parity setting is ignored.
        layout.SetAttribute(CImageLayout2D::attrBayerParity, 0);
    } else {
        // The layout is reused, and a parity left from an earlier request would mark this image as
        // Bayer data.
        layout.RemoveAttribute(CImageLayout2D::attrBayerParity);
    }
    // Raw data is laid out as Mono8, one byte per pixel, while the record above keeps the format
    // decided for the request.
    layout.Allocate(d.raw ? ibpfMono8 : format, d.width, d.height);
    // For other requests RenderRequest describes the parts once the image exists.
    if (layoutOnly)
        DescribeBufferParts(request, d, layout);
    return 0;
}

// Returns before anything is rendered; 0 means queued, and the outcome arrives later through the
// request's result.
int CVirtualDeviceFunc::Execute(CProcHead& request) {
    m_threads.Enqueue(request);
    return 0;
}

int CVirtualDeviceFunc::SetupRequestBuffer(CProcHead& request) {
    CData& d = DataOf(request);
    CImageLayout2D& layout = d.layoutOnly;
    // The buffer is made once and kept for later layout-only requests.
    if (layout.GetBuffer() == nullptr) {
        const int alignment = Property(entryOrNone(Component(GetDriver().GetInfoList()).firstChild(),
                                                   dieCaptureBufferAlignment))
                                  .readInt();
        auto buffer = std::make_unique<CVirtualBuffer>(alignment);
        // The plain pointer is taken before ownership moves to the layout, since Reserve is called
        // through it afterwards.
        CBuffer* raw = buffer.get();
        layout.AttachBuffer(std::move(buffer));
        raw->Reserve(layout.GetSize() + layout.GetFooterSize());
    }
    GetDriver().InstallBuffer(&layout, layout.GetFormat(), layout.GetWidth(), layout.GetHeight(), false,
                              kMemoryTypeHeap, 0, kLayoutOnlyFooter, true);
    ApplyPaddingX(layout, d);
    request.SetImageLayout(&layout);
    // Passes the call down the chain; the last stage answers 0.
    return GetSuccessor() ? GetSuccessor()->SetupRequestBuffer(request) : 0;
}

// Codes other than kAbort are accepted without effect.
int CVirtualDeviceFunc::DeviceControl(int code) {
    if (code == kAbort)
        m_threads.Abort();
    return 0;
}

// Works on a setting, not on a request, and therefore repeats the pixel format override of
// ReadSettings. The two must stay in step, or the announced colour model would differ from the
// delivered one.
int CVirtualDeviceFunc::GetOutputColorModel(int settingHandle) {
    const int f = cameraFirstEntry(Component(settingHandle).firstChild());
    int testMode = Property(entryOrNone(f, ceTestMode)).readInt();
    const int parity = Property(entryOrNone(f, ceBayerMosaicParity)).readInt();
    const int pixelFormat = Property(entryOrNone(f, cePixelFormat)).readInt();
    if (pixelFormat != kAutoPixelFormat) {
        // Needed for the call only; the depth does not enter the colour model.
        int depth = 8;
        TestModeFromPixelFormat(pixelFormat, parity, testMode, depth);
    }
    return OutputColorModel(testMode, parity);
}

// Example: Mono8 with 640 x 480 pixels and PaddingX 16 grows by 16 * 480 = 7680 bytes, from 307200
// to 314880, and the line pitch goes from 640 to 656.
void CVirtualDeviceFunc::ApplyPaddingX(CImageLayout2D& layout, const CData& data) {
    if (data.paddingX == 0)
        return;
    const int channels = layout.GetChannelCount();
    const bool planar = CImageLayout2D::IsPlanarFormat(layout.GetFormat());
    // Planar formats have separate lines for each plane, so three planes need three times the
    // extra bytes; in packed formats the channels share their lines. The 64-bit factors keep the
    // product from overflowing an int.
    const uint64_t extra =
        uint64_t(data.paddingX) * uint64_t(layout.GetHeight()) * uint64_t(planar ? channels : 1);
    layout.SetSize(layout.GetSize() + extra);
    // Without a buffer only the layout's numbers change.
    if (CBuffer* buffer = layout.GetBuffer())
        buffer->Reserve(layout.GetSize() + layout.GetFooterSize());
    int offset = 0;
    for (int c = 0; c < channels; ++c) {
        const int pitch = layout.GetLinePitch(c) + data.paddingX;
        layout.SetLinePitch(pitch, c);
        layout.SetChannelOffset(offset, c);
        offset += pitch * layout.GetHeight();
    }
}

// Publishes up to three parts by address, without copying pixels. The JPEG and the ramp are shared
// by all requests, so a request must neither free nor change them.
void CVirtualDeviceFunc::DescribeBufferParts(CProcHead& request, const CData& d,
                                             const CImageLayout2D& layout) {
    // A negative count is treated like 0, which switches the multi-part description off.
    const unsigned count = d.bufferPartCount < 0 ? 0u : unsigned(d.bufferPartCount);
    request.UpdateBufferPartCount(count);
    if (count == 0)
        return;

    BufferPartDescription image = emptyPart(kDataType2DImage, layout.GetFormat());
    image.address = layoutData(layout);
    image.dataSize = layout.GetSize();
    image.width = layout.GetWidth();
    image.height = layout.GetHeight();
    int value = 0;
    image.offsetX = layout.GetAttribute(CImageLayout2D::attrOffsetX, &value) ? value : 0;
    value = 0;
    image.offsetY = layout.GetAttribute(CImageLayout2D::attrOffsetY, &value) ? value : 0;
    image.paddingX = d.paddingX;
    image.channelCount = layout.GetChannelCount();
    // The depth of channel 0 is reported for every channel.
    const int depth = layout.GetChannelBitDepth(0);
    for (int c = 0; c < layout.GetChannelCount(); ++c) {
        image.pixelPitches.push_back(CImageLayout2D::GetPixelPitch(layout.GetFormat(), c));
        image.channelOffsets.push_back(layout.GetChannelOffset(c));
        image.linePitches.push_back(layout.GetLinePitch(c));
        image.channelDescriptions.push_back(CImageLayout2D::GetChannelDesc(layout.GetFormat(), c));
        image.channelBitDepths.push_back(depth);
    }
    image.bytesPerPixel = layout.GetBytesPerPixel();
    // A missing parity is reported as -1, whereas missing offsets become 0, because 0 is itself a
    // valid parity.
    value = kNoMosaic;
    image.bayerMosaicParity =
        layout.GetAttribute(CImageLayout2D::attrBayerParity, &value) ? value : kNoMosaic;
    request.SetBufferPart(0, image, true);
    request.SetImagePartIndex(0);

    // The further parts need this request type; any other ends with the image part.
    auto* virtualRequest = dynamic_cast<ProcHeadVirtualDevice*>(&request);
    if (virtualRequest == nullptr)
        return;
    if (count >= 2) {
        const EmbeddedJpeg& jpeg = embeddedJpeg();
        BufferPartDescription part = emptyPart(kDataTypeJPEG, 0);
        part.address = const_cast<uint8_t*>(jpeg.data);
        part.dataSize = jpeg.size;
        part.width = jpeg.width;
        part.height = jpeg.height;
        // Compressed data has no channels, so the pitch and offset lists stay empty.
        part.channelCount = 0;
        virtualRequest->SetBufferPart(1, part);
    }
    if (count >= 3) {
        BufferPartDescription part = emptyPart(kDataType2DImage, ibpfMono8);
        part.address = gTestImage.get();
        part.dataSize = kTestImageSize;
        part.width = kTestImageWidth;
        part.height = kTestImageHeight;
        part.channelCount = 1;
        part.pixelPitches = {1};
        part.channelOffsets = {0};
        part.linePitches = {kTestImageWidth};
        part.channelDescriptions = {"Mono8"};
        part.channelBitDepths = {8};
        part.bytesPerPixel = 1;
        virtualRequest->SetBufferPart(2, part);
    }
}

void CVirtualDeviceFunc::GenerateImage(CProcHead& request, CData& d) {
    RequestInstaller installer(GetDriver(), request, d);
    CImageLayout2D* slot = &d.image;
    TestImageSettings settings;
    settings.width = d.width;
    settings.height = d.height;
    settings.gain_dB = d.gain_dB;
    settings.testMode = d.testMode;
    settings.raw = d.raw;
    settings.channelBitDepth = d.channelBitDepth;
    settings.testImageBarWidth = d.testImageBarWidth;
    if (d.testMode == tmImageDirectory) {
        FileImageAoi aoi{d.offsetX, d.offsetY, d.width, d.height, d.aoiMode};
        ImageFileReadContext context{GetDriver().logWriter(), installer};
        // If the file cannot be served, a test pattern takes its place, so the request still
        // delivers an image.
        if (ServeImageFile(d.file, d.image, aoi, context, d.userData)) {
            request.SetImageLayout(slot);
            return;
        }
        // Changes the local settings only; the request's own test mode remains the image
        // directory.
        settings.testMode = TestPatternGenerator::imageDirectoryFallback(d.bayerMosaicParity);
    } else {
        d.file.fileIndex = -1;
    }
    m_generator.GenerateImage(settings, slot, installer);
    request.SetImageLayout(slot);
}

void CVirtualDeviceFunc::RenderRequest(CProcHead& request) {
    RequestTiming& timing = request.GetTiming();
    // One watch serves both times: it is read as the waiting time first and then restarted for the
    // processing, so the order matters.
    timing.queueTime = timing.processing.elapsed();
    timing.processing.restart();
    request.SetResult(rrOK);
    CData& d = DataOf(request);
    GenerateImage(request, d);
    // Comes last, because address, size and pitches are final only after the image is installed.
    DescribeBufferParts(request, d, *request.GetImageLayout());
}

FramePacing CVirtualDeviceFunc::PacingOf(CProcHead& request) {
    const CData& d = DataOf(request);
    return FramePacing{d.frameDelay_us, d.imageRequestTimeout_ms};
}

void CVirtualDeviceFunc::SetAborted(CProcHead& request) {
    request.SetResult(rrRequestAborted);
}

// An aborted request gets a Mono8 buffer of its prepared size, whatever its format was, so that it
// still carries a layout. No pattern is drawn into it.
void CVirtualDeviceFunc::InstallAbortedBuffer(CProcHead& request) {
    CData& d = DataOf(request);
    CImageLayout2D* slot = &d.image;
    GetDriver().InstallBuffer(request, slot, ibpfMono8, d.width, d.height,
                              GetDriver().ImageBuffersDeleteWhenReleased(), kMemoryTypeHeap, 0, 0);
    request.SetImageLayout(slot);
}

void CVirtualDeviceFunc::CompleteRequest(CProcHead& request) {
    const CData& d = DataOf(request);
    RequestInfoCache& info = request.GetRequestInfo();
    info.SetGain(d.gain_dB);
    // Scaled by a million: a reading of 1.5 becomes 1500000.
    info.SetTimeStamp(int64_t(m_stopWatch.elapsed() * 1000000.0));
    info.SetFrameNr(m_frameCounter);
    ++m_frameCounter;
    // The number is taken before the increment and the ID after it, so the first pattern frame has
    // number 0 and ID 1. Directory images carry their file index as ID instead.
    info.SetFrameID(d.file.fileIndex == -1 ? m_frameCounter : d.file.fileIndex);
    if (auto* virtualRequest = dynamic_cast<ProcHeadVirtualDevice*>(&request))
        virtualRequest->SetUserData(d.userData);
    // A simulated timeout is decided after rendering: the frame has been counted, but its buffer
    // is released and the later stages are skipped.
    if (FramePacing{d.frameDelay_us, d.imageRequestTimeout_ms}.timesOut()) {
        ReleaseRequestBuffer(request);
        GetDriver().PushCompletion(rrTimeout, &request, true);
        return;
    }
    if (CFuncObj* next = GetSuccessor())
        next->Execute(request);
}

void CVirtualDeviceFunc::ReleaseRequestBuffer(CProcHead& request) {
    // A request that failed early may have no layout yet.
    if (CImageLayout2D* layout = request.GetImageLayout())
        layout->ReleaseBuffer();
}

// Expects the result to be set beforehand, for instance by SetError, since it is passed on as it
// stands.
void CVirtualDeviceFunc::HandBackFailed(CProcHead& request) {
    ReleaseRequestBuffer(request);
    GetDriver().PushCompletion(request.GetResult(), &request, true);
}

// Only logs and marks the request; handing it back is left to HandBackFailed.
void CVirtualDeviceFunc::SetError(CProcHead& request, const char* where, const std::string& text) {
    logWriter().logError("%s: %s: request %d failed: %s.\n", "kz::CVirtualDeviceFunc", where,
                         request.GetRequestNr(), text.c_str());
    request.SetResult(rrError);
}

void CVirtualDeviceFunc::Log(const std::string& text) {
    // The text goes in as an argument, so percent signs in it are not taken for format codes.
    logWriter().logError("%s", text.c_str());
}

}  // namespace kz
