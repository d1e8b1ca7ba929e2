#pragma once

// A driver with its whole chain as a device builds it, a device that captures a pattern, and two probe stages
// of the common stage pattern, for the tests that run requests through the chain.
#include "driver/CDeviceFuncObj.h"
#include "driver/CProcHead.h"
#include "driver/MemBlockBuffer.h"
#include "driver/PixelFormat.h"
#include "driver/RingPool.h"
#include "driver/tests/DeliveryTestSupport.h"
#include "driver/tests/MemPoolTestAccess.h"
#include "driver/tests/RequestTestSupport.h"
#include "imageprocessing/filters/CFltBase.h"
#include "imageprocessing/stages/CImageProcFunc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kz::test {

using kzKESTO::acquire::ibpfMono16;
using kzKESTO::acquire::ibpfMono8;
using kzKESTO::acquire::rrFrameIncomplete;

inline constexpr int kBayerParity = 2;
constexpr int kDeviceResult = rrFrameIncomplete;
// Positions of the two probe stages' lists in "ImageProcessing", behind those of the real stages.
constexpr uint16_t kProbeAPosition = 27;
constexpr uint16_t kProbeBPosition = 28;
constexpr int kProbeAId = 19;
constexpr int kProbeBId = 20;
constexpr uint16_t kProbeEnable = 0;

inline uint8_t pattern(size_t i) {
    return uint8_t(i * 7 + 3);
}
inline uint8_t invert(uint8_t v) {
    return uint8_t(~v);
}
inline uint8_t increment(uint8_t v) {
    return uint8_t(v + 1);
}
// Both probes in chain order: first ProbeA's, then ProbeB's operation.
inline uint8_t bothProbes(size_t i) {
    return increment(invert(pattern(i)));
}

// Where the device puts the image it captures.
enum class Memory { Heap, Ring, PerRequest };

// A device that captures a pattern into memory of the kind the test asks for, records the request's result
// and hands the request to its successor.
class PatternDevice : public CDeviceFuncObj {
public:
    struct Data : CFuncObjData {
        CImageLayout2D layout{ibpfMono8};
    };

    PatternDevice(CDriver& driver, std::vector<std::string>& trace, CRingPool& ring)
        : CDeviceFuncObj(driver), trace_(trace), ring_(ring) {}

    int Prepare(CProcHead& request) override {
        request.GetPrepareRecord().currentFormat = format;
        return prepareResult;
    }
    int SetupRequestBuffer(CProcHead& request) override {
        CImageLayout2D* slot = &LayoutOf(request);
        switch (memory) {
            case Memory::Ring:
                if (!slot->GetBuffer())
                    slot->AttachBuffer(std::make_unique<CMemBlockBuffer>(ring_, 0, 0, true));
                [[fallthrough]];
            case Memory::Heap:
                GetDriver().InstallBuffer(slot, format, kImageWidth, kImageHeight, false, 0, 0, 0, true);
                break;
            case Memory::PerRequest:
                GetDriver().InstallBuffer(request, slot, format, kImageWidth, kImageHeight, false, 0, 0, 0);
                break;
        }
        request.SetImageLayout(slot);
        return CFuncObj::SetupRequestBuffer(request);
    }
    int Execute(CProcHead& request) override {
        trace_.push_back("Device");
        CImageLayout2D* image = request.GetImageLayout();
        unsigned char* data = image->GetBuffer()->GetAlignedPointer();
        for (size_t i = 0; i < image->GetSize(); ++i)
            data[i] = pattern(i);
        image->SetAttribute(CImageLayout2D::attrBayerParity, kBayerParity);
        if (capture)
            capture(*image);
        request.SetResult(kDeviceResult);
        return GetSuccessor()->Execute(request);
    }
    std::unique_ptr<CFuncObjData> CreateData() override { return std::make_unique<Data>(); }
    int GetOutputColorModel(int) override { return colorModel; }
    int ReadDefectivePixels(std::vector<int32_t>& xs, std::vector<int32_t>& ys) override {
        if (!defectListStored)
            return CDeviceFuncObj::ReadDefectivePixels(xs, ys);
        xs = defectXs;
        ys = defectYs;
        return 0;
    }
    bool GetDefectivePixelFlag() override { return handlesDefectivePixels; }

    CImageLayout2D& LayoutOf(CProcHead& request) {
        return static_cast<Data*>(GetData(request.GetRequestNr()))->layout;
    }

    Memory memory = Memory::Heap;
    int format = ibpfMono8;
    int prepareResult = 0;
    int colorModel = 1;  // 1 mono, 2 Bayer mosaic, 3 Bayer for packed interpolation
    // The device's own defective-pixel list, when it keeps one.
    bool defectListStored = false;
    bool handlesDefectivePixels = false;
    std::vector<int32_t> defectXs, defectYs;
    // Runs after the pattern: a test's own image in the captured layout.
    std::function<void(CImageLayout2D&)> capture;

private:
    std::vector<std::string>& trace_;
    CRingPool& ring_;
};

// A filter that applies a byte operation in place or into a destination of its own.
class ProbeFilter : public CFltBase {
public:
    ProbeFilter(const std::string& name, std::vector<std::string>& trace, uint8_t (*operation)(uint8_t))
        : CFltBase(name, false), trace_(trace), operation_(operation) {
        AddSupportedInputFormat(ibpfMono8);
        AddSupportedInputFormat(ibpfMono16);
    }
    CImageLayout2D* DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* image) override {
        trace_.push_back(GetName());
        CImageLayout2D* out = image;
        if (ownOutput) {
            driver.InstallBuffer(request, OutputImageLink(), image->GetFormat(), image->GetWidth(),
                                 image->GetHeight(), false, 0, 0, 0);
            out = OutputImageLink();
        }
        const unsigned char* from = image->GetBuffer()->GetAlignedPointer();
        unsigned char* to = out->GetBuffer()->GetAlignedPointer();
        for (size_t i = 0; i < image->GetSize(); ++i)
            to[i] = operation_(from[i]);
        if (out != image) {
            out->Attributes() = image->Attributes();
            image->ReleaseBuffer();
        }
        return out;
    }
    bool RequiresOutputBuffer() const override { return ownOutput; }
    CImageLayout2D* Output() { return OutputImageLink(); }

    bool ownOutput = false;

private:
    std::vector<std::string>& trace_;
    uint8_t (*operation_)(uint8_t);
};

// A stage of the common pattern with a switch of its own in every setting.
class ProbeStage : public CImageProcFunc {
public:
    class CData : public CFilterData {};

    ProbeStage(CDriver& driver, const char* name, uint16_t position, std::vector<std::string>& trace,
               uint8_t (*operation)(uint8_t))
        : CImageProcFunc(driver, name), trace_(trace), operation_(operation) {
        m_switch = {sslImageProcessing, position, kProbeEnable};
        PublishStageList(sslImageProcessing,
                         {.position = position,
                          .name = name,
                          .kind = StageEntry::List,
                          .flags = 3,
                          .entries = {{.position = kProbeEnable,
                                       .name = "Enable",
                                       .values = {0},
                                       .dictionary = {{"Off", 0}, {"On", 1}}}}},
                         -1);
    }
    int Execute(CProcHead& request) override { return RunCommonExecute(request); }
    std::unique_ptr<CFuncObjData> CreateData() override {
        auto data = std::make_unique<CData>();
        AdoptFilter(*data, std::make_unique<ProbeFilter>(GetName(), trace_, operation_));
        return data;
    }
    // A probe that widens the image announces it in the layout pass.
    bool OutputLayoutOf(CProcHead& request, CFltBase&, int& format, int& width, int& height) override {
        if (widenBy == 0)
            return false;
        format = request.GetPrepareRecord().currentFormat;
        width = request.GetImageLayout()->GetWidth() + widenBy;
        height = request.GetImageLayout()->GetHeight();
        return true;
    }

    int widenBy = 0;
    ProbeFilter& ProbeFilterOf(const CProcHead& request) {
        return static_cast<ProbeFilter&>(*static_cast<CData*>(GetData(request.GetRequestNr()))->filter);
    }

private:
    std::vector<std::string>& trace_;
    uint8_t (*operation_)(uint8_t);
};

// A driver started as a device starts it: the chain with the two probe stages as the device's own, the
// request template, the public lists, the setting "Base" chosen by the request control "Base", and the
// requests. It keeps every completion instead of queueing it.
class PipelineDriver : public CDriver {
public:
    // Further device-specific stages a test adds behind the probes, made while the chain is built.
    using ExtraStages = std::function<void(CDriver&, std::vector<FuncObjInsertion>&)>;

    PipelineDriver(DeviceBase& device, std::vector<std::string>& trace, CRingPool& ring,
                   ExtraStages extra = {})
        : CDriver(device), trace_(trace), extra_(std::move(extra)) {
        auto head = std::make_unique<PatternDevice>(*this, trace, ring);
        patternDevice = head.get();
        CreateImageProcessingChain(std::move(head), 0);
        CreateRecommendedLists();
        CreateDefRequest(GetSettingTemplate(), GetRequestTemplate());
        CreateSettingLists(4, -1);
        CreateBaseSetting();
        baseControl = Component(GetImageRequestCtrlList()).firstChild();
        ChooseSetting(GetBaseSetting());
        UpdateRequestArray();
    }
    int CreateDeviceSpecificFuncObjects(std::vector<FuncObjInsertion>& records) override {
        records.push_back({std::make_unique<ProbeStage>(*this, "ProbeA", kProbeAPosition, trace_, invert),
                           foiFlatField, kProbeAId});
        records.push_back({std::make_unique<ProbeStage>(*this, "ProbeB", kProbeBPosition, trace_, increment),
                           foiRotation, kProbeBId});
        if (extra_)
            extra_(*this, records);
        return int(records.size());
    }
    int PushCompletion(int result, CProcHead* request, bool countable) override {
        trace_.push_back("Completion");
        completions.push_back({result, request, countable});
        return 0;
    }
    void ChooseSetting(int setting) { Property(entryIn(baseControl, rceSetting)).writeInt(setting, 0); }
    ProbeStage& Probe(int id) { return static_cast<ProbeStage&>(*GetFuncObject(id)); }

    PatternDevice* patternDevice = nullptr;
    int baseControl = -1;
    std::vector<Completion> completions;

private:
    std::vector<std::string>& trace_;
    ExtraStages extra_;
};

// The child of that name in the list an entry stands for.
inline int childOf(int listEntry, const char* name) {
    return Component(Component(listEntry).firstChild()).findChild(name);
}

class PipelineFixture : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        enableDeviceLog(dataDir_);
        MemPoolTestAccess::giveMemory(ring_, ringMemory_.data(), ringMemory_.size());
        device_ = std::make_unique<TestDevice>(hostList_, "VD000001");
        driver_ = std::make_unique<PipelineDriver>(*device_, trace_, ring_, ExtraStages());
        request_ = driver_->GetRequest(0);
    }
    void TearDown() override {
        driver_.reset();
        device_.reset();
        StoreFixture::TearDown();
    }

    // Stages of the test's own among the device's; none by default.
    virtual PipelineDriver::ExtraStages ExtraStages() { return {}; }
    // The switch of a probe stage in a setting.
    static int ProbeSwitch(int setting, const char* probe) {
        return childOf(childOf(childOf(setting, "ImageProcessing"), probe), "Enable");
    }
    void SwitchProbes(int setting, bool a, bool b) {
        Property(ProbeSwitch(setting, "ProbeA")).writeInt(a ? 1 : 0, 0);
        Property(ProbeSwitch(setting, "ProbeB")).writeInt(b ? 1 : 0, 0);
    }
    // The request road's steps up to the device: bind, prepare the acquisition and the chain.
    int Prepare(std::vector<int32_t> candidates = {}) {
        request_->BindRequestControl(driver_->baseControl);
        request_->PrepareAcquisition();
        request_->GetPrepareRecord().candidateFormats = std::move(candidates);
        return driver_->GetLastStage()->Prepare(*request_);
    }
    // Prepare, the output-layout pass and the capture with everything behind it.
    void Run() {
        ASSERT_EQ(Prepare(), 0);
        ASSERT_EQ(driver_->GetDeviceFuncObject()->SetupRequestBuffer(*request_), 0);
        ASSERT_EQ(driver_->GetDeviceFuncObject()->Execute(*request_), 0);
    }
    int PublishedStatus(int16_t chainPosition) const { return publishedStatus(*request_, chainPosition); }
    static std::vector<uint8_t> Bytes(const unsigned char* data) { return {data, data + kImageBytes}; }
    static std::vector<uint8_t> Expected(uint8_t (*value)(size_t)) {
        std::vector<uint8_t> out(kImageBytes);
        for (size_t i = 0; i < kImageBytes; ++i)
            out[i] = value(i);
        return out;
    }

    std::vector<std::string> trace_;
    std::vector<unsigned char> ringMemory_ = std::vector<unsigned char>(4096);
    CRingPool ring_;  // outlives the driver, whose device layouts hold its blocks
    std::unique_ptr<TestDevice> device_;
    std::unique_ptr<PipelineDriver> driver_;
    CProcHead* request_ = nullptr;
};

}  // namespace kz::test
