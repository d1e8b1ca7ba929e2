/*
 * Relabels an image buffer as another pixel format, such as mono data as packed RGB, by changing
 * the layout that describes it and not its pixels. The constructor publishes the switch, mode and
 * Bayer parity as properties. ConfigureFilter copies the mode and parity of a request's setting
 * into that request's filter, and OutputLayoutOf later reads the mode back from the filter to
 * announce the new format and width. A mode is one integer holding the input and output format,
 * which the property handler also splits to decide what to show.
 */
#include "imageprocessing/stages/CFormatReinterpreterFunc.h"

#include "driver/CProcHead.h"

namespace kz {

namespace {

constexpr uint16_t kListPosition = 1;
// These positions serve both for publishing the entries and for reading them back in
// ConfigureFilter and PropertyChanged, so a changed number moves both sides together.
enum Entry : uint16_t { eEnable = 0, eMode = 1, eBayerParity = 2 };

// (input pixel format << 16) | output pixel format.
constexpr int mode(int input, int output) {
    // The output format has to fit into 16 bits, or it would spill into the input half. For
    // example mode(1, 9) gives 65536 + 9 = 65545, shown as 0x00010009 by the property's
    // hexadecimal format.
    return (input << 16) | output;
}

// The dictionary values are built from buffer pixel formats, where RGB888Packed is 9. The
// destination property of the format conversion stage numbers the same name 10, so values must not
// be copied between the two tables.
StageEntry stageList() {
    return {
        .position = kListPosition,
        .name = "FormatReinterpreter",
        .kind = StageEntry::List,
        .flags = 3,
        .doc =
            "This filter will allow pixel data to be treated as a different format. This will NOT modify the "
            "actual "
            "pixel data, but will only adjust the buffers describing structure. E.g. when treating Mono8 "
            "data as "
            "RGB888Packed, the channel count will change from 1 to 3 and the line pitch will be modified by "
            "3 while "
            "the width will be devided by 3.",
        .entries = {
            {.position = eEnable,
             .name = "FormatReinterpreterEnable",
             .values = {0},
             .dictionary = {{"Off", 0}, {"On", 1}},
             .doc = "When this feature is enabled the buffer format will be treated as a format described by "
                    "'FormatReinterpreterMode'",
             .representation = kRepresentationOnOff,
             .handled = true},
            {.position = eMode,
             .name = "FormatReinterpreterMode",
             .format = "0x%08x",
             .values = {mode(1, 9)},
             .dictionary = {{"Mono8_To_Mono8", mode(1, 1)},
                            {"Mono8_To_RGB888Packed", mode(1, 9)},
                            {"Mono8_To_BGR888Packed", mode(1, 22)},
                            {"Mono10_To_Mono10", mode(6, 6)},
                            {"Mono10_To_RGB101010Packed", mode(6, 13)},
                            {"Mono12_To_Mono12", mode(7, 7)},
                            {"Mono12_To_RGB121212Packed", mode(7, 14)},
                            {"Mono14_To_Mono14", mode(8, 8)},
                            {"Mono14_To_RGB141414Packed", mode(8, 15)},
                            {"Mono16_To_Mono16", mode(2, 2)},
                            {"Mono16_To_RGB161616Packed", mode(2, 16)}},
             .doc = "Defines the way the pixel data shall be reinterpreted. If the input format does not "
                    "match the one "
                    "selected here this filter does nothing",
             .handled = true},
            {.position = eBayerParity,
             .name = "FormatReinterpreterBayerMosaicParity",
             .flags = kStageFlagsHidden,
             .values = {0},
             .dictionary = {{"Undefined", -1},
                            {"Green-red", 0},
                            {"Red-green", 1},
                            {"Blue-green", 2},
                            {"Green-blue", 3}},
             .doc = "Defines the new Bayer parity to attach to the buffer. 'Undefined' will unset the "
                    "buffers Bayer "
                    "attribute thus will result in a grey(mono) buffer being returned"},
        }};
}

}  // namespace

CFormatReinterpreterFunc::CFormatReinterpreterFunc(CDriver& driver)
    : CImageProcFunc(driver, "FormatReinterpreter") {
    m_switch = {sslImageProcessing, kListPosition, eEnable};
    // The handler is registered before the list is published because PublishStageList needs its
    // handle.
    m_handler = RegisterHandler(
        "FormatReinterpreterPropertyChangedHandler@ii",
        &StageHandlerStub<CFormatReinterpreterFunc, &CFormatReinterpreterFunc::PropertyChanged>);
    PublishStageList(sslImageProcessing, stageList(), m_handler);
}

std::unique_ptr<CFuncObj::CFuncObjData> CFormatReinterpreterFunc::CreateData() {
    auto data = std::make_unique<CData>();
    AdoptFilter(*data, std::make_unique<CFltFormatReinterpreter>());
    return data;
}

int CFormatReinterpreterFunc::Prepare(CProcHead& request) {
    const int result = CImageProcFunc::Prepare(request);
    // Looked up after the common preparation, so an inactive filter gets the format which that
    // call left in the prepare record. An active one is left alone here, as ConfigureFilter passes
    // the same field on.
    CFltBase* const filter = FilterOf(GetData(request.GetRequestNr()));
    if (result == 0 && filter && !filter->IsActive())
        filter->SetOutputFormat(request.GetPrepareRecord().currentFormat);
    return result;
}

// The cast relies on CreateData having put a CFltFormatReinterpreter into the request's data. Mode
// and parity are read through the first entry of the request's own setting, so requests with
// different settings can be configured differently.
int CFormatReinterpreterFunc::ConfigureFilter(CProcHead& request, CFuncObjData&, CFltBase& filter) {
    auto& reinterpreter = static_cast<CFltFormatReinterpreter&>(filter);
    reinterpreter.SetOutputFormat(request.GetPrepareRecord().currentFormat);
    const int first = request.GetImageProcessingFirstEntry();
    reinterpreter.SetMode(ReadInt(StageListEntry(first, kListPosition, eMode)));
    reinterpreter.SetBayerParity(ReadInt(StageListEntry(first, kListPosition, eBayerParity)));
    return 0;
}

// Returning false leaves format, width and height unassigned, so the caller may use them only
// after true.
bool CFormatReinterpreterFunc::OutputLayoutOf(CProcHead& request, CFltBase& filter, int& format, int& width,
                                              int& height) {
    const int32_t mode = static_cast<CFltFormatReinterpreter&>(filter).GetMode();
    const CImageLayout2D& image = *request.GetImageLayout();
    const int output = mode & 0xFFFF;
    // A mode with equal halves, such as Mono8 to Mono8, ends here because the layout stays the
    // same and at most the parity differs. A mode whose input does not fit the image is ignored as
    // well.
    if (output == image.GetFormat() || !CFltFormatReinterpreter::IsModeValidFor(mode, image.GetFormat()))
        return false;
    format = output;
    // Three mono samples become one three-channel pixel, so a Mono8 line of 1920 pixels is
    // announced as 640 RGB pixels. The division truncates: 640 gives 213.
    width = image.GetWidth() / 3;
    height = image.GetHeight();
    return true;
}

int CFormatReinterpreterFunc::PropertyChanged(int changedHandle) {
    return GuardedHandler("kz::CFormatReinterpreterFunc::PropertyChanged", [&] {
        const Component changed(changedHandle);
        const bool off = ReadInt(changed.listEntry(eEnable)) == 0;
        // Unsigned, so that the shift below brings in zeros and compares the plain input half with
        // the output half. 0x00010009 yields 1 and 9, which hides the parity; 0x00060006 yields 6
        // twice, which shows it while the stage is on.
        const unsigned m = unsigned(ReadInt(changed.listEntry(eMode)));
        SetHidden(changed.listEntry(eMode), off);
        SetHidden(changed.listEntry(eBayerParity), off || (m & 0xFFFFu) != (m >> 16));
    });
}

}  // namespace kz
