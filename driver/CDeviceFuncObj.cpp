/*
 * Supplies the shared part of the device stage: saving and loading setting lists through the
 * store, and building the two properties that device drivers offer for transfer format and request
 * timeout. The format property and the set of offered formats work as a pair:
 * CreatePixelFormatProperty makes the property and keeps its handle, and AddPixelFormat then
 * extends its dictionary, so the property has to come first for a format to become selectable.
 */
#include "driver/CDeviceFuncObj.h"

#include "driver/CreationFlags.h"
#include "driver/ImageLayout2D.h"
#include "foundation/Property.h"

namespace kz {

namespace {

using namespace kz::flags;

constexpr int kLoadFlagsExtra = 0x8000;
constexpr int kAutoFormat = -1;
constexpr int kMaxTimeout = 0x7FFFFFFF;

}  // namespace

CDeviceFuncObj::CDeviceFuncObj(CDriver& driver) : CFuncObj(driver, "Device") {}

CDeviceFuncObj::~CDeviceFuncObj() = default;

int CDeviceFuncObj::SaveSettings(int list, const std::string& name, int storageFlags, int scope) {
  Component(list).saveList(name, storageFlags, scope);
  return 0;
}

int CDeviceFuncObj::LoadSettings(int list, const std::string& name, int storageFlags, int scope) {
  // The extra flag is merged into the caller's storage flags on loading; SaveSettings passes the
  // flags on unchanged.
  Component(list).loadList(name, storageFlags | kLoadFlagsExtra, scope);
  return 0;
}

int CDeviceFuncObj::GetStorageBlockSize(int& size) {
  size = kDefaultStorageBlockSize;
  return 0;
}

int CDeviceFuncObj::CreatePixelFormatProperty(int list, int position) {
  // A repeated call returns the existing property and ignores list and position. The handle is
  // tested as well, so a property deleted from the store is made anew.
  if (m_pixelFormatProperty != -1 && Component(m_pixelFormatProperty).isValidHandle()) return m_pixelFormatProperty;
  Property p(Component(list).createProperty("PixelFormat", FEAT_TYPE_INT, kWritable, 1, "", uint16_t(position)));
  p.addDictEntryInt("Auto", kAutoFormat);
  p.writeInt(kAutoFormat, 0);
  p.setDocString(
      "Defines the transfer pixel format from the capture device into the host systems memory. This can differ from "
      "the pixel format delivered to the user application if needed.");
  m_pixelFormatProperty = p.handle();
  return m_pixelFormatProperty;
}

void CDeviceFuncObj::AddPixelFormat(int format) {
  if (m_offeredFormats.count(format) != 0) return;
  if (m_pixelFormatProperty != -1 && Component(m_pixelFormatProperty).isValidHandle()) {
    Property(m_pixelFormatProperty).addDictEntryInt(CImageLayout2D::GetPixelFormatAsString_Stripped(format), format);
  }
  // The format is remembered even when no property exists, so GetOfferedPixelFormats reports it
  // and a second call returns early.
  m_offeredFormats.insert(format);
}

int CDeviceFuncObj::CreateRequestTimeoutProperty(int list, int position) {
  Property p(Component(list).createProperty("ImageRequestTimeout_ms", FEAT_TYPE_INT, kWritable, 1, "%d ms",
                                            uint16_t(position)));
  // Limits and step are in place before the initial value: 0 to 0x7FFFFFFF in steps of 1, with 0
  // as the start.
  p.writeInt(0, kValueIndexMin);
  p.writeInt(kMaxTimeout, kValueIndexMax);
  p.writeInt(1, kValueIndexStep);
  p.writeInt(0, 0);
  p.setLevel(1);
  p.setRepresentation(kRepresentationSpin);
  p.setDocString(
      "Defines the timeout for the request in ms. Once the timeout has elapsed the request object is returned to the "
      "user even if no data has been captured into it. The timespan taken into account for the measurement starts "
      "when the driver begins to capture data into this particular buffer! So when queuing 4 buffers with a timeout "
      "of 3000 ms each and no data being transmitted by the device will cause the last buffer to time out 3000*4 = "
      "12000 ms AFTER the buffer has been queued and the acquisition has been started. A timeout of 0 never "
      "elapses.");
  return p.handle();
}

}  // namespace kz
