/*
 * Combines up to three switchable colour matrices into one 3x4 matrix and hands it to the colour
 * filter. The constructor publishes the settings list together with its handler. On a change,
 * ColorTwistFeatureChanged hides the entries without effect and has WriteResultingMatrix store the
 * product in the result rows. Those rows link the settings to the image path: IsActiveFor looks at
 * a request's three switches, and ConfigureFilter copies the rows of the request's setting into
 * the filter without computing them again. Whatever influences the product must therefore reach
 * the handler, or the filter works with old rows.
 */
#include "imageprocessing/stages/CColorTwistFunc.h"

#include "driver/CDriver.h"
#include "driver/CProcHead.h"
#include "foundation/Component.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/Property.h"
#include "imageprocessing/filters/CFltColorTwist.h"

#include <memory>
#include <string>

namespace kz {

namespace {

constexpr uint16_t kListPosition = 22;
// Positions within the published list, used both to create the entries and to find them again. A
// name ending in Row0 stands for three consecutive positions: eInputRow0 covers 2 to 4, eTwistRow0
// 6 to 8, eOutputRow0 11 to 13 and eResultRow0 14 to 16. A new entry must not land in one of these
// gaps.
enum Entry : uint16_t {
    eInputEnable = 0,
    eInputMode = 1,
    eInputRow0 = 2,
    eTwistEnable = 5,
    eTwistRow0 = 6,
    eOutputEnable = 9,
    eOutputMode = 10,
    eOutputRow0 = 11,
    eResultRow0 = 14,
};
constexpr int kRowCount = 3;
// These two input modes are handled in WriteResultingMatrix itself; any other value is passed to
// deviceSpecificInputCorrectionMatrix to look up a matrix.
constexpr int kInputModeUser = 0x11000;
constexpr int kInputModeDeviceSpecific = 0x12000;
constexpr int kOutputModeUser = 0;
constexpr int kRowFlags = 0x47;
constexpr int kResultRowFlags = 0x45;

const char* const kOrdinals[kRowCount] = {"first", "second", "third"};
constexpr const char* kHandlerName = "kz::CColorTwistFunc::ColorTwistFeatureChanged";

using Matrix3 = double[3][3];

// Output modes 1 to 5.
constexpr double kOutputMatrices[5][3][3] = {
    {{2.0213974, -0.6288806, -0.3515975},
     {-1.0081799, 1.9737207, 0.0344593},
     {0.0295489, -0.1449024, 1.3892953}},
    {{3.2280270, -1.6654528, -0.5053573},
     {-1.0081799, 1.9737207, 0.0344593},
     {0.0741072, -0.2358725, 1.4474696}},
    {{1.4728701, -0.1853286, -0.2762481},
     {-0.5253830, 1.4571944, 0.0681886},
     {0.0351745, -0.0975596, 1.2972735}},
    {{2.2421113, -0.6205016, -0.3785906},
     {-1.0645808, 2.0604922, 0.0456425},
     {0.0147698, -0.1300318, 1.1152620}},
    {{3.5654731, -1.6913141, -0.5485343},
     {-1.0664838, 2.0641755, 0.0457241},
     {0.0612245, -0.2244898, 1.1632653}},
};

// Reads three consecutive rows, first three values each. For the twist rows this leaves out the
// fourth value, the offset, which WriteResultingMatrix fetches separately.
void readRows(const Component& list, uint16_t firstRow, Matrix3& m) {
    for (int r = 0; r < kRowCount; ++r) {
        const Property row(list.listEntry(uint16_t(firstRow + r)));
        for (int c = 0; c < 3; ++c)
            m[r][c] = row.readDouble(c);
    }
}

// a x b through the filter library's product on row-pointer matrices.
void multiply(const Matrix3& a, const Matrix3& b, Matrix3& result) {
    // The product function works on arrays of row pointers, which a double[3][3] is not, so the
    // operands are copied over and the result is copied back. The deleter frees whatever was
    // allocated if the check below throws.
    std::unique_ptr<double*, void (*)(double**)> pa(allocate2DArray(3, 3), freeArray2D);
    std::unique_ptr<double*, void (*)(double**)> pb(allocate2DArray(3, 3), freeArray2D);
    std::unique_ptr<double*, void (*)(double**)> pc(allocate2DArray(3, 3), freeArray2D);
    if (!pa || !pb || !pc)
        throw std::bad_alloc();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            pa.get()[r][c] = a[r][c];
            pb.get()[r][c] = b[r][c];
        }
    }
    multiplyMatrices(3, 3, 3, pa.get(), pb.get(), pc.get());
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            result[r][c] = pc.get()[r][c];
    }
}

// Built-in arrays cannot be assigned to each other, hence the copy by element.
void copyMatrix(const Matrix3& from, Matrix3& to) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            to[r][c] = from[r][c];
    }
}

// An Off/On entry that starts as Off. It is marked as handled because a switch changes both what
// is visible and the resulting matrix.
StageEntry switchEntry(uint16_t position, const char* name, const char* doc) {
    return {.position = position,
            .name = name,
            .values = {0},
            .dictionary = {{"Off", 0}, {"On", 1}},
            .doc = doc,
            .level = 2,
            .representation = kRepresentationOnOff,
            .handled = true};
}

// Rows of a group: `columns` values each, the identity (offsets 0) as default.
void addRows(std::vector<StageEntry>& entries, std::vector<std::string>& texts, uint16_t first,
             const char* prefix, int columns, double limit, int flags, bool handled,
             const std::string& docPattern) {
    // The default of row r is 1 in column r and 0 elsewhere: with four columns, row 1 starts as 0,
    // 1, 0, 0. An untouched group therefore leaves the colours as they are.
    for (int r = 0; r < kRowCount; ++r) {
        std::vector<double> identity(size_t(columns), 0.0);
        identity[size_t(r)] = 1.0;
        texts.push_back(std::string(prefix) + "Row" + std::to_string(r));
        std::string doc = docPattern;
        // The pattern must contain "%s": without it, find returns npos and replace throws
        // std::out_of_range.
        doc.replace(doc.find("%s"), 2, kOrdinals[r]);
        texts.push_back(doc);
        // Name and doc stay unset here. stageEntries fills them in once all the texts exist,
        // relying on the name and the doc having been pushed in this order for each row.
        entries.push_back({.position = uint16_t(first + r),
                           .kind = StageEntry::Double,
                           .flags = flags,
                           .format = "%8.5f",
                           .values = identity,
                           .minimum = -limit,
                           .maximum = limit,
                           .step = 0.00001,
                           .level = 2,
                           .handled = handled,
                           .count = columns});
    }
}

// Builds the entries in list order. The returned entries point into `texts`, so the caller has to
// keep that vector alive and unchanged for as long as it uses them.
std::vector<StageEntry> stageEntries(std::vector<std::string>& texts) {
    std::vector<StageEntry> entries;
    entries.push_back(switchEntry(eInputEnable, "ColorTwistInputCorrectionMatrixEnable",
                                  "Enables the color twist input correction matrix."));
    entries.push_back(
        {.position = eInputMode,
         .name = "ColorTwistInputCorrectionMatrixMode",
         .values = {kInputModeDeviceSpecific},
         .dictionary = {{"User", kInputModeUser},
                        {"DeviceSpecific", kInputModeDeviceSpecific},
                        {"Sony_IMX174_CIECAM16", 0x20010017}},
         .doc = "User: A user-defined correction matrix using the properties "
                "'ColorTwistInputCorrectionMatrixRow0' to "
                "'ColorTwistInputCorrectionMatrixRow2' will be used\nDeviceSpecific: For known sensors the "
                "color "
                "correction matrix of that sensor will be used. For unknown sensors a default matrix will be "
                "used\nOther: The selected correction matrix will be used",
         .level = 2,
         .handled = true});
    addRows(entries, texts, eInputRow0, "ColorTwistInputCorrectionMatrix", 3, 100, kRowFlags, true,
            "This property stores the %s row of a user defined 3x3 input color correction matrix if "
            "'ColorTwistInputCorrectionMatrixMode' is set to User. For other values of "
            "'ColorTwistInputCorrectionMatrixMode' modifying this property will have no effect.");
    entries.push_back(
        switchEntry(eTwistEnable, "ColorTwistEnable",
                    "Enables the color twist matrix. The color twist filter can be used to apply a linear "
                    "transformation to a 3 channel image. Each pixel will at first be multiplied by a 3x3 "
                    "matrix and afterwards an offset triplet can be added."));
    addRows(
        entries, texts, eTwistRow0, "ColorTwist", 4, 100, kRowFlags, true,
        "This property stores 4 values. The first 3 components for the %s row of the 3x4 matrix, the last "
        "component is the offset of this row.");
    entries.push_back(switchEntry(eOutputEnable, "ColorTwistOutputCorrectionMatrixEnable",
                                  "Enables the output color correction matrix."));
    entries.push_back({.position = eOutputMode,
                       .name = "ColorTwistOutputCorrectionMatrixMode",
                       .values = {2},
                       .dictionary = {{"User", kOutputModeUser},
                                      {"XYZToAdobeRGB_D50", 1},
                                      {"XYZTosRGB_D50", 2},
                                      {"XYZToWideGamutRGB_D50", 3},
                                      {"XYZToAdobeRGB_D65", 4},
                                      {"XYZTosRGB_D65", 5}},
                       .doc = "Defines the type of the output color correction matrix",
                       .level = 2,
                       .handled = true});
    addRows(entries, texts, eOutputRow0, "ColorTwistOutputCorrectionMatrix", 3, 100, kRowFlags, true,
            "This property stores the %s row of a user defined 3x3 output color correction matrix if "
            "'ColorTwistOutputCorrectionMatrixMode' is set to User. For other values of "
            "'ColorTwistOutputCorrectionMatrixMode' modifying this property will have no effect.");
    // These rows are what the handler writes, not something it reacts to, so handled is false.
    // Their limit is wider than the 100 of the factors because products outgrow it: 50 x 50
    // already gives 2500.
    addRows(
        entries, texts, eResultRow0, "ColorTwistResultingMatrix", 4, 10000, kResultRowFlags, false,
        "This property stores the %s row of the 3x4 resulting color twist matrix. This matrix is created by "
        "multiplying the input correction matrix by the color twist matrix by the output correction matrix. "
        "Only "
        "active matrices will be used to calculate the resulting matrix.");
    // The row names and texts live in `texts`, two per row in row order; the vector is complete now.
    size_t t = 0;
    // Pairs the row entries with their texts by order alone: the first Double entry takes texts 0
    // and 1, the second 2 and 3, up to 22 and 23 for the twelfth. A Double entry added without its
    // two texts would shift all the later names.
    for (StageEntry& e : entries) {
        if (e.kind != StageEntry::Double)
            continue;
        e.name = texts[t].c_str();
        e.doc = texts[t + 1].c_str();
        t += 2;
    }
    return entries;
}

}  // namespace

CColorTwistFunc::CColorTwistFunc(CDriver& driver) : CImageProcFunc(driver, "ColorTwist") {
    // This names the twist switch alone, while the stage also has work to do for the input or
    // output matrix by itself. That is why IsActiveFor is overridden to look at all three.
    m_switch = {sslImageProcessing, kListPosition, eTwistEnable};
    // Registered before the list is published, since publishing takes the handler's handle.
    m_handler =
        RegisterHandler("ColorTwistFeatureChangedHandler@ii",
                        &StageHandlerStub<CColorTwistFunc, &CColorTwistFunc::ColorTwistFeatureChanged>);
    // Must outlive the PublishStageList call, because the entries carry plain character pointers
    // into these strings. Four groups of three rows with a name and a doc each make the 24 strings
    // reserved below.
    std::vector<std::string> texts;
    texts.reserve(4 * kRowCount * 2);
    PublishStageList(
        sslImageProcessing,
        {.position = kListPosition,
         .name = "ColorTwist",
         .kind = StageEntry::List,
         .flags = 3,
         .doc = "Features in this list will allow to apply various color transformation matrices.",
         .level = 2,
         .entries = stageEntries(texts)},
        m_handler);
}

// The other entries are reached through the changed one, so it does not matter which entry of the
// list triggered the call. The visibility is worked out anew each time from the switches and
// modes, without any remembered state.
int CColorTwistFunc::ColorTwistFeatureChanged(int changedHandle) {
    return GuardedHandler("kz::CColorTwistFunc::ColorTwistFeatureChanged", [&] {
        const Component changed(changedHandle);
        const bool input = ReadInt(changed.listEntry(eInputEnable)) == 1;
        const bool twist = ReadInt(changed.listEntry(eTwistEnable)) == 1;
        const bool output = ReadInt(changed.listEntry(eOutputEnable)) == 1;
        const bool inputUser = ReadInt(changed.listEntry(eInputMode)) == kInputModeUser;
        const bool outputUser = ReadInt(changed.listEntry(eOutputMode)) == kOutputModeUser;
        SetHidden(changed.listEntry(eInputMode), !input);
        SetHidden(changed.listEntry(eOutputMode), !output);
        for (uint16_t r = 0; r < kRowCount; ++r) {
            // User rows need both their switch and the mode User. With the input matrix on and its
            // mode left at DeviceSpecific, the mode entry shows but its three rows stay hidden.
            // The twist rows have no mode and follow their switch alone.
            SetHidden(changed.listEntry(eInputRow0 + r), !(input && inputUser));
            SetHidden(changed.listEntry(eTwistRow0 + r), !twist);
            SetHidden(changed.listEntry(eOutputRow0 + r), !(output && outputUser));
        }
        WriteResultingMatrix(changed);
    });
}

// Computes output x twist x input, leaving out the matrices that are switched off. The rightmost
// factor acts on the pixel first, so a colour passes the input correction, then the twist, then
// the output correction. Swapping operands in either multiplication would change the colours.
void CColorTwistFunc::WriteResultingMatrix(const Component& list) {
    const bool input = ReadInt(list.listEntry(eInputEnable)) == 1;
    const bool twist = ReadInt(list.listEntry(eTwistEnable)) == 1;
    const bool output = ReadInt(list.listEntry(eOutputEnable)) == 1;
    // With all three switches off this identity is what gets written, so the result rows never
    // keep the product of matrices that have since been switched off.
    Matrix3 m = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    if (output || twist) {
        Matrix3 o = {}, t = {};
        if (output) {
            const int mode = ReadInt(list.listEntry(eOutputMode));
            if (mode == kOutputModeUser) {
                readRows(list, eOutputRow0, o);
            } else if (mode >= 1 && mode <= 5) {
                copyMatrix(kOutputMatrices[mode - 1], o);
            }
        }
        if (twist)
            readRows(list, eTwistRow0, t);
        // A product is needed only if both are on; otherwise the one that is on is taken
        // unchanged.
        if (output && twist) {
            multiply(o, t, m);
        } else {
            copyMatrix(output ? o : t, m);
        }
    }
    if (input) {
        // DeviceSpecific is replaced by the mode the driver reports for the device, and everything
        // below works with that resolved mode. If the driver answers with DeviceSpecific again,
        // the matrix stays the identity and a message is logged.
        int mode = ReadInt(list.listEntry(eInputMode));
        if (mode == kInputModeDeviceSpecific)
            mode = GetDriver().GetDeviceColorMode();
        Matrix3 i = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        if (mode == kInputModeUser) {
            readRows(list, eInputRow0, i);
        } else if (mode == kInputModeDeviceSpecific) {
            logWriter().logStandardMessage("%s: Device specific correction mode detected.\n", kHandlerName);
        } else if (!deviceSpecificInputCorrectionMatrix(mode, i)) {
            logWriter().logWarning("%s: No correction matrix for mode 0x%x; the identity is used.\n",
                                   kHandlerName, mode);
        }
        // The input matrix goes to the right of what has been combined so far. Normalising depends
        // on a bit of the resolved mode and applies to the whole product; an input matrix that is
        // active alone is copied as it stands.
        if (output || twist) {
            Matrix3 r;
            copyMatrix(m, r);
            multiply(r, i, m);
            if ((mode & kCorrectionModeNormalize) != 0)
                normalizeColorCorrectionMatrix(m, &logWriter(), kHandlerName);
        } else {
            copyMatrix(i, m);
        }
    }
    for (int r = 0; r < kRowCount; ++r) {
        Property row(list.listEntry(uint16_t(eResultRow0 + r)));
        for (int c = 0; c < 3; ++c)
            row.writeDouble(m[r][c], c);
        // The fourth value is the offset of the twist row. It is written as 0 while the twist is
        // off, so that an earlier offset does not stay behind in the result.
        row.writeDouble(twist ? Property(list.listEntry(uint16_t(eTwistRow0 + r))).readDouble(3) : 0.0, 3);
    }
}

// Each data object gets a filter of its own, so the matrix configured for one request does not
// overwrite that of another.
std::unique_ptr<CFuncObj::CFuncObjData> CColorTwistFunc::CreateData() {
    auto data = std::make_unique<CData>();
    AdoptFilter(*data, std::make_unique<CFltColorTwist>());
    return data;
}

// Reads the request's own setting. An entry that cannot be found (-1) counts as switched off, and
// one active switch is enough.
bool CColorTwistFunc::IsActiveFor(CProcHead& request) {
    const int first = request.GetImageProcessingFirstEntry();
    for (uint16_t entry : {eTwistEnable, eInputEnable, eOutputEnable}) {
        const int handle = StageListEntry(first, kListPosition, entry);
        if (handle != -1 && ReadInt(handle) != 0)
            return true;
    }
    return false;
}

int CColorTwistFunc::ConfigureFilter(CProcHead& request, CFuncObjData&, CFltBase& filter) {
    auto& twist = static_cast<CFltColorTwist&>(filter);
    const int first = request.GetImageProcessingFirstEntry();
    for (int k = 0; k < kRowCount; ++k) {
        // The list is in red-green-blue order and the filter in the reverse, so both rows and
        // columns are mirrored: filter element [0][0] comes from result row 2, column 2, and
        // [0][2] from row 2, column 0. The offset moves with its row but stays in column 3.
        const Property row(StageListEntry(first, kListPosition, uint16_t(eResultRow0 + 2 - k)));
        for (int c = 0; c < 3; ++c)
            twist.twistMatrix[k][c] = row.readDouble(2 - c);
        twist.twistMatrix[k][3] = row.readDouble(3);
    }
    // The filter changes colour values, not the layout, so the output keeps the format the image
    // has at this point of the chain.
    filter.SetOutputFormat(request.GetPrepareRecord().currentFormat);
    return 0;
}

}  // namespace kz
