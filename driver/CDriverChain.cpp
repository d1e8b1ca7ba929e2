/*
 * Builds the chain of processing stages an image passes through, starting at the device object and
 * ending at the buffer stage. The fixed stages are created first and linked in both directions,
 * then optional and device-specific stages are inserted relative to stages already registered, and
 * last the positions are numbered. Links between stages are plain pointers, while ownership lies
 * in m_funcObjects, indexed by the foi values. The numbering has to come after the last insertion
 * because the request side uses these positions as list positions for the per-stage results.
 */
#include "driver/CDriver.h"

#include "driver/CBufferFunc.h"
#include "driver/CDeviceFuncObj.h"
#include "driver/CProcHead.h"
#include "driver/CreationFlags.h"
#include "driver/DeviceBase.h"
#include "foundation/Component.h"
#include "imageprocessing/stages/CBayerConversionFunc.h"
#include "imageprocessing/stages/CColorTwistFunc.h"
#include "imageprocessing/stages/CDecouplerFunc.h"
#include "imageprocessing/stages/CDefectivePixelsFunc.h"
#include "imageprocessing/stages/CFormatReinterpreterFunc.h"
#include "imageprocessing/stages/CImageFormatConvertFunc.h"
#include "imageprocessing/stages/CImageProcFunc.h"
#include "imageprocessing/stages/CImageProcFuncChannelSplit.h"
#include "imageprocessing/stages/CImageProcFuncGainOffsetKnee.h"
#include "imageprocessing/stages/CImageProcFuncLUT.h"
#include "imageprocessing/stages/CImageProcFuncMirror.h"
#include "imageprocessing/stages/CImageProcFuncPolarizedDataExtraction.h"
#include "imageprocessing/stages/CImageProcFuncWatermark.h"
#include "imageprocessing/stages/CImageRotateFunc.h"
#include "imageprocessing/stages/CPixelCorrectionFunc.h"
#include "imageprocessing/stages/CSoftScalerFunc.h"

#include <utility>

namespace kz {

namespace {

using namespace kz::flags;

constexpr int kDarkCurrentDataEntry = 2;
constexpr uint16_t kDarkCurrentListPosition = 3;
constexpr int kFlatFieldDataEntry = 1;
constexpr uint16_t kFlatFieldListPosition = 4;
const char* const kStageListsDisplayText = "Image processing functions executed on the host unless stated otherwise";

}  // namespace

void CDriver::CreateImageProcessingChain(std::unique_ptr<CDeviceFuncObj> device, int bayerDefault) {
  Component(Component(m_templateSetting).createList("ImageProcessing", 0, kList, sslImageProcessing))
      .setDocString("This list contains various image processing related features. Most of them will introduce "
                    "additional CPU load. The order of the features in this list represents the order of the "
                    "processing pipeline, thus e.g. mirror operations will be applied AFTER the flat field correction")
      .setDisplayText(kStageListsDisplayText);
  Component(Component(m_templateSetting).createList("ImageDestination", 0, kList, sslImageDestination))
      .setDocString("This list contains features to modify the size and format of the captured image before it is "
                    "passed to an application")
      .setDisplayText(kStageListsDisplayText);

  // The driver owns the device object from here on, also when a stage fails to build.
  CDeviceFuncObj* head = device.get();
  // The raw pointer is taken before the move below, since the unique_ptr is empty afterwards.
  // Until the links are made, the device is both first and last stage, so a constructor that
  // throws leaves m_lastStage pointing at a living object.
  m_deviceFuncObj = head;
  m_lastStage = head;
  m_funcObjects[foiDevice] = std::move(device);

  // The fixed stages, each building its own properties, in this order.
  auto formatConvertInternal = std::make_unique<CImageFormatConvertFuncInternal>(*this);
  auto defectivePixels = std::make_unique<CDefectivePixelsFunc>(*this);
  auto darkCurrent =
      std::make_unique<CDarkCurrentFunc>(*this, "DarkCurrentFilter", kDarkCurrentDataEntry, kDarkCurrentListPosition);
  auto flatField =
      std::make_unique<CFlatFieldFunc>(*this, "FlatFieldFilter", kFlatFieldDataEntry, kFlatFieldListPosition);
  auto mirror = std::make_unique<CImageProcFuncMirror>(*this);
  auto bayer = std::make_unique<CBayerConversionFunc>(*this, bayerDefault);
  auto formatConvert = std::make_unique<CImageFormatConvertFuncWithProperties>(*this);
  auto buffer = std::make_unique<CBufferFunc>(*this);

  // Borrowed pointers in processing order. The position in this array, not the order of
  // construction or of the slots in m_funcObjects, decides which stage follows which.
  CFuncObj* const fixed[] = {head,        formatConvertInternal.get(), defectivePixels.get(), darkCurrent.get(),
                             flatField.get(), mirror.get(),            bayer.get(),           formatConvert.get(),
                             buffer.get()};
  // Nine entries give eight links: i = 0 joins the device to the internal format conversion, i = 7
  // joins formatConvert to the buffer stage. Nothing is linked before all constructors have run,
  // so no stage points at one that failed to build.
  for (size_t i = 0; i + 1 < std::size(fixed); ++i) {
    fixed[i]->SetSuccessor(fixed[i + 1]);
    fixed[i + 1]->SetPredecessor(fixed[i]);
  }
  // Kept because buffer is empty once moved, while the decoupler further down still needs the
  // stage. Moving a unique_ptr leaves the object's address as it is, so the links stay valid.
  CFuncObj* const bufferStage = buffer.get();
  m_lastStage = bufferStage;

  m_funcObjects[foiBuffer] = std::move(buffer);
  m_funcObjects[foiDefectivePixels] = std::move(defectivePixels);
  m_funcObjects[foiDarkCurrent] = std::move(darkCurrent);
  m_funcObjects[foiFlatField] = std::move(flatField);
  m_funcObjects[foiMirror] = std::move(mirror);
  m_funcObjects[foiBayerConversion] = std::move(bayer);
  m_funcObjects[foiFormatConvert] = std::move(formatConvert);
  m_funcObjects[foiFormatConvertInternal] = std::move(formatConvertInternal);

  // The insertions name their anchor by slot, so they come after the slots are filled. The scaler
  // has to precede rotation, watermark and channel split, and the gain/offset/knee stage the
  // polarized data extraction, as these name them as anchors.
  InsertCustomFuncObject({std::make_unique<CFormatReinterpreterFunc>(*this), foiFormatConvertInternal,
                          foiFormatReinterpreter});
  InsertCustomFuncObject({std::make_unique<CSoftScalerFunc>(*this), foiBayerConversion, foiScaler});
  InsertCustomFuncObject({std::make_unique<CImageProcFuncLUT>(*this), foiBayerConversion, foiLUT});
  InsertCustomFuncObject({std::make_unique<CImageRotateFunc>(*this), foiScaler, foiRotation});
  InsertCustomFuncObject({std::make_unique<CColorTwistFunc>(*this), foiBayerConversion, foiColorTwist});
  InsertCustomFuncObject({std::make_unique<CImageProcFuncGainOffsetKnee>(*this), foiFlatField, foiGainOffsetKnee});
  InsertCustomFuncObject({std::make_unique<CImageProcFuncWatermark>(*this), foiScaler, foiWatermark});
  InsertCustomFuncObject(
      {std::make_unique<CImageProcFuncPolarizedDataExtraction>(*this), foiGainOffsetKnee, foiPolarizedDataExtraction});
  InsertCustomFuncObject({std::make_unique<CImageProcFuncChannelSplit>(*this), foiScaler, foiChannelSplit});
  if (m_device.IsUserControlledImageProcessingEnabled()) {
    InsertCustomFuncObject({std::make_unique<CDecouplerFunc>(*this, bufferStage), foiDevice, foiDecoupler});
  }

  std::vector<FuncObjInsertion> deviceStages;
  const int count = CreateDeviceSpecificFuncObjects(deviceStages);
  // Bounded by both the returned count and the vector, so a count of 3 with two entries inserts
  // two, and zero or a negative count inserts none.
  for (int i = 0; i < count && size_t(i) < deviceStages.size(); ++i) {
    InsertCustomFuncObject(std::move(deviceStages[size_t(i)]));
  }

  // The device gets no position; its successor gets 0. The eight fixed stages alone would run from
  // 0 to 7, and each inserted stage shifts those behind it by one.
  int16_t position = 0;
  for (CFuncObj* o = head->GetSuccessor(); o; o = o->GetSuccessor()) o->SetChainPosition(position++);
}

}  // namespace kz
