#pragma once

#include "foundation/CriticalSection.h"
#include "imageprocessing/stages/CImageProcFunc.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace kz {

// Replaces the pixels of a list of defective pixel coordinates, or finds new ones in a calibration
// image. The list lives in the stage (shared by its filters), in every setting and, where the device
// supports it, in the device.
//
// Threads: the list lock (re-entrant) guards the two coordinate vectors, the maximum detection count and
// the change counts; it is taken by Execute, the handler, the methods, Update and the filters.
class CDefectivePixelsFunc : public CImageProcFunc {
public:
    class CData : public CFilterData {};

    explicit CDefectivePixelsFunc(CDriver& driver);

    // Loads the list of the request's setting when it changed, runs the filter and, after a calibration or
    // a reset, publishes the list into that setting.
    int Execute(CProcHead& request) override;
    // Merges the "Base" setting's list, the stored block and the device's list, and publishes the result.
    void Update() override;
    std::unique_ptr<CFuncObjData> CreateData() override;

    // -2021 without the stage's binding record; the handler's result, or the code of a store error.
    static int32_t PropHandlerStub(FeatHandle method, int32_t, FeatInfoRecord* userData,
                                   FeatCallContext* context, FeatInfoRecord* params);
    int PropertyChanged(int changedHandle);
    // "DefectivePixelReadFromDevice@i": merges the device's list into the stage's and publishes it.
    int ReadFromDevice(int methodHandle);
    // "DefectivePixelWriteToDevice@i": hands the list of the setting to the device.
    int WriteToDevice(int methodHandle);
    // Writes the stage's vectors into the offset properties of the stage list of `handle`.
    void PublishList(int handle);

    int GetMaxDetectionCount() const;
    size_t GetPixelCount() const;

protected:
    // Mode and thresholds into the filter; a calibration mode turns the setting's "Mode" to replacement.
    int ConfigureFilter(CProcHead& request, CFuncObjData& data, CFltBase& filter) override;

private:
    // Entry of the stage list in the request's setting; -1 when it has none.
    static int RequestEntry(CProcHead& request, uint16_t entry);

    CCriticalSection m_listLock;
    std::vector<uint32_t> m_xs;  // guarded by m_listLock; as long as m_ys
    std::vector<uint32_t> m_ys;
    int m_loadedList = -1;                  // the stage list whose coordinates the vectors hold
    std::atomic<bool> m_publishing{false};  // PublishList is writing the offset arrays
    int m_xChangeCount = 0;
    int m_yChangeCount = 0;
    uint32_t m_maxDetectionCount = 1024;
};

}  // namespace kz
