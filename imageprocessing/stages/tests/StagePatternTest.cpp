// The host stage pattern over a real request: a driver with its whole chain, its request template and a
// setting, Prepare from the last stage back to the device, the output-layout pass, Execute in chain order
// and the buffer stage's delivery.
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
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

constexpr int kBayerParity = 2;
constexpr int kDeviceResult = rrFrameIncomplete;
// Positions of the two probe stages' lists in "ImageProcessing", behind those of the real stages.
constexpr uint16_t kProbeAPosition = 27;
constexpr uint16_t kProbeBPosition = 28;
constexpr int kProbeAId = 19;
constexpr int kProbeBId = 20;
constexpr uint16_t kProbeEnable = 0;

uint8_t pattern(size_t i) {
    return uint8_t(i * 7 + 3);
}
uint8_t invert(uint8_t v) {
    return uint8_t(~v);
}
uint8_t increment(uint8_t v) {
    return uint8_t(v + 1);
}
// Both probes in chain order: first ProbeA's, then ProbeB's operation.
uint8_t bothProbes(size_t i) {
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
        request.SetResult(kDeviceResult);
        return GetSuccessor()->Execute(request);
    }
    std::unique_ptr<CFuncObjData> CreateData() override { return std::make_unique<Data>(); }
    int GetOutputColorModel(int) override { return 1; }

    CImageLayout2D& LayoutOf(CProcHead& request) {
        return static_cast<Data*>(GetData(request.GetRequestNr()))->layout;
    }

    Memory memory = Memory::Heap;
    int format = ibpfMono8;
    int prepareResult = 0;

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
    PipelineDriver(DeviceBase& device, std::vector<std::string>& trace, CRingPool& ring)
        : CDriver(device), trace_(trace) {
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
        return 2;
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
};

// The child of that name in the list an entry stands for.
int childOf(int listEntry, const char* name) {
    return Component(Component(listEntry).firstChild()).findChild(name);
}

class StagePatternTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        enableDeviceLog(dataDir_);
        MemPoolTestAccess::giveMemory(ring_, ringMemory_.data(), ringMemory_.size());
        device_ = std::make_unique<TestDevice>(hostList_, "VD000001");
        driver_ = std::make_unique<PipelineDriver>(*device_, trace_, ring_);
        request_ = driver_->GetRequest(0);
    }
    void TearDown() override {
        driver_.reset();
        device_.reset();
        StoreFixture::TearDown();
    }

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

// Which layout the application receives the image in.
enum class Delivery { DeviceLayout, ProbeOutput, CopyOut, UserBuffer };

struct DeliveryCase {
    const char* name;
    Memory memory;
    bool probeOwnOutput;
    bool userBuffer;
    Delivery delivery;
};

void PrintTo(const DeliveryCase& c, std::ostream* out) {
    *out << c.name;
}

class StageDelivery : public StagePatternTest, public testing::WithParamInterface<DeliveryCase> {};

TEST_P(StageDelivery, EveryStageInChainOrderThenTheBufferStageDelivers) {
    const DeliveryCase& c = GetParam();
    std::vector<unsigned char> userMemory(kImageBytes + 16, 0xEE);
    if (c.userBuffer) {
        ASSERT_EQ(assignUserBuffer(*request_, userMemory), 0);
    }
    SwitchProbes(driver_->GetBaseSetting(), true, true);
    driver_->patternDevice->memory = c.memory;
    ProbeFilter& probeA = driver_->Probe(kProbeAId).ProbeFilterOf(*request_);
    probeA.ownOutput = c.probeOwnOutput;
    CImageLayout2D& deviceLayout = driver_->patternDevice->LayoutOf(*request_);

    Run();

    EXPECT_EQ(trace_, (std::vector<std::string>{"Device", "ProbeA", "ProbeB", "Completion"}));
    ASSERT_EQ(driver_->completions.size(), 1u);
    EXPECT_EQ(driver_->completions[0].result, kDeviceResult);
    EXPECT_EQ(driver_->completions[0].request, request_);
    EXPECT_TRUE(driver_->completions[0].countable);

    CImageLayout2D* const expected[] = {&deviceLayout, probeA.Output(), &request_->GetCopyOutLayout(),
                                        &request_->GetUserBufferLayout()};
    CImageLayout2D* result = request_->GetImageLayout();
    ASSERT_EQ(result, expected[int(c.delivery)]);
    EXPECT_EQ(request_->GetImageBuffer().GetLayout(), result);
    ASSERT_NE(result->GetBuffer(), nullptr);
    EXPECT_EQ(Bytes(result->GetBuffer()->GetAlignedPointer()), Expected(bothProbes));
    int parity = -1;
    EXPECT_TRUE(result->GetAttribute(CImageLayout2D::attrBayerParity, &parity));
    EXPECT_EQ(parity, kBayerParity);
    if (c.userBuffer) {
        EXPECT_EQ(result->GetBuffer()->GetAlignedPointer(), userMemory.data());
        EXPECT_EQ(Bytes(userMemory.data()), Expected(bothProbes));
        EXPECT_EQ(userMemory[kImageBytes], 0xEE) << "nothing written behind the image";
        EXPECT_TRUE(request_->IsUserBufferInstalled());
    } else {
        EXPECT_EQ(userMemory, std::vector<unsigned char>(kImageBytes + 16, 0xEE));
    }
    // A copy gives the captured image's hold on its memory back.
    if (c.delivery == Delivery::CopyOut ||
        (c.delivery == Delivery::UserBuffer && c.memory != Memory::PerRequest && !c.probeOwnOutput)) {
        ASSERT_NE(deviceLayout.GetBuffer(), nullptr);
        EXPECT_EQ(deviceLayout.GetBuffer()->GetLockCount(), 0);
    }
    // The probe's own destination was counted; only a user buffer makes an installation use the count up.
    EXPECT_EQ(request_->GetUserBufferDeferralCount(), c.probeOwnOutput && !c.userBuffer ? 1 : 0);

    request_->UpdateRequestProperties();
    const int16_t positionA = driver_->Probe(kProbeAId).GetChainPosition();
    const int16_t positionB = driver_->Probe(kProbeBId).GetChainPosition();
    const int16_t buffer = driver_->GetLastStage()->GetChainPosition();
    for (CFuncObj* stage = driver_->GetDeviceFuncObject()->GetSuccessor(); stage;
         stage = stage->GetSuccessor()) {
        const int16_t position = stage->GetChainPosition();
        const int status =
            position == positionA || position == positionB || position == buffer ? iprApplied : iprSkipped;
        EXPECT_EQ(PublishedStatus(position), status) << stage->GetName();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Deliveries, StageDelivery,
    testing::Values(
        DeliveryCase{"HeapInPlace", Memory::Heap, false, false, Delivery::DeviceLayout},
        DeliveryCase{"HeapIntoTheProbesOwnLayout", Memory::Heap, true, false, Delivery::ProbeOutput},
        DeliveryCase{"RingBlockCopiedOut", Memory::Ring, false, false, Delivery::CopyOut},
        DeliveryCase{"RingBlockLeftByTheProbe", Memory::Ring, true, false, Delivery::ProbeOutput},
        DeliveryCase{"RingBlockIntoTheUserBuffer", Memory::Ring, false, true, Delivery::UserBuffer},
        DeliveryCase{"HeapCopiedIntoTheUserBuffer", Memory::Heap, false, true, Delivery::UserBuffer},
        DeliveryCase{"ProbesOwnLayoutCopiedIntoTheUserBuffer", Memory::Heap, true, true,
                     Delivery::UserBuffer},
        DeliveryCase{"CapturedIntoTheUserBuffer", Memory::PerRequest, false, true, Delivery::UserBuffer}),
    [](const testing::TestParamInfo<DeliveryCase>& param) { return std::string(param.param.name); });

TEST_F(StagePatternTest, ASwitchedOffStageNarrowsNothingCountsNothingAndPassesTheImage) {
    SwitchProbes(driver_->GetBaseSetting(), false, false);
    ProbeFilter& probeA = driver_->Probe(kProbeAId).ProbeFilterOf(*request_);
    probeA.ownOutput = true;
    const std::vector<int32_t> candidates = {ibpfRGB888Packed, ibpfMono16, ibpfMono12, ibpfMono8};
    ASSERT_EQ(Prepare(candidates), 0);
    EXPECT_EQ(request_->GetPrepareRecord().candidateFormats, candidates);
    EXPECT_EQ(request_->GetUserBufferDeferralCount(), 0);
    EXPECT_FALSE(probeA.IsActive());
    ASSERT_EQ(driver_->GetDeviceFuncObject()->SetupRequestBuffer(*request_), 0);
    ASSERT_EQ(driver_->GetDeviceFuncObject()->Execute(*request_), 0);
    EXPECT_EQ(trace_, (std::vector<std::string>{"Device", "Completion"}));
    EXPECT_EQ(Bytes(request_->GetImageLayout()->GetBuffer()->GetAlignedPointer()), Expected(pattern));
    request_->UpdateRequestProperties();
    EXPECT_EQ(PublishedStatus(driver_->Probe(kProbeAId).GetChainPosition()), iprNotActive);
}

TEST_F(StagePatternTest, AnActiveStageNarrowsTheCandidatesCountsItsBufferAndTakesTheFormatBeforeIt) {
    SwitchProbes(driver_->GetBaseSetting(), true, false);
    driver_->patternDevice->format = ibpfMono16;
    ProbeFilter& probeA = driver_->Probe(kProbeAId).ProbeFilterOf(*request_);
    probeA.ownOutput = true;
    ASSERT_EQ(Prepare({ibpfRGB888Packed, ibpfMono16, ibpfMono12, ibpfMono8}), 0);
    EXPECT_EQ(request_->GetPrepareRecord().candidateFormats, (std::vector<int32_t>{ibpfMono16, ibpfMono8}));
    EXPECT_EQ(request_->GetUserBufferDeferralCount(), 1);
    EXPECT_TRUE(probeA.IsActive());
    EXPECT_FALSE(driver_->Probe(kProbeBId).ProbeFilterOf(*request_).IsActive());
    // The device was prepared first: the stage configured its filter with the device's format.
    EXPECT_EQ(probeA.GetOutputFormat(), ibpfMono16);
}

TEST_F(StagePatternTest, APredecessorsFailureComesBackAndLeavesTheFilterAsItWas) {
    SwitchProbes(driver_->GetBaseSetting(), true, true);
    ASSERT_EQ(Prepare(), 0);
    ProbeFilter& probeB = driver_->Probe(kProbeBId).ProbeFilterOf(*request_);
    EXPECT_EQ(probeB.GetOutputFormat(), ibpfMono8);
    driver_->patternDevice->format = ibpfMono16;
    driver_->patternDevice->prepareResult = -2108;
    EXPECT_EQ(Prepare(), -2108);
    EXPECT_EQ(probeB.GetOutputFormat(), ibpfMono8);
    EXPECT_EQ(driver_->Probe(kProbeAId).ProbeFilterOf(*request_).GetOutputFormat(), ibpfMono8);
}

TEST_F(StagePatternTest, ARequestReadsTheSettingItUsesNotTheOneItWasDerivedFrom) {
    const int derived = driver_->CreateSettingBasedOn("Derived", "Base");
    SwitchProbes(driver_->GetBaseSetting(), false, true);
    SwitchProbes(derived, true, false);
    driver_->ChooseSetting(derived);
    ASSERT_EQ(Prepare(), 0);
    EXPECT_TRUE(driver_->Probe(kProbeAId).ProbeFilterOf(*request_).IsActive());
    EXPECT_FALSE(driver_->Probe(kProbeBId).ProbeFilterOf(*request_).IsActive());
    driver_->ChooseSetting(driver_->GetBaseSetting());
    ASSERT_EQ(Prepare(), 0);
    EXPECT_FALSE(driver_->Probe(kProbeAId).ProbeFilterOf(*request_).IsActive());
    EXPECT_TRUE(driver_->Probe(kProbeBId).ProbeFilterOf(*request_).IsActive());
}

// Switches in a stage's own list and entries of the two stage parents themselves are read alike.
TEST_F(StagePatternTest, SwitchesAreReadFromTheRequestsSetting) {
    const int derived = driver_->CreateSettingBasedOn("Derived", "Base");
    Property(childOf(childOf(derived, "ImageDestination"), "PixelFormat")).writeInt(10, 0);
    Property(childOf(childOf(derived, "ImageProcessing"), "ColorProcessing")).writeInt(3, 0);
    Property(childOf(childOf(childOf(derived, "ImageProcessing"), "GainOffsetKnee"), "GainOffsetKneeEnable"))
        .writeInt(1, 0);
    driver_->ChooseSetting(derived);
    ASSERT_EQ(Prepare(), 0);
    const std::pair<int, int> cases[] = {
        {foiFormatConvert, 10}, {foiBayerConversion, 3}, {foiGainOffsetKnee, 1}};
    for (const auto& [id, value] : cases) {
        EXPECT_EQ(static_cast<CImageProcFunc*>(driver_->GetFuncObject(id))->ReadSwitch(*request_), value)
            << id;
    }
    // A stage without a switch reads none.
    EXPECT_EQ(
        static_cast<CImageProcFunc*>(driver_->GetFuncObject(foiFormatConvertInternal))->ReadSwitch(*request_),
        -1);
}

TEST_F(StagePatternTest, TheLayoutPassTakesTheOutputLayoutOfEveryActiveStageThatChangesIt) {
    struct Case {
        const char* what;
        bool a, b;
        int widenA, widenB;
        int width;
    } cases[] = {
        {"no stage changes the layout", true, true, 0, 0, kImageWidth},
        {"both active stages widen", true, true, 3, 2, kImageWidth + 5},
        {"an inactive stage keeps it", false, true, 3, 2, kImageWidth + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SwitchProbes(driver_->GetBaseSetting(), c.a, c.b);
        driver_->Probe(kProbeAId).widenBy = c.widenA;
        driver_->Probe(kProbeBId).widenBy = c.widenB;
        ASSERT_EQ(Prepare(), 0);
        ASSERT_EQ(driver_->GetDeviceFuncObject()->SetupRequestBuffer(*request_), 0);
        CImageLayout2D* image = request_->GetImageLayout();
        ASSERT_EQ(image, &driver_->patternDevice->LayoutOf(*request_));
        EXPECT_EQ(image->GetWidth(), c.width);
        EXPECT_EQ(image->GetHeight(), kImageHeight);
        EXPECT_EQ(image->GetSize(), uint64_t(c.width) * kImageHeight);
        EXPECT_GE(image->GetBuffer()->GetCapacity(), image->GetSize());
    }
}

// Buffer parts without an image part: no filter applies, the request is delivered all the same.
TEST_F(StagePatternTest, ARequestWithBufferPartsButNoImagePartPassesEveryFilter) {
    SwitchProbes(driver_->GetBaseSetting(), true, true);
    ASSERT_EQ(Prepare(), 0);
    request_->UpdateBufferPartCount(2);
    ASSERT_EQ(driver_->GetDeviceFuncObject()->SetupRequestBuffer(*request_), 0);
    ASSERT_EQ(driver_->GetDeviceFuncObject()->Execute(*request_), 0);
    EXPECT_EQ(trace_, (std::vector<std::string>{"Device", "Completion"}));
    EXPECT_EQ(Bytes(request_->GetImageLayout()->GetBuffer()->GetAlignedPointer()), Expected(pattern));
    request_->UpdateRequestProperties();
    EXPECT_EQ(PublishedStatus(driver_->Probe(kProbeAId).GetChainPosition()), iprNotApplicable);
    EXPECT_EQ(PublishedStatus(driver_->Probe(kProbeBId).GetChainPosition()), iprNotApplicable);
    EXPECT_EQ(PublishedStatus(driver_->GetLastStage()->GetChainPosition()), iprApplied);
    EXPECT_EQ(driver_->completions.size(), 1u);
}

}  // namespace
}  // namespace kz::test
