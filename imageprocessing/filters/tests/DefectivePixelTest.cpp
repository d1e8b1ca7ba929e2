/*
 * Tests the packing of fixed-width values into 32-bit words and the filter that loads, detects and
 * replaces defective pixels. The pixel list, its lock and its maximum belong to the fixture, and
 * the filters work on them directly, so a test can plant a list, change the maximum after
 * construction and read what was found. Loading and detection add to the list, replacement reads
 * it, which is why a replacement test fills the list before running. Outcomes are read from the
 * image, the list, the status or the log.
 */
#include "PixelCorrectionTestSupport.h"
#include "foundation/CriticalSection.h"
#include "imageprocessing/filters/CBitAlign.h"
#include "imageprocessing/filters/CFltDefectivePixel.h"

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

TEST(BitAlignTest, PackedLayouts) {
    struct Case {
        const char* name;
        std::vector<uint32_t> values;
        uint32_t width;
        std::vector<uint32_t> words;
    };
    // The first value takes the lowest bits: 0x123 | 0x456 << 12 = 0x00456123. The word count fits
    // bits / 32 + 1, so the empty list gives one zero word and 8 * 12 = 96 bits give four words,
    // not three.
    const Case cases[] = {
        {"two values in one word", {0x123, 0x456}, 12, {0x00456123}},
        {"1 to 8 fill three words and add a fourth",
         {1, 2, 3, 4, 5, 6, 7, 8},
         12,
         {0x03002001, 0x50040000 | (0x3000 >> 8) << 0, 0, 0}},
        {"empty list", {}, 12, {0}},
        {"width 1", {1, 0, 1, 1}, 1, {0b1101}},
        {"width 16 straddles nothing", {0xABCD, 0x1234, 0xFFFF}, 16, {0x1234ABCD, 0x0000FFFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> words;
        CBitAlign().Pack(c.values, c.width, words);
        // Recognised by the start of its name: this case ignores its words entry and is compared
        // with a stream built below. Renaming it would compare it with that entry instead.
        if (std::string(c.name).rfind("1 to 8", 0) == 0) {
            // Stream bits: value k at 12k; checked against a plain bit loop below.
            std::vector<uint32_t> expected(4, 0);
            // Sets one bit at a time, so a value crossing a word boundary needs no special
            // handling: value 3 at k = 2 covers bits 24 to 35, eight in word 0 and four in word 1.
            for (size_t k = 0; k < c.values.size(); ++k)
                for (uint32_t b = 0; b < 12; ++b)
                    if (c.values[k] >> b & 1)
                        expected[(12 * k + b) / 32] |= 1u << ((12 * k + b) % 32);
            EXPECT_EQ(words, expected);
            EXPECT_EQ(words[0], 0x03002001u);
        } else {
            EXPECT_EQ(words, c.words);
        }
        std::vector<uint32_t> back;
        // The count has to be passed in, because zero bits after the last value look just like
        // further values of 0.
        CBitAlign().Unpack(words, back, c.width, uint32_t(c.values.size()));
        EXPECT_EQ(back, c.values);
    }
}

TEST(BitAlignTest, UnpackStopsWhereTheWordsEnd) {
    const std::vector<uint32_t> values{1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<uint32_t> words;
    CBitAlign align;
    align.Pack(values, 12, words);
    ASSERT_EQ(words.size(), 4u);
    struct Case {
        size_t words;
        uint32_t count;
        size_t delivered;
    };
    // The trailing word 0 of a stream holds two more values 0 for a count beyond the list.
    std::vector<uint32_t> padded = values;
    padded.resize(10, 0);
    // Two words hold 64 bits, enough for five values of 12. Three words hold exactly eight, yet
    // seven are expected: the eighth ends on the last bit and is delivered only when another word
    // follows, which is what Pack's extra word provides. Four words hold ten whole values, so
    // asking for 100 yields the eight plus two zeros.
    for (const Case& c : {Case{3, 8, 7}, Case{4, 8, 8}, Case{4, 100, 10}, Case{2, 8, 5}, Case{0, 8, 0}}) {
        std::vector<uint32_t> back;
        align.Unpack(std::vector<uint32_t>(words.begin(), words.begin() + std::ptrdiff_t(c.words)), back, 12,
                     c.count);
        EXPECT_EQ(back, std::vector<uint32_t>(padded.begin(), padded.begin() + std::ptrdiff_t(c.delivered)))
            << c.words;
    }
}

class DefectivePixelTest : public RequestFixture {
protected:
    CFltDefectivePixel MakeFilter() { return CFltDefectivePixel(lock_, xs_, ys_, maximum_); }
    // Sets the mode before activating and returns the status instead of checking it, so that tests
    // can also expect failure or inactivity. The result pointer must be the input, as the filter
    // works in place.
    int Run(CFltDefectivePixel& filter, int mode, CImageLayout2D& image) {
        filter.mode = mode;
        filter.SetActive(mode != 0);
        int status = -1;
        EXPECT_EQ(filter.Execute(*driver_, *request_, &image, status), &image);
        return status;
    }
    void SetList(std::vector<std::pair<uint32_t, uint32_t>> pixels) {
        xs_.clear();
        ys_.clear();
        for (auto [x, y] : pixels) {
            xs_.push_back(x);
            ys_.push_back(y);
        }
        // Tests may name pixels in any order; sorting brings the list into the row by row order
        // that a load or detection leaves behind.
        sortPixelList(xs_, ys_);
    }
    std::vector<std::pair<uint32_t, uint32_t>> List() const {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (size_t i = 0; i < xs_.size(); ++i)
            out.emplace_back(xs_[i], ys_[i]);
        return out;
    }

    CCriticalSection lock_;
    std::vector<uint32_t> xs_, ys_;
    uint32_t maximum_ = 1024;
};

TEST_F(DefectivePixelTest, PackedBlockFillsTheListSorted) {
    CFltDefectivePixel filter(lock_, xs_, ys_, maximum_);
    // Byte 0 of the block is the width of a value in bits and byte 2 the number of values, two per
    // pixel. The loaded list comes back ordered by y: 1, 2, 9.
    std::vector<uint8_t> payload = CFltDefectivePixel::PackPixelList({7, 3, 4095}, {2, 9, 1});
    EXPECT_EQ(payload[0], 12);
    EXPECT_EQ(payload[2], 6);
    filter.SetPixelListFromDeviceData(payload.data(), payload.size());
    EXPECT_EQ(List(), (std::vector<std::pair<uint32_t, uint32_t>>{{4095, 1}, {7, 2}, {3, 9}}));
    // Count 5: two pixels; the odd value is dropped. A second load adds no duplicates.
    xs_.clear();
    ys_.clear();
    // Five values make the pixels (7, 2) and (3, 9) plus a lone 4095, so x and y alternate in the
    // block.
    payload[2] = 5;
    filter.SetPixelListFromDeviceData(payload.data(), payload.size());
    filter.SetPixelListFromDeviceData(payload.data(), payload.size());
    EXPECT_EQ(List(), (std::vector<std::pair<uint32_t, uint32_t>>{{7, 2}, {3, 9}}));
    filter.SetPixelListFromDeviceData(payload.data(), 16);
    filter.SetPixelListFromDeviceData(nullptr, 100);
    EXPECT_EQ(xs_.size(), 2u);
    // A full list drops the rest.
    xs_.clear();
    ys_.clear();
    // Lowered after the filter was built, and the filter must still obey it. (7, 2) is kept, the
    // first pixel in the block and not the first in sorted order, so the limit applies before
    // sorting.
    maximum_ = 1;
    payload[2] = 6;
    filter.SetPixelListFromDeviceData(payload.data(), payload.size());
    EXPECT_EQ(List(), (std::vector<std::pair<uint32_t, uint32_t>>{{7, 2}}));
}

TEST_F(DefectivePixelTest, ReplacementRules3x1) {
    struct Case {
        const char* name;
        int width, parity;  // parity -1: no Bayer mosaic
        std::vector<std::pair<uint32_t, uint32_t>> list;
        std::vector<uint32_t> row, replaced;
    };
    // The mean rounds down: (10 + 21) / 2 = 15. With three listed at the left edge, pixel 0 finds
    // both pixels to its right listed and stays 1, pixel 1 takes that 1 from its left, and pixel 2
    // takes 4 from its right. In the Bayer row the neighbours lie two columns apart: pixel 10
    // takes 8 from pixel 8, then pixel 12 takes the 8 just written to pixel 10, so replacement has
    // to run from left to right.
    const Case cases[] = {
        {"mean of both", 7, -1, {{5, 0}}, {0, 0, 0, 0, 10, 99, 21}, {0, 0, 0, 0, 10, 15, 21}},
        {"three at the left edge", 5, -1, {{0, 0}, {1, 0}, {2, 0}}, {1, 2, 3, 4, 5}, {1, 1, 4, 4, 5}},
        {"left edge takes right", 4, -1, {{0, 0}}, {9, 2, 3, 4}, {2, 2, 3, 4}},
        {"left edge, right listed, takes two right", 4, -1, {{0, 0}, {1, 0}}, {9, 9, 3, 4}, {3, 3, 3, 4}},
        {"right edge takes left", 4, -1, {{3, 0}}, {1, 2, 3, 9}, {1, 2, 3, 3}},
        {"bayer right listed takes left",
         14,
         0,
         {{10, 0}, {12, 0}},
         {0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 90, 0, 90, 0},
         {0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 8, 0, 8, 0}},
        {"one pixel wide: unchanged", 1, -1, {{0, 0}}, {9}, {9}},
        {"outside the image: skipped", 4, -1, {{4, 0}, {0, 1}}, {1, 2, 3, 4}, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetList(c.list);
        auto filter = MakeFilter();
        auto image = MakeImage(ibpfMono8, c.width, 1, c.row);
        if (c.parity >= 0)
            image->SetAttribute(0, c.parity);
        EXPECT_EQ(Run(filter, CFltDefectivePixel::modeReplace3x1Average, *image), CFltBase::statusApplied);
        EXPECT_EQ(image->Values(), c.replaced);
    }
}

TEST_F(DefectivePixelTest, MedianOfTheNeighbours) {
    struct Case {
        const char* name;
        uint32_t x, y;
        uint32_t expected;
    };
    // 3 x 3 image 10..90 with the centre and corners checked.
    const std::vector<uint32_t> values{10, 20, 30, 40, 0, 50, 60, 70, 80};
    // Neighbours outside the image are left out. The centre has eight, and an even count gives the
    // mean of the middle two: (40 + 50) / 2 = 45. The corner (0, 0) has 0, 20, 40, hence 20; the
    // edge (1, 0) has 0, 10, 30, 40, 50, hence 30. The 0 in the centre counts, since it is not
    // listed there.
    for (const Case& c : {Case{"inside", 1, 1, 45}, Case{"corner", 0, 0, 20}, Case{"edge", 1, 0, 30},
                          Case{"bottom right", 2, 2, 50}}) {
        SCOPED_TRACE(c.name);
        SetList({{c.x, c.y}});
        auto filter = MakeFilter();
        auto image = MakeImage(ibpfMono16, 3, 3, values);
        Run(filter, CFltDefectivePixel::modeReplace3x3Median, *image);
        EXPECT_EQ(image->Get(int(c.x), int(c.y)), c.expected);
    }
    // A 1 x 1 image has no neighbours: unchanged.
    SetList({{0, 0}});
    auto filter = MakeFilter();
    auto single = MakeImage(ibpfMono8, 1, 1, {9});
    Run(filter, CFltDefectivePixel::modeReplace3x3Median, *single);
    EXPECT_EQ(single->Get(0, 0), 9u);
}

TEST_F(DefectivePixelTest, ReplacementAfterA3x3Filter) {
    // RGB888Packed 7 x 7, sample k of pixel (x, y) = 10 * x + y + k.
    auto make = [&] {
        auto image = MakeImage(ibpfRGB888Packed, 7, 7);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 7; ++x)
                for (int k = 0; k < 3; ++k)
                    image->Set(x, y, uint32_t(10 * x + y + k), k);
        return image;
    };
    // Sample 0 of the untouched image, so the expected values come from the original data and not
    // from pixels already replaced.
    auto d = [](int x, int y) { return uint32_t(10 * x + y); };
    {
        SetList({{3, 3}});
        auto filter = MakeFilter();
        auto image = make();
        EXPECT_EQ(Run(filter, CFltDefectivePixel::modeReplaceAfter3x3Filter, *image),
                  CFltBase::statusApplied);
        // The 3 x 3 block around the defect is rebuilt from pixels outside it. The centre averages
        // four pixels two steps away: (13 + 53 + 31 + 35) / 4 = 33, plus 1 for sample 1. Corner
        // (2, 2) takes (21 + 12) / 2 = 16 where 22 stood, so an unchanged block would fail.
        EXPECT_EQ(image->Get(3, 3, 1), (d(1, 3) + d(5, 3) + d(3, 1) + d(3, 5)) / 4 + 1);
        EXPECT_EQ(image->Get(2, 2, 0), (d(2, 1) + d(1, 2)) / 2);
        EXPECT_EQ(image->Get(3, 2, 0), (d(2, 1) + d(4, 1)) / 2);
        EXPECT_EQ(image->Get(2, 3, 0), (d(1, 2) + d(1, 4)) / 2);
    }
    {
        SetList({{0, 0}});
        auto filter = MakeFilter();
        auto image = make();
        const std::vector<uint32_t> before = image->Values(3);
        Run(filter, CFltDefectivePixel::modeReplaceAfter3x3Filter, *image);
        std::vector<uint32_t> after = image->Values(3);
        int changed = 0;
        for (size_t i = 0; i < after.size(); ++i)
            changed += after[i] != before[i];
        // At the image corner the sources to the left and above are missing, and the mean is taken
        // of the two that remain: (20 + 2) / 2 = 11.
        EXPECT_EQ(image->Get(0, 0, 0), (d(2, 0) + d(0, 2)) / 2);
        EXPECT_EQ(image->Get(1, 1, 0), (d(1, 2) + d(2, 1)) / 2);
        // An upper bound, because a replacement may happen to equal the old value.
        EXPECT_LE(changed, 12);  // four pixels of three samples
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 7; ++x) {
                if (x > 1 || y > 1) {
                    EXPECT_EQ(image->Get(x, y, 2), d(x, y) + 2);
                }
            }
        }
    }
    // A 3 x 3 image: the middle column's rule names column 3, outside; the whole block stays.
    SetList({{1, 1}});
    auto filter = MakeFilter();
    auto small = MakeImage(ibpfRGB888Packed, 3, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            small->Set(x, y, uint32_t(x + 3 * y));
    const std::vector<uint32_t> before = small->Values(3);
    EXPECT_EQ(Run(filter, CFltDefectivePixel::modeReplaceAfter3x3Filter, *small), CFltBase::statusApplied);
    EXPECT_EQ(small->Values(3), before);

    struct Failure {
        int format, width, height;
        const char* message;
    };
    // The list still holds (1, 1) from above, which these runs need: with an empty list the filter
    // would be inactive and report no failure.
    for (const Failure& f :
         {Failure{ibpfMono8, 8, 8,
                  "Invalid input format(ibpfMono8) reached filter DefectivePixel in "
                  "'ReplaceDefectivePixelAfter3x3Filter' mode"},
          Failure{ibpfRGB888Packed, 2, 8,
                  "When operating the filter DefectivePixel in "
                  "'ReplaceDefectivePixelAfter3x3Filter' mode the minimum image size is 3x3. "
                  "Here we got 2x8"}}) {
        auto image = MakeImage(f.format, f.width, f.height);
        // Empties the log, so the search below sees the messages of this run alone.
        takeLog();
        EXPECT_EQ(Run(filter, CFltDefectivePixel::modeReplaceAfter3x3Filter, *image), CFltBase::statusFailed);
        EXPECT_NE(takeLog().find(f.message), std::string::npos) << f.message;
    }
}

TEST_F(DefectivePixelTest, DetectionThresholds) {
    // 20 x 20 Mono8 of 100 at sensor offset (100, 50) with planted pixels; window averages stay at 100.
    struct Case {
        const char* name;
        int mode, percent, leaky;
        std::vector<std::pair<uint32_t, uint32_t>> found;
    };
    // Around an average of 100, 15 percent puts the limits at 85 and 115: 80 is cold, 180 and 255
    // are hot, 101 is neither. At 0 percent 101 counts too. At 160 percent the hot limit would be
    // 260 but is held at 255, which 255 does not exceed. The leaky limit is added to the average:
    // 100 + 50 = 150 catches 180 and 255, 100 + 120 = 220 just 255.
    const Case cases[] = {
        {"cold", CFltDefectivePixel::modeCalibrateCold, 15, 0, {{113, 54}}},
        {"hot", CFltDefectivePixel::modeCalibrateHot, 15, 0, {{103, 52}, {105, 61}}},
        {"hot and cold",
         CFltDefectivePixel::modeCalibrateHotAndCold,
         15,
         0,
         {{103, 52}, {113, 54}, {105, 61}}},
        {"p 0: any deviation",
         CFltDefectivePixel::modeCalibrateHotAndCold,
         0,
         0,
         {{103, 52}, {113, 54}, {105, 61}, {110, 68}}},
        {"hot limit 255", CFltDefectivePixel::modeCalibrateHot, 160, 0, {}},
        {"leaky 50", CFltDefectivePixel::modeCalibrateLeaky, 0, 50, {{103, 52}, {105, 61}}},
        {"leaky 120", CFltDefectivePixel::modeCalibrateLeaky, 0, 120, {{105, 61}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetList({});
        auto filter = MakeFilter();
        filter.deviationPercent = c.percent;
        filter.leakyLimit = uint8_t(c.leaky);
        auto image = MakeImage(ibpfMono8, 20, 20, std::vector<uint32_t>(400, 100));
        image->Set(3, 2, 180);
        image->Set(13, 4, 80);
        image->Set(5, 11, 255);
        image->Set(10, 18, 101);
        // Attributes 1 and 2 carry the sensor offset, which is added to what is found: image pixel
        // (3, 2) is listed as (103, 52).
        image->SetAttribute(1, 100);
        image->SetAttribute(2, 50);
        EXPECT_EQ(Run(filter, c.mode, *image), CFltBase::statusApplied);
        EXPECT_EQ(List(), c.found);
        EXPECT_EQ(image->Get(3, 2), 180u);  // detection leaves the image alone
        // A second run lists nothing twice.
        Run(filter, c.mode, *image);
        EXPECT_EQ(List(), c.found);
    }
}

TEST_F(DefectivePixelTest, BayerDetectionAveragesEachColourOnItsOwn) {
    // Parity 1: class 1 (R) at (0, 0), classes 0 and 3 (G) at (1, 0) and (0, 1), class 2 (B) at (1, 1).
    auto image = MakeImage(ibpfMono12, 24, 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            // Gives 1, 0 on even rows and 3, 2 on odd ones. An average over mixed classes would be
            // 1125 and list the R pixels at 2000 as hot; finding just the two planted pixels shows
            // that the colours are kept apart.
            const int index = 1 ^ (x & 1) ^ (2 * (y & 1));
            image->Set(x, y, index == 1 ? 2000 : index == 2 ? 500 : 1000);
        }
    image->SetAttribute(0, 1);
    image->Set(7, 4, 1300);  // a G pixel 30 % above the G average, far below R
    image->Set(8, 9, 1300);  // a G pixel of the other row class
    auto filter = MakeFilter();
    EXPECT_EQ(Run(filter, CFltDefectivePixel::modeCalibrateHotAndCold, *image), CFltBase::statusApplied);
    EXPECT_EQ(List(), (std::vector<std::pair<uint32_t, uint32_t>>{{7, 4}, {8, 9}}));
}

TEST_F(DefectivePixelTest, SmallImagesAndFullLists) {
    auto filter = MakeFilter();
    filter.deviationPercent = 15;
    auto narrow = MakeImage(ibpfMono8, 12, 30, std::vector<uint32_t>(360, 100));
    narrow->Set(2, 2, 200);
    takeLog();
    Run(filter, CFltDefectivePixel::modeCalibrateHot, *narrow);
    // The whole text is compared, including the number after the function name and the line end,
    // so a change to the message in the filter has to be repeated here.
    EXPECT_EQ(
        takeLog(),
        "kz::CFltDefectivePixel::DetectDefectivePixels(379): Forcefully decreasing local area size from "
        "10x10 to 6x6 due to small input image size(12x30)!\n");
    EXPECT_EQ(List(), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 2}}));
    // One pixel high: nothing found, nothing logged.
    auto line = MakeImage(ibpfMono8, 5, 1, {100, 100, 250, 100, 100});
    SetList({});
    Run(filter, CFltDefectivePixel::modeCalibrateHot, *line);
    EXPECT_TRUE(List().empty());
    EXPECT_EQ(takeLog(), "");
    // A full list stays as it is, unsorted.
    maximum_ = 2;
    // Written directly because SetList would sort it. The image still holds its hot pixel at (2,
    // 2), so an unchanged list shows that a full one is neither extended nor reordered.
    xs_ = {9, 1};
    ys_ = {9, 1};
    Run(filter, CFltDefectivePixel::modeCalibrateHot, *narrow);
    EXPECT_EQ(List(), (std::vector<std::pair<uint32_t, uint32_t>>{{9, 9}, {1, 1}}));
    // Replacement on an empty list: the filter is inactive.
    SetList({});
    auto image = MakeImage(ibpfMono8, 3, 1, {1, 2, 3});
    // Run asks for activation, but with nothing to replace the status must still say not active.
    EXPECT_EQ(Run(filter, CFltDefectivePixel::modeReplace3x1Average, *image), CFltBase::statusNotActive);
}

}  // namespace
}  // namespace kz::test
