#include "imageprocessing/filters/CFltBase.h"

#include "FilterRequestFixture.h"
#include "driver/Buffer.h"
#include "driver/PixelFormat.h"
#include "foundation/Exceptions.h"
#include "imageprocessing/filters/FilterExceptions.h"
#include "imageprocessing/filters/SkippedBufferStatistics.h"

#include <functional>
#include <stdexcept>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

// Heap memory with the alignment a test asks for.
class HeapBuffer : public CBuffer {
public:
    explicit HeapBuffer(int alignment) : CBuffer(alignment, 0) {}
    ~HeapBuffer() override { delete[] m_data; }
    unsigned char* Allocate(uint64_t size, uint64_t& capacity) override {
        capacity = size;
        return new unsigned char[size];
    }
    void Free(unsigned char* memory) override { delete[] memory; }
    bool IsRingBlock() const override { return false; }
};

class TestFilter : public CFltBase {
public:
    explicit TestFilter(std::initializer_list<int> formats, bool active = true)
        : CFltBase("TestFilter", active) {
        for (int format : formats)
            AddSupportedInputFormat(format);
    }
    CImageLayout2D* DoExecute(CDriver&, CProcHead&, CImageLayout2D* image) override {
        ++calls;
        return work ? work(image) : image;
    }
    bool RequiresOutputBuffer() const override { return needsOutput; }
    using CFltBase::AddSupportedInputFormat;
    using CFltBase::OutputImageLink;

    std::function<CImageLayout2D*(CImageLayout2D*)> work;
    bool needsOutput = false;
    int calls = 0;
};

// A layout of a format and size without a buffer.
struct Img : CImageLayout2D {
    Img(int format, int width, int height) : CImageLayout2D(format) {
        SetWidth(width);
        SetHeight(height);
    }
};

using FltBaseTest = FilterRequestFixture;

constexpr const char* kNotSupportedTail =
    " Processing of buffers using this format will be skipped by this particular filter and will be "
    "forwarded to "
    "the next filter in line!\n";

TEST_F(FltBaseTest, ExecuteStatusTable) {
    CImageLayout2D other(ibpfMono8);
    struct Case {
        const char* what;
        bool active;
        int format;  // -2: null image
        int width, height;
        std::function<CImageLayout2D*(CImageLayout2D*)> work;
        int status;
        bool ran;
        bool returnsOther;
        std::string log;
    } cases[] = {
        {"inactive, null image", false, -2, 0, 0, nullptr, 0, false, false, ""},
        {"inactive, unsupported", false, ibpfRGB888Packed, 4, 4, nullptr, 0, false, false, ""},
        {"null image", true, -2, 0, 0, nullptr, 2, false, false,
         "kz::CFltBase::Execute: ERROR! Invalid(NULL) image layout pointer passed into TestFilter.\n"},
        {"unsupported format", true, ibpfRGB888Packed, 4, 4, nullptr, 2, false, false,
         std::string("kz::CFltBase::Execute: Pixel format 'ibpfRGB888Packed' is not supported by filter "
                     "'TestFilter'.") +
             kNotSupportedTail},
        {"width 0", true, ibpfMono8, 0, 5, nullptr, 2, false, false,
         "Invalid input buffer(width: 0, height: 5) fed into filter TestFilter.\n"},
        {"height 0", true, ibpfMono8, 7, 0, nullptr, 2, false, false,
         "Invalid input buffer(width: 7, height: 0) fed into filter TestFilter.\n"},
        {"filter raises", true, ibpfMono8, 4, 4,
         [](CImageLayout2D*) -> CImageLayout2D* {
             raiseInternalFilterException("kz::CFltTest::DoExecute", "");
         },
         2, true, false,
         "kz::CFltBase::Execute: ERROR! An exception was raised while applying filter "
         "TestFilter('kz::CFltTest::DoExecute' raised an internal exception (additional information: "
         "none)/-4002). "
         "Image content may no longer be consistent.\n"},
        {"applied in place", true, ibpfMono8, 4, 4, nullptr, 1, true, false, ""},
        {"applied into a destination", true, ibpfMono8, 4, 4, [&](CImageLayout2D*) { return &other; }, 1,
         true, true, ""},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestFilter filter({ibpfMono8, ibpfMono16}, c.active);
        filter.work = c.work;
        Img layout(c.format == -2 ? ibpfMono8 : c.format, c.width, c.height);
        CImageLayout2D* input = c.format == -2 ? nullptr : &layout;
        int status = 3;
        CImageLayout2D* result = filter.Execute(*driver_, *request_, input, status);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(filter.calls, c.ran ? 1 : 0);
        EXPECT_EQ(result, c.returnsOther ? &other : input);
        EXPECT_EQ(takeLog(), c.log);
    }
}

// Buffer parts of which none is the image: the filter does not run, says nothing and counts no skip.
TEST_F(FltBaseTest, BufferPartsWithoutAnImagePartAreNotApplicable) {
    struct Case {
        const char* what;
        unsigned parts;
        int64_t imagePart;
        bool nullImage;
        int format;
        int status;
        bool ran;
        std::string log;
    } cases[] = {
        {"no parts", 0, -1, false, ibpfMono8, 1, true, ""},
        {"parts, no image part", 2, -1, false, ibpfMono8, 4, false, ""},
        {"parts, no image part, unsupported format", 2, -1, false, ibpfRGB888Packed, 4, false, ""},
        {"parts with the image part", 2, 1, false, ibpfMono8, 1, true, ""},
        {"parts, no image part, null image", 2, -1, true, ibpfMono8, 2, false,
         "kz::CFltBase::Execute: ERROR! Invalid(NULL) image layout pointer passed into TestFilter.\n"},
    };
    SkippedBufferStatistics statistics(&driver_->logWriter(), "Stage");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        request_->UpdateBufferPartCount(c.parts);
        request_->SetImagePartIndex(c.imagePart);
        TestFilter filter({ibpfMono8});
        filter.SetSkippedBufferStatistics(&statistics);
        Img layout(c.format, 4, 4);
        CImageLayout2D* input = c.nullImage ? nullptr : &layout;
        int status = 3;
        EXPECT_EQ(filter.Execute(*driver_, *request_, input, status), input);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(filter.calls, c.ran ? 1 : 0);
        EXPECT_EQ(takeLog(), c.log);
        EXPECT_EQ(statistics.count(), 0u);
    }
    // An inactive filter does not look at the parts.
    TestFilter inactive({ibpfMono8}, false);
    Img layout(ibpfMono8, 4, 4);
    int status = 3;
    inactive.Execute(*driver_, *request_, &layout, status);
    EXPECT_EQ(status, 0);
}

TEST_F(FltBaseTest, AStoreFailureWhileCountingThePartsLeavesExecuteWithStatus2) {
    TestFilter filter({ibpfMono8});
    Img layout(ibpfMono8, 4, 4);
    int status = 3;
    FeatTestFailCall(1, -2021);
    EXPECT_THROW(filter.Execute(*driver_, *request_, &layout, status), Ekz);
    FeatTestFailCall(0, 0);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(filter.calls, 0);
}

TEST_F(FltBaseTest, LayoutErrorsInsideTheFilterAreCaught) {
    TestFilter filter({});
    filter.work = [](CImageLayout2D* in) {
        CImageLayout2D::GetBytesPerPixel(19);
        return in;
    };
    Img layout(ibpfMono8, 2, 2);
    int status = 3;
    EXPECT_EQ(filter.Execute(*driver_, *request_, &layout, status), &layout);
    EXPECT_EQ(status, 2);
    const std::string log = takeLog();
    EXPECT_NE(
        log.find(
            "An exception was raised while applying filter TestFilter(An unhandled format was encountered "
            "in '"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find(": 19/-4070). Image content may no longer be consistent.\n"), std::string::npos)
        << log;
}

// The two guards that raise the standard invalid-argument exception are not the framework's: they leave.
TEST_F(FltBaseTest, StandardInvalidArgumentLeavesExecuteWithStatus2) {
    Img layout(ibpfMono8, 4, 4);
    layout.AttachBuffer(std::make_unique<HeapBuffer>(3));
    ASSERT_TRUE(layout.GetBuffer()->Reserve(16));
    struct Case {
        const char* what;
        std::function<CImageLayout2D*(CImageLayout2D*)> work;
    } cases[] = {
        {"impossible buffer alignment",
         [](CImageLayout2D* in) {
             in->GetBuffer()->GetAlignedPointer();
             return in;
         }},
        {"bit depth beyond the sample width",
         [](CImageLayout2D*) -> CImageLayout2D* { throw std::invalid_argument("bit depth too large"); }},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestFilter filter({ibpfMono8});
        filter.work = c.work;
        int status = 3;
        EXPECT_THROW(filter.Execute(*driver_, *request_, &layout, status), std::invalid_argument);
        EXPECT_EQ(status, 2);
        EXPECT_EQ(takeLog(), "");
    }
}

TEST_F(FltBaseTest, EmptySupportedSetAcceptsEveryFormatInExecuteButNotInRequire) {
    TestFilter filter({});
    Img layout(ibpfYUV411_UYYVYY_Packed, 4, 4);
    int status = 3;
    filter.Execute(*driver_, *request_, &layout, status);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(filter.IsInputFormatSupported(&layout));
    EXPECT_FALSE(TestFilter({ibpfMono8}).IsInputFormatSupported(nullptr));
    try {
        filter.RequireSupportedInputFormat(&layout);
        ADD_FAILURE() << "no exception";
    } catch (const EInvalidInputFormat& e) {
        EXPECT_EQ(e.getErrorString(), "TestFilter");
        EXPECT_EQ(e.getErrorCode(), -4000);
    }
    EXPECT_THROW(filter.RequireSupportedInputFormat(nullptr), EInvalidInputFormat);
}

TEST_F(FltBaseTest, RequireReleasesTheBufferOfARejectedImage) {
    TestFilter filter({ibpfMono16});
    Img layout(ibpfMono8, 4, 4);
    layout.AttachBuffer(std::make_unique<HeapBuffer>(1));
    layout.GetBuffer()->SetDeleteWhenReleased(true);
    layout.GetBuffer()->Lock();
    EXPECT_THROW(filter.RequireSupportedInputFormat(&layout), EInvalidInputFormat);
    EXPECT_EQ(layout.GetBuffer(), nullptr);
    layout.SetFormat(ibpfMono16);
    EXPECT_NO_THROW(filter.RequireSupportedInputFormat(&layout));
}

TEST_F(FltBaseTest, SkippedBuffersAreCountedAndReportedOnce) {
    SkippedBufferStatistics statistics(&driver_->logWriter(), "Stage");
    TestFilter filter({ibpfMono8});
    filter.SetSkippedBufferStatistics(&statistics);
    Img rgb(ibpfRGB888Packed, 4, 4), yuv(ibpfYUV422Packed, 4, 4), mono(ibpfMono8, 4, 4);
    int status = 3;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(filter.Execute(*driver_, *request_, &rgb, status), &rgb);
        EXPECT_EQ(status, 2);
    }
    EXPECT_EQ(takeLog(), std::string("Pixel format 'ibpfRGB888Packed' is not supported by filter 'Stage'.") +
                             kNotSupportedTail);
    EXPECT_EQ(statistics.count(), 3u);
    filter.Execute(*driver_, *request_, &mono, status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(takeLog(),
              "3 buffers with pixel format 'ibpfRGB888Packed' have been skipped by filter 'Stage'!\n");
    EXPECT_EQ(statistics.count(), 0u);
    EXPECT_EQ(statistics.lastSkippedFormat(), -1);

    // A change from one unsupported format to another is logged; the count runs on under the last.
    filter.Execute(*driver_, *request_, &rgb, status);
    filter.Execute(*driver_, *request_, &yuv, status);
    EXPECT_EQ(takeLog(), std::string("Pixel format 'ibpfRGB888Packed' is not supported by filter 'Stage'.") +
                             kNotSupportedTail +
                             "Pixel format 'ibpfYUV422Packed' is not supported by filter 'Stage'." +
                             kNotSupportedTail);
    statistics.report();
    EXPECT_EQ(takeLog(),
              "2 buffers with pixel format 'ibpfYUV422Packed' have been skipped by filter 'Stage'!\n");
    statistics.report();
    EXPECT_EQ(takeLog(), "");

    // One skip, reported when the record goes away.
    {
        SkippedBufferStatistics single(&driver_->logWriter(), "Other");
        filter.SetSkippedBufferStatistics(&single);
        filter.Execute(*driver_, *request_, &yuv, status);
        takeLog();
    }
    EXPECT_EQ(takeLog(),
              "1 buffer with pixel format 'ibpfYUV422Packed' have been skipped by filter 'Other'!\n");
}

TEST_F(FltBaseTest, WithoutStatisticsEveryUnsupportedBufferIsLogged) {
    TestFilter filter({ibpfMono8});
    Img rgb(ibpfRGB888Packed, 4, 4);
    int status = 3;
    filter.Execute(*driver_, *request_, &rgb, status);
    filter.Execute(*driver_, *request_, &rgb, status);
    const std::string one = std::string(
                                "kz::CFltBase::Execute: Pixel format 'ibpfRGB888Packed' is not supported by "
                                "filter 'TestFilter'.") +
                            kNotSupportedTail;
    EXPECT_EQ(takeLog(), one + one);
}

TEST_F(FltBaseTest, AValueThatIsNoFormatIsLoggedByNumber) {
    TestFilter filter({ibpfMono8});
    Img layout(ibpfMono8, 4, 4);
    layout.SetFormat(19);
    int status = 3;
    filter.Execute(*driver_, *request_, &layout, status);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(
        takeLog(),
        std::string("kz::CFltBase::Execute: Pixel format '19' is not supported by filter 'TestFilter'.") +
            kNotSupportedTail);
    {
        SkippedBufferStatistics statistics(&driver_->logWriter(), "Stage");
        filter.SetSkippedBufferStatistics(&statistics);
        filter.Execute(*driver_, *request_, &layout, status);
    }
    EXPECT_NE(takeLog().find("1 buffer with pixel format '19' have been skipped by filter 'Stage'!\n"),
              std::string::npos);
}

TEST_F(FltBaseTest, SetActiveAnswersTheBufferNeedAndSetOutputFormatLinksTheOwnLayout) {
    TestFilter filter({ibpfMono8}, false);
    EXPECT_FALSE(filter.IsActive());
    EXPECT_EQ(filter.GetOutputFormat(), 0);
    EXPECT_EQ(filter.OutputImageLink(), nullptr);
    filter.needsOutput = true;
    // Only an active filter needs its destination.
    EXPECT_FALSE(filter.SetActive(false));
    EXPECT_TRUE(filter.SetActive(true));
    EXPECT_TRUE(filter.IsActive());
    filter.SetOutputFormat(ibpfRGB888Packed);
    EXPECT_EQ(filter.GetOutputFormat(), ibpfRGB888Packed);
    ASSERT_NE(filter.OutputImageLink(), nullptr);
    EXPECT_EQ(filter.OutputImageLink()->GetFormat(), ibpfRGB888Packed);
    EXPECT_EQ(filter.OutputImageLink()->GetWidth(), 0);
    EXPECT_EQ(filter.GetName(), "TestFilter");
}

TEST(FltBasePreference, ListsByClass) {
    struct Case {
        std::vector<int> supported;
        int input;
        std::vector<int> expected;
    } cases[] = {
        {{ibpfMono8, ibpfMono12, ibpfRGB888Packed, ibpfRGB121212Packed},
         ibpfMono12,
         {ibpfMono12, ibpfMono8, ibpfRGB121212Packed, ibpfRGB888Packed}},
        {{ibpfMono8, ibpfMono12, ibpfRGB888Packed, ibpfRGB121212Packed},
         0,
         {ibpfMono8, ibpfMono12, ibpfRGB888Packed, ibpfRGB121212Packed}},
        // Mono more than 8 bits: the deep packed group is led by its entry of the same depth.
        {{ibpfRGB101010Packed, ibpfRGB161616Packed, ibpfMono16, ibpfMono8},
         ibpfMono16,
         {ibpfMono16, ibpfMono8, ibpfRGB161616Packed, ibpfRGB101010Packed}},
        // Without an entry of the depth, the closest leads (14 bits: 16 before 10).
        {{ibpfRGB101010Packed, ibpfRGB161616Packed, ibpfMono16},
         ibpfMono14,
         {ibpfMono16, ibpfRGB161616Packed, ibpfRGB101010Packed}},
        // Deep packed colour: the deep mono group is led by its entry of the same depth.
        {{ibpfMono10, ibpfMono12, ibpfRGB888Packed, ibpfRGB101010Packed, ibpfRGB121212Packed},
         ibpfRGB121212Packed,
         {ibpfRGB121212Packed, ibpfRGB101010Packed, ibpfRGB888Packed, ibpfMono12, ibpfMono10}},
        // The input's first occurrence swaps with the first entry (not a rotation).
        {{ibpfRGBx888Packed, ibpfRGB888Packed, ibpfBGR888Packed, ibpfMono8},
         ibpfBGR888Packed,
         {ibpfBGR888Packed, ibpfRGB888Packed, ibpfRGBx888Packed, ibpfMono8}},
        {{ibpfMono8, ibpfRGB888Planar, ibpfYUV422Packed, ibpfRGB161616Packed},
         ibpfYUV444Planar,
         {ibpfRGB888Planar, ibpfYUV422Packed, ibpfRGB161616Packed, ibpfMono8}},
        {{ibpfMono8, ibpfMono16, ibpfRGBx888Planar, ibpfRGB888Packed},
         ibpfMono8,
         {ibpfMono8, ibpfMono16, ibpfRGBx888Planar, ibpfRGB888Packed}},
        // An unsupported input only picks the class order.
        {{ibpfMono8, ibpfRGB888Packed}, ibpfBGR888Packed, {ibpfRGB888Packed, ibpfMono8}},
        {{}, ibpfMono8, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "input " << c.input);
        TestFilter filter({});
        for (int format : c.supported)
            filter.AddSupportedInputFormat(format);
        EXPECT_EQ(filter.GetSupportedFormatsByPreference(c.input), c.expected);
    }
}

TEST(FltBasePreference, CachedPerInputFormat) {
    TestFilter filter({ibpfMono8, ibpfMono12});
    const std::vector<int>& first = filter.GetSupportedFormatsByPreference(ibpfMono12);
    EXPECT_EQ(first, (std::vector<int>{ibpfMono12, ibpfMono8}));
    // Formats added after the first call show only once the input changes.
    filter.AddSupportedInputFormat(ibpfMono16);
    EXPECT_EQ(&filter.GetSupportedFormatsByPreference(ibpfMono12), &first);
    EXPECT_EQ(first, (std::vector<int>{ibpfMono12, ibpfMono8}));
    EXPECT_EQ(filter.GetSupportedFormatsByPreference(ibpfMono8),
              (std::vector<int>{ibpfMono8, ibpfMono12, ibpfMono16}));
}

TEST(FltBasePreference, RegistrationKeepsOneSetEntryAndEveryListEntry) {
    TestFilter filter({ibpfMono8, ibpfMono8, ibpfRaw});
    EXPECT_EQ(filter.GetSupportedFormats(), (std::set<int>{ibpfRaw, ibpfMono8}));
    EXPECT_EQ(filter.GetSupportedFormatsByPreference(ibpfMono8),
              (std::vector<int>{ibpfMono8, ibpfMono8, ibpfRaw}));
}

TEST(FilterExceptions, Texts) {
    const auto message = [](const std::function<void()>& raise) {
        try {
            raise();
        } catch (const EImageProcessing& e) {
            EXPECT_EQ(e.getErrorCode(), -4002);
            return e.getErrorString();
        }
        return std::string("no exception");
    };
    EXPECT_EQ(message([] { raiseImageProcessingException("text"); }), "text");
    EXPECT_EQ(message([] { raiseInternalFilterException("kz::CFltLUT::DoExecute", "x"); }),
              "'kz::CFltLUT::DoExecute' raised an internal exception (additional information: x)");
    EXPECT_EQ(message([] { raiseInternalFilterException("kz::CFltLUT::DoExecute", ""); }),
              "'kz::CFltLUT::DoExecute' raised an internal exception (additional information: none)");
    EXPECT_EQ(
        message([] { raiseInternalFilterExceptionWithCode("kz::CFltMirror::DoExecute", -6, "ippiMirror"); }),
        "'kz::CFltMirror::DoExecute' raised an internal exception (errorCode: -6, additional information: "
        "ippiMirror)");
}

}  // namespace
}  // namespace kz::test
