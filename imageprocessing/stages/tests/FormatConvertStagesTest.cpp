/*
 * Checks the format convert stages at prepare time, without capturing an image. A request is built
 * by hand on a driver whose chain starts at a stub device, and its prepare record is filled with
 * an arriving format and a list of candidates. Prepare on the internal stage is expected to write
 * its choice back into that record and into the converter belonging to the request. A second test
 * looks at the converter itself: asking twice gives the same object, tied to its stage's
 * statistics.
 */
#include "driver/CDeviceFuncObj.h"
#include "driver/CProcHead.h"
#include "driver/PixelFormat.h"
#include "driver/tests/DriverTestSupport.h"
#include "imageprocessing/stages/CImageFormatConvertFunc.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

// Stub head of the chain: Execute returns 0 without an image and CreateData gives no data object,
// which is enough because these tests stop at Prepare.
class ChainDevice : public CDeviceFuncObj {
public:
    using CDeviceFuncObj::CDeviceFuncObj;
    int Execute(CProcHead&) override { return 0; }
    std::unique_ptr<CFuncObjData> CreateData() override { return nullptr; }
    int GetOutputColorModel(int) override { return 2; }
};

class FormatConvertStages : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        device_ = std::make_unique<TestDevice>(hostList_, "VD000001");
        driver_ = std::make_unique<TestDriver>(*device_);
        driver_->CreateImageProcessingChain(std::make_unique<ChainDevice>(*driver_), 0);
        driver_->CreateDefRequest(driver_->GetSettingTemplate(), driver_->GetRequestTemplate());
        const int entry =
            Component(driver_->GetHiddenList())
                .createListCopyEx(Component(driver_->GetRequestTemplate()), "Entry 0", kEntryAppend);
        request_ = std::make_unique<CProcHead>(entry, *driver_);
        request_->SetRequestNr(0);
    }
    void TearDown() override {
        // Reverse order of SetUp: the request was built on the driver and the driver on the
        // device, so each goes before what it refers to.
        request_.reset();
        driver_.reset();
        device_.reset();
        StoreFixture::TearDown();
    }
    CImageFormatConvertFunc& stage(int id) {
        // Unchecked cast: id must name a format convert stage, here foiFormatConvert or
        // foiFormatConvertInternal.
        return static_cast<CImageFormatConvertFunc&>(*driver_->GetFuncObject(id));
    }

    std::unique_ptr<TestDevice> device_;
    std::unique_ptr<TestDriver> driver_;
    std::unique_ptr<CProcHead> request_;
};

// The internal stage chooses the unpacked format by the order of its targets, not of the candidates.
TEST_F(FormatConvertStages, InternalStageUnpacksOnlyWhatLaterStagesCannotTake) {
    struct Case {
        int arriving;
        std::vector<int32_t> candidates;
        bool active;
        int format;  // the request's format afterwards
    };
    const Case cases[] = {
        {ibpfMono12Packed_V2, {ibpfMono16, ibpfMono12}, true, ibpfMono12},
        {ibpfMono12Packed_V2, {ibpfMono8, ibpfMono16}, true, ibpfMono16},
        {ibpfMono12Packed_V1, {ibpfMono8}, false, ibpfMono12Packed_V1},
        {ibpfMono12Packed_V1, {ibpfMono12Packed_V1, ibpfMono12}, false, ibpfMono12Packed_V1},
        {ibpfBGR101010Packed_V2, {ibpfRGB161616Packed, ibpfRGB121212Packed}, true, ibpfRGB121212Packed},
        {ibpfBGR101010Packed_V2, {}, false, ibpfBGR101010Packed_V2},
        {ibpfRGB888Packed, {ibpfMono8}, false, ibpfRGB888Packed},
    };
    CImageFormatConvertFunc& internal = stage(foiFormatConvertInternal);
    for (const Case& c : cases) {
        // Prepare writes currentFormat, so each row restores the starting state. With
        // Mono12Packed_V2 arriving and {Mono16, Mono12} as candidates the record ends at Mono12,
        // although Mono16 is listed first.
        PrepareRecord& prepare = request_->GetPrepareRecord();
        prepare.candidateFormats = c.candidates;
        prepare.currentFormat = c.arriving;
        prepare.intermediateBuffer = false;
        // The internal stage's predecessor is the device, whose Prepare leaves the record alone.
        ASSERT_EQ(0, internal.Prepare(*request_));
        const CFltFormatConvert& converter = internal.ConverterOf(*request_);
        EXPECT_EQ(c.active, converter.IsActive()) << c.arriving;
        EXPECT_EQ(c.format, prepare.currentFormat);
        // For an idle converter its own formats are not compared; the unchanged currentFormat is
        // the check.
        if (c.active) {
            EXPECT_EQ(c.format, converter.GetOutputFormat());
            EXPECT_EQ(c.arriving, converter.GetInputFormat());
        }
        // A conversion is no reason to process a request that a newer one could replace.
        EXPECT_FALSE(prepare.intermediateBuffer);
    }
}

TEST_F(FormatConvertStages, EachRequestHasAConverterOverTheSharedScratchLayouts) {
    CImageFormatConvertFunc& last = stage(foiFormatConvert);
    CFltFormatConvert& first = last.ConverterOf(*request_);
    EXPECT_EQ(&first, &last.ConverterOf(*request_));
    EXPECT_EQ(&last.GetSkippedBufferStatistics(), first.GetSkippedBufferStatistics());
    EXPECT_EQ(2u, last.GetScratchLayouts().size());
}

}  // namespace
}  // namespace kz::test
