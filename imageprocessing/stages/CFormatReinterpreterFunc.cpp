#include "imageprocessing/stages/CFormatReinterpreterFunc.h"

namespace kz {

namespace {

constexpr uint16_t kListPosition = 1;
enum Entry : uint16_t { eEnable = 0, eMode = 1, eBayerParity = 2 };

// (input pixel format << 16) | output pixel format.
constexpr int mode(int input, int output) { return (input << 16) | output; }

StageEntry stageList() {
  return {
      .position = kListPosition,
      .name = "FormatReinterpreter",
      .kind = StageEntry::List,
      .flags = 3,
      .doc = "This filter will allow pixel data to be treated as a different format. This will NOT modify the actual "
             "pixel data, but will only adjust the buffers describing structure. E.g. when treating Mono8 data as "
             "RGB888Packed, the channel count will change from 1 to 3 and the line pitch will be modified by 3 while "
             "the width will be devided by 3.",
      .entries = {
          {.position = eEnable, .name = "FormatReinterpreterEnable", .values = {0},
           .dictionary = {{"Off", 0}, {"On", 1}},
           .doc = "When this feature is enabled the buffer format will be treated as a format described by "
                  "'FormatReinterpreterMode'",
           .representation = kRepresentationOnOff, .handled = true},
          {.position = eMode, .name = "FormatReinterpreterMode", .format = "0x%08x", .values = {mode(1, 9)},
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
           .doc = "Defines the way the pixel data shall be reinterpreted. If the input format does not match the one "
                  "selected here this filter does nothing",
           .handled = true},
          {.position = eBayerParity, .name = "FormatReinterpreterBayerMosaicParity", .flags = kStageFlagsHidden,
           .values = {0},
           .dictionary = {{"Undefined", -1}, {"Green-red", 0}, {"Red-green", 1}, {"Blue-green", 2}, {"Green-blue", 3}},
           .doc = "Defines the new Bayer parity to attach to the buffer. 'Undefined' will unset the buffers Bayer "
                  "attribute thus will result in a grey(mono) buffer being returned"},
      }};
}

}  // namespace

CFormatReinterpreterFunc::CFormatReinterpreterFunc(CDriver& driver) : CImageProcFunc(driver, "FormatReinterpreter") {
  m_switch = {sslImageProcessing, kListPosition, eEnable};
  m_handler = RegisterHandler("FormatReinterpreterPropertyChangedHandler@ii",
                              &StageHandlerStub<CFormatReinterpreterFunc, &CFormatReinterpreterFunc::PropertyChanged>);
  PublishStageList(sslImageProcessing, stageList(), m_handler);
}

int CFormatReinterpreterFunc::PropertyChanged(int changedHandle) {
  return GuardedHandler("kz::CFormatReinterpreterFunc::PropertyChanged", [&] {
    const Component changed(changedHandle);
    const bool off = ReadInt(changed.listEntry(eEnable)) == 0;
    const unsigned m = unsigned(ReadInt(changed.listEntry(eMode)));
    SetHidden(changed.listEntry(eMode), off);
    SetHidden(changed.listEntry(eBayerParity), off || (m & 0xFFFFu) != (m >> 16));
  });
}

}  // namespace kz
