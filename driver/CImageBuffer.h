#pragma once

#include "foundation/Property.h"

#include <cstdint>

namespace kz {

// One property of a template list: created at its position with its default value, level and text.
struct TemplatePropertySpec {
  int position;
  const char* name;
  int type;
  int flags;
  int64_t value;  // integers; pointers are null, texts empty
  int level;      // 0: none
  const char* doc;
};

// The description of a request's image in the store: the list "Image" of every request, a copy of the
// driver's "ImageBuffer" template.
class CImageBuffer {
 public:
  // Positions of the "ImageBuffer" template.
  enum TEntry : int {
    ibMemoryMode = 0,
    ibData = 1,
    ibSize = 2,
    ibFooter = 3,
    ibFooterSize = 4,
    ibWidthTotal = 5,
    ibHeightTotal = 6,
    ibWidth = 7,
    ibHeight = 8,
    ibOffsetX = 9,
    ibOffsetY = 10,
    ibPixelFormat = 11,
    ibBytesPerPixel = 12,
    ibBayerMosaicParity = 13,
    ibChannelCount = 14,
    ibChannelDesc = 15,
    ibPixelPitch = 16,
    ibLinePitch = 17,
    ibChannelBitDepth = 18,
    ibChannelOffset = 19,
  };

  // Builds the "ImageBuffer" template in the driver's hidden list and returns its handle. A failure
  // removes what was built and raises.
  static int CreateTemplate(int hiddenList);
  // Creates "PixelFormat" with the dictionary of every pixel format at the position of the list.
  static int CreatePixelFormatProperty(int list, int position);
  // Creates the property of a template entry. Its dictionary, when it has one, is added before the value.
  template <typename AddDictionary>
  static Property CreateTemplateProperty(int list, const TemplatePropertySpec& spec, AddDictionary addDictionary);
  // Adds the Bayer parity dictionary to a property (the 64-bit one of a buffer part when int64 is set).
  static void AddBayerParityDictionary(int property, bool int64);
};

template <typename AddDictionary>
Property CImageBuffer::CreateTemplateProperty(int list, const TemplatePropertySpec& spec, AddDictionary addDictionary) {
  Property p(Component(list).createProperty(spec.name, spec.type, spec.flags, 1, "", uint16_t(spec.position)));
  addDictionary(p);
  switch (spec.type) {
    case FEAT_TYPE_PTR:
      p.writePtr(nullptr, 0);
      break;
    case FEAT_TYPE_TEXT:
      p.writeString("", 0);
      break;
    case FEAT_TYPE_INT64:
      p.writeInt64(spec.value, 0);
      break;
    default:
      p.writeInt(int32_t(spec.value), 0);
      break;
  }
  if (spec.level != 0) p.setLevel(spec.level);
  p.setDocString(spec.doc);
  return p;
}

}  // namespace kz
