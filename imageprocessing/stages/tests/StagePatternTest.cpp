// The host stage pattern over a real request: a driver with its whole chain, its request template and a
// setting, Prepare from the last stage back to the device, the output-layout pass, Execute in chain order
// and the buffer stage's delivery.
#include "imageprocessing/stages/tests/PipelineTestSupport.h"

#include "driver/CImageBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

// Drives the fixture's request through the chain and checks what every step leaves behind. Prepare
// starts at the last stage and works back to the device, so each filter is configured with the
// format that arrives from before it; SetupRequestBuffer then settles the layout and Execute runs
// forward to the completion. Two probe stages stand in the chain and record their turn in the
// trace, and their switches, own outputs and widening are set per test. The device's format,
// memory kind and prepare result are set the same way, always before the Prepare that should see
// them.
class StagePatternTest : public PipelineFixture {};

// Which layout the application receives the image in.
enum class Delivery { DeviceLayout, ProbeOutput, CopyOut, UserBuffer };

struct DeliveryCase {
    const char* name;
    Memory memory;
    // When set, ProbeA writes into a layout of its own instead of changing the image in place.
    bool probeOwnOutput;
    bool userBuffer;
    Delivery delivery;
};

// Found by the test library through the parameter's namespace, so a failing case prints its name
// rather than the bytes of the struct.
void PrintTo(const DeliveryCase& c, std::ostream* out) {
    *out << c.name;
}

class StageDelivery : public StagePatternTest, public testing::WithParamInterface<DeliveryCase> {};

// The delivery depends on three inputs: the kind of memory the device captures into, whether
// ProbeA leaves that memory, and whether the application supplied a buffer. Pixels, trace and
// completion must be the same for every combination; only the layout that holds the result
// differs.
TEST_P(StageDelivery, EveryStageInChainOrderThenTheBufferStageDelivers) {
    const DeliveryCase& c = GetParam();
    // Sixteen bytes more than the image needs, all filled with 0xEE, so that a write past the end
    // shows, as does any write in the cases that do not assign this memory.
    std::vector<unsigned char> userMemory(kImageBytes + 16, 0xEE);
    if (c.userBuffer) {
        ASSERT_EQ(assignUserBuffer(*request_, userMemory), 0);
    }
    SwitchProbes(driver_->GetBaseSetting(), true, true);
    driver_->patternDevice->memory = c.memory;
    ProbeFilter& probeA = driver_->Probe(kProbeAId).ProbeFilterOf(*request_);
    // The filter belongs to this request's data, so it has to be set on the object fetched for
    // request_ and before the run.
    probeA.ownOutput = c.probeOwnOutput;
    CImageLayout2D& deviceLayout = driver_->patternDevice->LayoutOf(*request_);

    Run();

    // Both probes must appear once and in chain order, after the device and before the completion.
    EXPECT_EQ(trace_, (std::vector<std::string>{"Device", "ProbeA", "ProbeB", "Completion"}));
    ASSERT_EQ(driver_->completions.size(), 1u);
    EXPECT_EQ(driver_->completions[0].result, kDeviceResult);
    EXPECT_EQ(driver_->completions[0].request, request_);
    EXPECT_TRUE(driver_->completions[0].countable);

    // Indexed with the Delivery value below, so the order must follow the enumerators: device
    // layout, probe output, copy-out, user buffer.
    CImageLayout2D* const expected[] = {&deviceLayout, probeA.Output(), &request_->GetCopyOutLayout(),
                                        &request_->GetUserBufferLayout()};
    CImageLayout2D* result = request_->GetImageLayout();
    ASSERT_EQ(result, expected[int(c.delivery)]);
    EXPECT_EQ(request_->GetImageBuffer().GetLayout(), result);
    ASSERT_NE(result->GetBuffer(), nullptr);
    EXPECT_EQ(Bytes(result->GetBuffer()->GetAlignedPointer()), Expected(bothProbes));
    // The starting value -1 keeps an attribute that was never filled in from passing as a parity.
    // Copies have to carry the attribute along with the pixels.
    int parity = -1;
    EXPECT_TRUE(result->GetAttribute(CImageLayout2D::attrBayerParity, &parity));
    EXPECT_EQ(parity, kBayerParity);
    if (c.userBuffer) {
        // Comparing the address as well as the bytes shows that the result lies in the
        // application's own memory and is not an equal copy elsewhere.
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
        // Three of the eight cases come here: the ring block copied out, and the ring and heap
        // images copied into the user buffer. A lock still held would keep the captured memory
        // occupied after the request no longer needs it.
        ASSERT_NE(deviceLayout.GetBuffer(), nullptr);
        EXPECT_EQ(deviceLayout.GetBuffer()->GetLockCount(), 0);
    }
    // The probe's own destination was counted; only a user buffer makes an installation use the count up.
    EXPECT_EQ(request_->GetUserBufferDeferralCount(), c.probeOwnOutput && !c.userBuffer ? 1 : 0);

    // Publishes the stages' statuses to the request's properties; PublishedStatus reads those, so
    // this must come first.
    request_->UpdateRequestProperties();
    const int16_t positionA = driver_->Probe(kProbeAId).GetChainPosition();
    const int16_t positionB = driver_->Probe(kProbeBId).GetChainPosition();
    const int16_t buffer = driver_->GetLastStage()->GetChainPosition();
    // Starts behind the device and follows the successors to the end, so a stage added to the
    // chain is checked without a change here. One that holds a filter must then be added to
    // holdsFilter, or it is expected to report iprSkipped.
    for (CFuncObj* stage = driver_->GetDeviceFuncObject()->GetSuccessor(); stage;
         stage = stage->GetSuccessor()) {
        const int16_t position = stage->GetChainPosition();
        // Stages that hold a filter report it switched off; the others pass the image on.
        const bool holdsFilter = stage == driver_->GetFuncObject(foiBayerConversion) ||
                                 stage == driver_->GetFuncObject(foiColorTwist);
        // The probes and the buffer stage did work and report applied. Of the rest, a stage with a
        // filter reports not active and one without reports skipped.
        const int status = position == positionA || position == positionB || position == buffer ? iprApplied
                           : holdsFilter                                                     ? iprNotActive
                                                                                             : iprSkipped;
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
    // Would raise the deferral count if the stage were on, so the count of 0 below comes from the
    // switch alone.
    probeA.ownOutput = true;
    const std::vector<int32_t> candidates = {ibpfRGB888Packed, ibpfMono16, ibpfMono12, ibpfMono8};
    ASSERT_EQ(Prepare(candidates), 0);
    // The list comes back complete and in the same order, including the RGB and Mono12 entries
    // that an active ProbeA removes in the next test.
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
    // RGB888Packed and Mono12 drop out, and the remaining two keep the order in which they were
    // offered.
    EXPECT_EQ(request_->GetPrepareRecord().candidateFormats, (std::vector<int32_t>{ibpfMono16, ibpfMono8}));
    // Only ProbeA counts: it is on and has its own output, while ProbeB is switched off.
    EXPECT_EQ(request_->GetUserBufferDeferralCount(), 1);
    EXPECT_TRUE(probeA.IsActive());
    EXPECT_FALSE(driver_->Probe(kProbeBId).ProbeFilterOf(*request_).IsActive());
    // The device was prepared first: the stage configured its filter with the device's format.
    EXPECT_EQ(probeA.GetOutputFormat(), ibpfMono16);
}

// The first Prepare succeeds and leaves both filters on Mono8. The device then changes to Mono16
// and fails, so a stage that configured its filter in spite of the error would show Mono16. The
// device's own code must come back unchanged through both stages.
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

// The two settings hold opposite switches, so a stage that read the wrong one would have exactly
// the wrong probe active.
TEST_F(StagePatternTest, ARequestReadsTheSettingItUsesNotTheOneItWasDerivedFrom) {
    const int derived = driver_->CreateSettingBasedOn("Derived", "Base");
    SwitchProbes(driver_->GetBaseSetting(), false, true);
    SwitchProbes(derived, true, false);
    driver_->ChooseSetting(derived);
    ASSERT_EQ(Prepare(), 0);
    EXPECT_TRUE(driver_->Probe(kProbeAId).ProbeFilterOf(*request_).IsActive());
    EXPECT_FALSE(driver_->Probe(kProbeBId).ProbeFilterOf(*request_).IsActive());
    // Going back to the base setting must turn both filters round again, which shows that each
    // Prepare reads the switches afresh and keeps no state from the previous setting.
    driver_->ChooseSetting(driver_->GetBaseSetting());
    ASSERT_EQ(Prepare(), 0);
    EXPECT_FALSE(driver_->Probe(kProbeAId).ProbeFilterOf(*request_).IsActive());
    EXPECT_TRUE(driver_->Probe(kProbeBId).ProbeFilterOf(*request_).IsActive());
}

// Switches in a stage's own list and entries of the two stage parents themselves are read alike.
TEST_F(StagePatternTest, SwitchesAreReadFromTheRequestsSetting) {
    const int derived = driver_->CreateSettingBasedOn("Derived", "Base");
    // The three switches lie at different places: in the destination list, directly in the
    // processing list, and one list deeper. Their values 10, 3 and 1 differ, so reading another
    // stage's entry would show.
    Property(childOf(childOf(derived, "ImageDestination"), "PixelFormat")).writeInt(10, 0);
    Property(childOf(childOf(derived, "ImageProcessing"), "ColorProcessing")).writeInt(3, 0);
    Property(childOf(childOf(childOf(derived, "ImageProcessing"), "GainOffsetKnee"), "GainOffsetKneeEnable"))
        .writeInt(1, 0);
    driver_->ChooseSetting(derived);
    // ReadSwitch answers for the request, so the request has to be prepared with the derived
    // setting before the loop asks.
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

// The widths add up along the chain: with both probes on, 13 columns become 13 + 3 + 2 = 18; with
// ProbeA off, only ProbeB's 2 count and the result is 15.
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
        // Both values are set even when a probe is off, so the third case shows that an inactive
        // stage's widening is ignored.
        driver_->Probe(kProbeAId).widenBy = c.widenA;
        driver_->Probe(kProbeBId).widenBy = c.widenB;
        ASSERT_EQ(Prepare(), 0);
        ASSERT_EQ(driver_->GetDeviceFuncObject()->SetupRequestBuffer(*request_), 0);
        CImageLayout2D* image = request_->GetImageLayout();
        // The probes work in place here, so the image stays in the device's layout and that layout
        // itself takes the widened size.
        ASSERT_EQ(image, &driver_->patternDevice->LayoutOf(*request_));
        EXPECT_EQ(image->GetWidth(), c.width);
        EXPECT_EQ(image->GetHeight(), kImageHeight);
        // The size must follow the final width, not the captured one: 18 * 7 = 126 bytes instead
        // of 91. The buffer has to hold that much, because the stages write the wider image into
        // it.
        EXPECT_EQ(image->GetSize(), uint64_t(c.width) * kImageHeight);
        EXPECT_GE(image->GetBuffer()->GetCapacity(), image->GetSize());
    }
}

// Buffer parts without an image part: no filter applies, the request is delivered all the same.
TEST_F(StagePatternTest, ARequestWithBufferPartsButNoImagePartPassesEveryFilter) {
    SwitchProbes(driver_->GetBaseSetting(), true, true);
    ASSERT_EQ(Prepare(), 0);
    // Set after Prepare, when both filters are already active, so it is the missing image part and
    // not the switches that keep them from running.
    request_->UpdateBufferPartCount(2);
    ASSERT_EQ(driver_->GetDeviceFuncObject()->SetupRequestBuffer(*request_), 0);
    ASSERT_EQ(driver_->GetDeviceFuncObject()->Execute(*request_), 0);
    // Neither probe appears in the trace and the pixels below are the unprocessed pattern, yet the
    // completion still follows the device.
    EXPECT_EQ(trace_, (std::vector<std::string>{"Device", "Completion"}));
    EXPECT_EQ(Bytes(request_->GetImageLayout()->GetBuffer()->GetAlignedPointer()), Expected(pattern));
    request_->UpdateRequestProperties();
    // The status differs from iprNotActive, which a switched-off probe reports: these are on but
    // found no image to work on.
    EXPECT_EQ(PublishedStatus(driver_->Probe(kProbeAId).GetChainPosition()), iprNotApplicable);
    EXPECT_EQ(PublishedStatus(driver_->Probe(kProbeBId).GetChainPosition()), iprNotApplicable);
    // The buffer stage is not bound to an image part and reports its work as done, with exactly
    // one completion for the request.
    EXPECT_EQ(PublishedStatus(driver_->GetLastStage()->GetChainPosition()), iprApplied);
    EXPECT_EQ(driver_->completions.size(), 1u);
}

}  // namespace
}  // namespace kz::test
