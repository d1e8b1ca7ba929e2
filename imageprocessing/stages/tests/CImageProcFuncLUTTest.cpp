// The LUT stage over a real request: the switch and the modes change the image as the tables say, the
// computed gamma and interpolated tables, the tables a request carries, and the *.csv import.
#include "imageprocessing/stages/CImageProcFuncLUT.h"

#include "foundation/DebugOutput.h"
#include "foundation/ErrorCodes.h"
#include "foundation/Exceptions.h"
#include "imageprocessing/stages/tests/PipelineTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kz::test {
namespace {

// Positions in the list that Op() walks to. The values index listEntry() directly, so they must
// follow the order of the store's list.
enum : uint16_t { eEnable = 0, eMode = 1, eInterpolationMode = 2, eMappingSoftware = 5 };
// Positions within one LUT's list, counted on from 0, so lImport is 10. Inserting a name in the
// middle shifts every later one and makes Lut() return a different property.
enum : uint16_t {
    lGamma = 0,
    lGammaAlpha,
    lGammaMode,
    lThreshold,
    lInverter,
    lValueCount,
    lInput,
    lOutput,
    lDirect,
    lFileName,
    lImport
};
// Values for the eMode property. The filter reports the same number back, which
// ADirectTableInvertsTheImage checks through GetLUTMode().
constexpr int kDirect = 2;
constexpr int kGamma = 1;
constexpr int kInterpolated = 0;

// Sizes the result by the property's present valueCount(), so a table that an import made shorter
// or longer also differs in length when two snapshots are compared.
std::vector<int32_t> readInts(int handle) {
    const Property p(handle);
    std::vector<int32_t> v(size_t(p.valueCount()));
    for (size_t i = 0; i < v.size(); ++i) {
        v[i] = p.readInt(int32_t(i));
    }
    return v;
}

// Writes index by index from 0. Entries behind values.size() get no write and keep what they held.
void writeInts(int handle, const std::vector<int32_t>& values) {
    Property p(handle);
    for (size_t i = 0; i < values.size(); ++i) {
        p.writeInt(values[i], int32_t(i));
    }
}

class LUTStageTest : public PipelineFixture {
protected:
    // The base SetUp must come first, because the lines after it already use driver_.
    void SetUp() override {
        PipelineFixture::SetUp();
        stage_ = static_cast<CImageProcFuncLUT*>(driver_->GetFuncObject(foiLUT));
        // list_ serves as a stepping stone here: first it holds ImageProcessing, then its child
        // LUTOperations, which is the value the helpers rely on.
        list_ = childOf(driver_->GetBaseSetting(), "ImageProcessing");
        list_ = childOf(list_, "LUTOperations");
        lut0_ = Component(Component(childOf(list_, "LUTs")).firstChild()).firstChild();
    }
    int Op(uint16_t e) const { return Component(Component(list_).firstChild()).listEntry(e); }
    // Starts at the first child of LUTs and takes one sibling step per LUT number: 0 stays on the
    // first entry, 2 moves on twice. The properties hang below that entry's own first child.
    int Lut(uint16_t e, int lut = 0) const {
        int entry = Component(childOf(list_, "LUTs")).firstChild();
        for (int n = 0; n < lut; ++n) {
            entry = Component(entry).nextSibling();
        }
        return Component(Component(entry).firstChild()).listEntry(e);
    }
    // The mode is written before the enable, so the stage is never switched on with the previous
    // mode still in the setting.
    void Switch(int mode) {
        Property(Op(eMode)).writeInt(mode, 0);
        Property(Op(eEnable)).writeInt(1, 0);
    }
    std::vector<uint8_t> Image() const {
        return Bytes(request_->GetImageLayout()->GetBuffer()->GetAlignedPointer());
    }
    // The filter belongs to the data the stage keeps for this request number, so it shows what was
    // handed over for this request and not what the setting holds now.
    CFltLUT& Filter() {
        return static_cast<CImageProcFuncLUT::CData*>(stage_->GetData(request_->GetRequestNr()))->Filter();
    }
    // The entries an import may change.
    std::vector<std::vector<int32_t>> Snapshot() const {
        // ResultAndValues addresses this by position: 0 is the pair count, 1 the input levels, 2
        // the output values, 3 the direct table. Keep the order when adding an entry.
        return {{Property(Lut(lValueCount)).readInt(0)},
                readInts(Lut(lInput)),
                readInts(Lut(lOutput)),
                readInts(Lut(lDirect))};
    }
    int Import(const std::string& name, const std::string& contents) {
        const std::filesystem::path path = dataDir_ / name;
        // The stream is a temporary that is destroyed at the end of this statement. That flushes
        // and closes the file before FileImport opens it.
        std::ofstream(path) << contents;
        Property(Lut(lFileName)).writeString(path.string(), 0);
        // Calls the import directly with the handle of the import entry. The file name must
        // already be in the setting, as the stage takes it from there.
        return stage_->FileImport(Lut(lImport));
    }

    DebugOutputCapture debug_;
    CImageProcFuncLUT* stage_ = nullptr;
    int list_ = -1;
    int lut0_ = -1;
};

TEST_F(LUTStageTest, OffPassesTheImageUnchanged) {
    Run();
    EXPECT_EQ(Image(), Expected(pattern));
    // The status is read from the request's published properties, so they have to be updated after
    // the run and before PublishedStatus().
    request_->UpdateRequestProperties();
    EXPECT_EQ(PublishedStatus(stage_->GetChainPosition()), CFltBase::statusNotActive);
}

TEST_F(LUTStageTest, ADirectTableInvertsTheImage) {
    Switch(kDirect);
    std::vector<int32_t> inverted(256);
    for (int v = 0; v < 256; ++v) {
        // Level 0 becomes 255, level 100 becomes 155 and level 255 becomes 0.
        inverted[size_t(v)] = 255 - v;
    }
    writeInts(Lut(lDirect), inverted);
    Run();
    EXPECT_EQ(Image(), Expected([](size_t i) { return uint8_t(255 - pattern(i)); }));
    request_->UpdateRequestProperties();
    EXPECT_EQ(PublishedStatus(stage_->GetChainPosition()), CFltBase::statusApplied);
    // The request's table: the direct values and one entry 2^8 behind them.
    ASSERT_EQ(Filter().Tables().values[0].size(), 257u);
    // Entry 0 is the inverted value written above (255 - 0). Entry 256 was not written by the
    // test: the stage appends it, and its value equals its index.
    EXPECT_EQ(Filter().Tables().values[0][0], 255);
    EXPECT_EQ(Filter().Tables().values[0][256], 256);
    EXPECT_EQ(Filter().GetLUTMode(), kDirect);
}

// No gamma property is written, so this pins the defaults: entry v must hold v in each of the
// kLUTCount tables, and the run must have left none of them marked for recalculation.
TEST_F(LUTStageTest, DefaultGammaIsTheIdentity) {
    Switch(kGamma);
    Run();
    EXPECT_EQ(Image(), Expected(pattern));
    request_->UpdateRequestProperties();
    EXPECT_EQ(PublishedStatus(stage_->GetChainPosition()), CFltBase::statusApplied);
    for (int n = 0; n < CImageProcFuncLUT::kLUTCount; ++n) {
        const std::vector<int32_t>& t = stage_->GetComputedTable(n);
        ASSERT_EQ(t.size(), 256u);
        for (int v = 0; v < 256; ++v) {
            // An assertion rather than an expectation, so a wrong table stops the test at its
            // first bad entry instead of reporting up to 256 of them.
            ASSERT_EQ(t[size_t(v)], v) << "LUT " << n;
        }
        EXPECT_FALSE(stage_->NeedsRecalculation(n));
    }
}

TEST_F(LUTStageTest, InterpolatedSoftwareTablesAreThePairs) {
    Switch(kInterpolated);
    Run();
    // Pairs (0, 255), (255, 0): the straight line, with 255 (the last level) left as it is.
    EXPECT_EQ(Image(), Expected([](size_t i) {
                  // A pixel of 254 becomes 1, while 255 stays 255 although the second pair maps it
                  // to 0.
                  const uint8_t v = pattern(i);
                  return v == 255 ? v : uint8_t(255 - v);
              }));
    // In this mode the request's tables hold the two pairs as they are, not 256 expanded entries.
    // The filter interpolates between them itself.
    EXPECT_EQ(Filter().Tables().levels[0], (std::vector<int32_t>{0, 255}));
    EXPECT_EQ(Filter().Tables().values[0], (std::vector<int32_t>{255, 0}));
}

struct GammaCase {
    const char* name;
    double gamma;
    double alpha;
    int mode;
    // Chooses the exponent: true takes 1 / gamma, false takes gamma. With gamma 2.0, true gives
    // entry 64 as (int)(sqrt(64/255) * 255) = 127, and false gives entry 128 as (int)(128 * 128 /
    // 255) = 64.
    bool inverter;
    // Pairs of table index and expected value. Entries that are not listed are not checked.
    std::vector<std::pair<size_t, int32_t>> entries;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of GammaCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const GammaCase& c, std::ostream* out) {
    *out << c.name;
}

class LUTGamma : public LUTStageTest, public testing::WithParamInterface<GammaCase> {};

// Calculates the table without running a request, so no Switch() is needed. Results are truncated,
// not rounded: in AlphaClampsAtZero entry 170 is (2/3 * 1.5 - 0.5) * 255 = 127.5 and is stored as
// 127.
TEST_P(LUTGamma, Entries) {
    const GammaCase& c = GetParam();
    Property(Lut(lGamma)).writeDouble(c.gamma, 0);
    Property(Lut(lGammaAlpha)).writeDouble(c.alpha, 0);
    Property(Lut(lGammaMode)).writeInt(c.mode, 0);
    // The inverter flag is passed as an argument here and is not read from the lInverter property.
    // With 0x80008 the table has 256 entries, as asserted below.
    stage_->CalculateGammaLUT(Lut(lGamma), 0x80008, c.inverter);
    const std::vector<int32_t>& t = stage_->GetComputedTable(0);
    ASSERT_EQ(t.size(), 256u);
    for (const auto& [j, value] : c.entries) {
        EXPECT_EQ(t[j], value) << "entry " << j;
    }
}

// LinearStart, gamma 2.0 inverted, threshold 12: (int)(pow(12/255, 0.5) * 255) = 55, so entry j < 12 is
// (int)(j * 55 / 12).
INSTANTIATE_TEST_SUITE_P(
    Values, LUTGamma,
    testing::Values(GammaCase{"Identity", 1.0, 0.0, 0, true, {{0, 0}, {1, 1}, {128, 128}, {255, 255}}},
                    GammaCase{"InvertedSquareRoot", 2.0, 0.0, 0, true, {{0, 0}, {64, 127}, {255, 255}}},
                    GammaCase{"Square", 2.0, 0.0, 0, false, {{0, 0}, {128, 64}, {255, 255}}},
                    // alpha 0.5: (pow(x, 1) * 1.5 - 0.5) * 255, clamped at 0 below x = 1/3
                    GammaCase{
                        "AlphaClampsAtZero", 1.0, 0.5, 0, true, {{0, 0}, {85, 0}, {170, 127}, {255, 255}}},
                    GammaCase{"LinearStart",
                              2.0,
                              0.0,
                              1,
                              true,
                              {{0, 0}, {1, 4}, {6, 27}, {11, 50}, {12, 55}, {64, 127}, {255, 255}}}));

struct InterpolationCase {
    const char* name;
    // Passed unchanged to both calculations. In the cases 0 is the threshold, 1 the linear and 2
    // the cubic interpolation.
    int mode;
    std::vector<int32_t> in;
    std::vector<int32_t> out;
    // entry j: the computed table's value, and what the software path (the filter) makes of j
    std::vector<std::tuple<int, int32_t, int32_t>> entries;
};

void PrintTo(const InterpolationCase& c, std::ostream* out) {
    *out << c.name;
}

class LUTInterpolation : public LUTStageTest, public testing::WithParamInterface<InterpolationCase> {};

// Feeds the same pairs to the stage's own calculation and to a filter set up by hand, then
// compares each with its own expected value. The two are allowed to differ, most visibly at the
// last level.
TEST_P(LUTInterpolation, ComputedTableBesideTheSoftwarePath) {
    const InterpolationCase& c = GetParam();
    // writeInts() touches only as many entries as the case has, so the count tells the calculation
    // how many pairs belong to it.
    Property(Lut(lValueCount)).writeInt(int32_t(c.in.size()), 0);
    writeInts(Lut(lInput), c.in);
    writeInts(Lut(lOutput), c.out);
    stage_->CalculateInterpolatedLUT(Lut(lGamma), c.mode, 0x80008);
    const std::vector<int32_t>& t = stage_->GetComputedTable(0);
    ASSERT_EQ(t.size(), 256u);

    // A filter of its own, apart from the stage's. Its levels and values are the bare pairs, the
    // same form the stage hands over in InterpolatedSoftwareTablesAreThePairs.
    CFltLUT software;
    software.SetActive(true);
    software.SetLUTMode(CFltLUT::lmInterpolated);
    software.SetInterpolationMode(c.mode);
    software.Tables().levels[0] = c.in;
    software.Tables().values[0] = c.out;
    CImageLayout2D image(ibpfMono8);
    // One row of 256 mono pixels, filled so that pixel j holds the value j. After the filter has
    // run, pixel j therefore shows what level j was mapped to.
    driver_->InstallBuffer(&image, ibpfMono8, 256, 1, false, 0, 0, 0, false);
    for (int j = 0; j < 256; ++j) {
        image.GetBuffer()->GetAlignedPointer()[j] = uint8_t(j);
    }
    int status = -1;
    // The result is read back from the same image. The status is not examined: where the kit
    // refuses the levels, as in LinearZeroLastStep, the pixels show it, and 200 stays 200 instead
    // of becoming 7.
    software.Execute(*driver_, *request_, &image, status);
    for (const auto& [j, computed, viaFilter] : c.entries) {
        EXPECT_EQ(t[size_t(j)], computed) << "computed entry " << j;
        EXPECT_EQ(image.GetBuffer()->GetAlignedPointer()[j], viaFilter) << "software path at " << j;
    }
}

// Between two pairs the linear mode gives out0 + (j - in0) * (out1 - out0) / (in1 - in0).
// LinearThreePairs at 64 is 64 * 200 / 128 = 100, and LinearInner at 15 is 100 + 5 * 100 / 10 =
// 150.
INSTANTIATE_TEST_SUITE_P(
    Cases, LUTInterpolation,
    testing::Values(
        // The computed table includes the last level; the kit leaves it unchanged.
        InterpolationCase{"LinearFalling",
                          1,
                          {0, 255},
                          {255, 0},
                          {{0, 255, 255}, {100, 155, 155}, {254, 1, 1}, {255, 0, 255}}},
        InterpolationCase{
            "ThresholdFalling", 0, {0, 255}, {255, 0}, {{0, 255, 255}, {254, 255, 255}, {255, 255, 255}}},
        InterpolationCase{
            "LinearThreePairs", 1, {0, 128, 255}, {0, 200, 255}, {{64, 100, 100}, {128, 200, 200}}},
        // Below the first level the identity (scaled by outMax / inMax), above the last as well.
        InterpolationCase{"LinearInner",
                          1,
                          {10, 20},
                          {100, 200},
                          {{5, 5, 5}, {10, 100, 100}, {15, 150, 150}, {20, 200, 20}, {30, 30, 30}}},
        // A zero step in the last pair: its level gets that pair's output; the kit refuses the levels.
        InterpolationCase{
            "LinearZeroLastStep", 1, {0, 200, 200}, {0, 200, 7}, {{100, 100, 100}, {200, 7, 200}}},
        // Fewer than four levels: the cubic is the straight line.
        InterpolationCase{"CubicThreePairs",
                          2,
                          {0, 128, 255},
                          {0, 128, 255},
                          {{0, 0, 0}, {64, 64, 64}, {200, 200, 200}, {255, 255, 255}}}));

TEST_F(LUTStageTest, DirectUnderTenBitsHoldsTheWholeRangeAndOneMoreEntry) {
    // Must be set before the table is looked at, because the size and the value range of the
    // direct property follow from it: 1024 values up to 1023 instead of 256 up to 255.
    Property(Op(eMappingSoftware)).writeInt(0xA000A, 0);
    Switch(kDirect);
    EXPECT_EQ(Property(Lut(lDirect)).valueCount(), 1024);
    EXPECT_EQ(Property(Lut(lDirect)).readInt(kValueIndexMax), 1023);
    // Preparing the request is enough to fill the filter's tables, so no image is processed here.
    ASSERT_EQ(Prepare(), 0);
    // Looks at the table with index 3, although the properties read above belong to LUT 0, so the
    // size must hold beyond the first LUT. The extra entry sits at 2^10 = 1024.
    ASSERT_EQ(Filter().Tables().values[3].size(), 1025u);
    EXPECT_EQ(Filter().Tables().values[3][1024], 1024);
}

struct ImportCase {
    const char* name;
    int mode;
    const char* file;
    // A bare pointer that the case does not own. The text behind it has to live until the tests
    // have run.
    const char* contents;
    int32_t result;
    // what the import changed; empty: nothing
    std::vector<int32_t> input{}, output{}, direct{};
    const char* message = "";  // a part of what the refusal logs
};

void PrintTo(const ImportCase& c, std::ostream* out) {
    *out << c.name;
}

class LUTImport : public LUTStageTest, public testing::WithParamInterface<ImportCase> {};

// Ends each row with a newline, the last one too: lines(2, "1;2") gives "1;2\n1;2\n".
std::string lines(int count, const char* row) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += row;
        text += '\n';
    }
    return text;
}

TEST_P(LUTImport, ResultAndValues) {
    const ImportCase& c = GetParam();
    // The mode decides how a file is read: one value per row for the direct table, a pair per row
    // for the interpolated one. It is set before the first snapshot, so that whatever the switch
    // changes is not taken for the import's work.
    Switch(c.mode);
    const std::vector<std::vector<int32_t>> before = Snapshot();
    EXPECT_EQ(Import(c.file, c.contents), c.result);
    const std::vector<std::vector<int32_t>> after = Snapshot();
    if (c.result != errc::ok) {
        // A refused import must be all or nothing. MalformedValue has a good first row, and even
        // that row must not reach the setting.
        EXPECT_EQ(after, before);
        const std::string log = debug_.text();
        EXPECT_NE(log.find("kz::CImageProcFuncLUT::FileImport: ERROR"), std::string::npos);
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        return;
    }
    if (c.mode == kDirect) {
        // The store's vector write makes the imported rows the whole table.
        EXPECT_EQ(after[3], c.direct);
    } else {
        // The pair count follows the file: three rows set it to 3, and both arrays then have
        // exactly three values.
        EXPECT_EQ(after[0], (std::vector<int32_t>{int32_t(c.input.size())}));
        EXPECT_EQ(after[1], c.input);
        EXPECT_EQ(after[2], c.output);
    }
}

// These strings are at namespace scope because the cases keep just their c_str() pointers. 257
// rows are one more than the LUT holds, while the 256 rows of kAllValues fill it exactly and must
// be accepted.
const std::string kTooManyPairs = lines(257, "1;2");
const std::string kTooManyValues = lines(257, "1");
const std::string kAllValues = lines(256, "9");

// Both ';' and ',' separate the values of a pair, but a space ends the row: "0; 10" is read as the
// row "0;" and fails for lack of a second value. Values must lie in 0 to 255, and the extension is
// compared with its case, so ".CSV" is refused.
INSTANTIATE_TEST_SUITE_P(
    Files, LUTImport,
    testing::Values(
        ImportCase{"DirectValues", kDirect, "d.csv", "1\n2\n3\n", 0, {}, {}, {1, 2, 3}},
        ImportCase{
            "DirectFullTable", kDirect, "d.csv", kAllValues.c_str(), 0, {}, {}, std::vector<int32_t>(256, 9)},
        ImportCase{"PairsBothSeparators",
                   kInterpolated,
                   "p.csv",
                   "0;10\n100,20\n255;30\n",
                   0,
                   {0, 100, 255},
                   {10, 20, 30}},
        ImportCase{"SpacesSeparateRows",
                   kInterpolated,
                   "p.csv",
                   "0; 10\n255;30\n",
                   EInvalidFileContent::errorCode,
                   {},
                   {},
                   {},
                   "Strange line in file detected: 0;(not enough data)"},
        ImportCase{"MalformedValue",
                   kInterpolated,
                   "p.csv",
                   "0;10\n255;x30\n",
                   EInvalidFileContent::errorCode,
                   {},
                   {},
                   {},
                   "(invalid value 'x30')"},
        ImportCase{"ValueAboveTheMaximum",
                   kDirect,
                   "d.csv",
                   "1\n256\n",
                   EInvalidFileContent::errorCode,
                   {},
                   {},
                   {},
                   "(invalid value '256')"},
        ImportCase{"NegativeValue",
                   kInterpolated,
                   "p.csv",
                   "0;10\n-1;30\n",
                   EInvalidFileContent::errorCode,
                   {},
                   {},
                   {},
                   "(invalid value '-1')"},
        ImportCase{"MorePairsThanTheLUTHolds",
                   kInterpolated,
                   "p.csv",
                   kTooManyPairs.c_str(),
                   EInvalidFileContent::errorCode,
                   {},
                   {},
                   {},
                   "More lines in file than the LUT holds(256)"},
        ImportCase{"MoreValuesThanTheLUTHolds",
                   kDirect,
                   "d.csv",
                   kTooManyValues.c_str(),
                   EInvalidFileContent::errorCode,
                   {},
                   {},
                   {},
                   "More lines in file than the LUT holds(256)"},
        ImportCase{"OnePairIsTooFew",
                   kInterpolated,
                   "p.csv",
                   "0;10\n",
                   EInvalidFileContent::errorCode,
                   {},
                   {},
                   {},
                   "1 value pairs in file do not fit the LUT"},
        ImportCase{"WrongExtension",
                   kDirect,
                   "d.txt",
                   "1\n2\n",
                   errc::parameterMissing,
                   {},
                   {},
                   {},
                   "Invalid file type. Supported file extensions: .csv."},
        ImportCase{"UpperCaseExtension",
                   kDirect,
                   "d.CSV",
                   "1\n2\n",
                   errc::parameterMissing,
                   {},
                   {},
                   {},
                   "Supported file extensions: .csv."},
        ImportCase{"GammaHasNoImport",
                   kGamma,
                   "d.csv",
                   "1\n",
                   errc::importModeUnsupported,
                   {},
                   {},
                   {},
                   "ERROR! LUT mode Gamma does not support file imports."}));

// Two failures with different codes: no name in the setting, then a name with no file behind it.
// The log checks look for different texts, so the first message cannot satisfy the second check.
TEST_F(LUTStageTest, ImportWithoutAFileNameOrFile) {
    Switch(kDirect);
    EXPECT_EQ(stage_->FileImport(Lut(lImport)), errc::parameterMissing);
    EXPECT_NE(debug_.text().find("ERROR! Not input file name specified."), std::string::npos);
    Property(Lut(lFileName)).writeString((dataDir_ / "missing.csv").string(), 0);
    EXPECT_EQ(stage_->FileImport(Lut(lImport)), errc::importFileCannotOpen);
    EXPECT_NE(debug_.text().find("ERROR! Failed to open file "), std::string::npos);
}

}  // namespace
}  // namespace kz::test
