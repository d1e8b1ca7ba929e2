#pragma once

#include "driver/ImageLayout2D.h"
#include "imageprocessing/conversion/CFltFormatConvert.h"
#include "imageprocessing/stages/CImageProcFunc.h"

#include <memory>
#include <vector>

namespace kz {

// Base of the two format-conversion stages of every chain; keeps the two scratch layouts that all its
// filters share, so the stage runs one conversion at a time (Execute runs on the thread that drives the
// chain, one request at a time).
class CImageFormatConvertFunc : public CImageProcFunc {
public:
    // Per request: one format converter over the stage's scratch layouts.
    class CData : public CFilterData {};

    CImageFormatConvertFunc(CDriver& driver, std::string name);

    // Times the conversion and stores the format-conversion and image-processing times in the request.
    int Execute(CProcHead& request) override;
    // Gives the request's image a buffer of the output format while the converter is active.
    int SetupRequestBuffer(CProcHead& request) override;
    // Releases the scratch layouts' buffers.
    void Shutdown() override;
    std::unique_ptr<CFuncObjData> CreateData() override;
    // The converter of a request (created on first use).
    CFltFormatConvert& ConverterOf(CProcHead& request);

    std::vector<std::unique_ptr<CImageLayout2D>>& GetScratchLayouts() { return m_scratchLayouts; }

private:
    std::vector<std::unique_ptr<CImageLayout2D>> m_scratchLayouts;
};

// Right behind the device: unpacks packed formats that the later stages cannot take. No properties.
class CImageFormatConvertFuncInternal : public CImageFormatConvertFunc {
public:
    explicit CImageFormatConvertFuncInternal(CDriver& driver);
    // After the predecessor: Mono12Packed_V1/V2 become Mono12, Mono14 or Mono16 and BGR101010Packed_V2 one
    // of the wide RGB formats when the later stages cannot take the packed format but take one of those.
    int Prepare(CProcHead& request) override;
};

// The last image stage: converts into the destination format of "ImageDestination"/"PixelFormat".
class CImageFormatConvertFuncWithProperties : public CImageFormatConvertFunc {
public:
    explicit CImageFormatConvertFuncWithProperties(CDriver& driver);
    // Before the predecessor: the formats the converter takes, by preference, become the request's
    // candidates; after it the converter is set to the destination format.
    int Prepare(CProcHead& request) override;
};

}  // namespace kz
