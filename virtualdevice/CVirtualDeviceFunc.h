#pragma once

#include "driver/CDeviceFuncObj.h"
#include "driver/ImageLayout2D.h"
#include "foundation/StopWatch.h"
#include "virtualdevice/AcquisitionThreads.h"
#include "virtualdevice/CameraSettings.h"
#include "virtualdevice/ImageFiles.h"
#include "virtualdevice/TestPatternGenerator.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kz {

class CProcHead;

// The device function object of the virtual camera: the head of its chain. Prepare copies the request's
// camera settings and decides the delivered format; Execute hands the request to the generator thread,
// which renders the test pattern (or reads the next file of the image directory) and waits the frame
// delay, and to the completion thread, which fills the request information and runs the next stages.
//
// Threads: Prepare, SetupRequestBuffer and GetOutputColorModel run on application threads, Execute and
// DeviceControl on the driver's worker thread, the rendering on the generator thread and the completion
// on the completion thread; the request's state handling keeps them apart per request. The pattern state
// belongs to the generator thread, the directory index to Prepare (the image-directory mode expects one
// sending thread), the frame counter to the completion thread.
class CVirtualDeviceFunc : public CDeviceFuncObj, private AcquisitionThreads<CProcHead>::Client {
public:
    // What a request was prepared with: its copy of the "Camera" list and its two layouts.
    class CData : public CFuncObjData {
    public:
        CImageLayout2D image{kzKESTO::acquire::ibpfMono8};       // the rendered image
        CImageLayout2D layoutOnly{kzKESTO::acquire::ibpfMono8};  // requests that only ask for the layout
        int32_t bufferPartCount = 1;
        int32_t offsetX = -1;
        int32_t offsetY = -1;
        int32_t width = -1;
        int32_t height = -1;
        int32_t aoiMode = 1;
        double gain_dB = -1.0;
        int32_t testMode = 3;
        bool raw = false;
        int32_t channelBitDepth = 8;
        int32_t paddingX = 0;
        int32_t imageTypeMask = 1;
        int32_t bayerMosaicParity = -1;
        int32_t frameDelay_us = 20000;
        int32_t imageRequestTimeout_ms = 0;
        int32_t testImageBarWidth = 32;
        std::string imageDirectory;
        ImageDirectoryChoice file;  // the current file, its last-file flag and index (-1 outside the mode)
        std::vector<std::string> userData;
        int32_t tapsXGeometry = 0;
        int32_t tapsYGeometry = 0;
    };

    // Builds the "Camera" list in the driver's setting template and starts the two threads.
    explicit CVirtualDeviceFunc(CDriver& driver);
    ~CVirtualDeviceFunc() override;

    int Prepare(CProcHead& request) override;
    int Execute(CProcHead& request) override;
    int SetupRequestBuffer(CProcHead& request) override;
    void Shutdown() override;
    std::unique_ptr<CFuncObjData> CreateData() override { return std::make_unique<CData>(); }
    bool CanAcceptRequest() override { return m_threads.CanAcceptRequest(); }
    // Code 4 aborts the requests queued for the generator and the one in its frame wait.
    int DeviceControl(int code) override;
    int GetOutputColorModel(int settingHandle) override;

    // Grows every line of the layout by the data's PaddingX bytes (planes one after the other).
    static void ApplyPaddingX(CImageLayout2D& layout, const CData& data);
    // The 256 x 64 Mono8 horizontal ramp every request carries as its third buffer part.
    static const uint8_t* ProcessTestImage();

    CameraSettings& Settings() { return m_settings; }
    const TestPatternGenerator& Generator() const { return m_generator; }
    LogMsgWriter& logWriter() const;

private:
    static constexpr int kAbort = 4;

    CData& DataOf(const CProcHead& request);
    void ReadSettings(CProcHead& request, CData& data);
    void DescribeBufferParts(CProcHead& request, const CData& data, const CImageLayout2D& layout);
    void GenerateImage(CProcHead& request, CData& data);
    void InstallMonoOrFormat(CProcHead& request, CData& data, CImageLayout2D*& slot, int format, int width,
                             int height, bool padding);

    // The threads' side.
    void RenderRequest(CProcHead& request) override;
    FramePacing PacingOf(CProcHead& request) override;
    void SetAborted(CProcHead& request) override;
    void InstallAbortedBuffer(CProcHead& request) override;
    void CompleteRequest(CProcHead& request) override;
    void ReleaseRequestBuffer(CProcHead& request) override;
    void HandBackFailed(CProcHead& request) override;
    void SetError(CProcHead& request, const char* where, const std::string& text) override;
    void Log(const std::string& text) override;

    CameraSettings m_settings;
    TestPatternGenerator m_generator;         // generator thread
    uint32_t m_directoryFileIndex = 0;        // Prepare
    int64_t m_frameCounter = 0;               // completion thread
    CStopWatch m_stopWatch;                   // request time stamps count from it; read-only after start
    AcquisitionThreads<CProcHead> m_threads;  // last: its threads use everything above
};

}  // namespace kz
