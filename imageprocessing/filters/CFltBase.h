#pragma once

#include "driver/ImageLayout2D.h"

#include <set>
#include <string>
#include <vector>

namespace kz {

class CDriver;
class CProcHead;
class SkippedBufferStatistics;

// Base of every filter: the pixel work of one stage for one request. The stage switches the filter on or
// off and sets its output format while a request is prepared, then runs it through Execute, which decides
// whether the filter runs and turns every failure of the framework's family into a log line and a status.
//
// Thread-bound: a filter belongs to one request's data record of one stage and is used by the thread that
// runs that request's stages; inside DoExecute its rows may be processed by kz::runRowBlocks.
class CFltBase {
public:
    // Values Execute writes (the request result's texts in brackets); 3 (Skipped) is the stage's own.
    enum TStatus : int {
        statusNotActive = 0,      // "NotActive"
        statusApplied = 1,        // "Applied"
        statusFailed = 2,         // "Failed"
        statusSkipped = 3,        // "Skipped"
        statusNotApplicable = 4,  // "NotApplicable"
    };

    CFltBase(std::string name, bool active);

    // The image that travels on: the input when the filter is inactive, cannot run or failed, else what
    // DoExecute returned. status receives one of TStatus. The image may be null. A request whose buffer parts
    // hold no image part gets status 4 and its image unchanged. Exceptions other than the framework's family
    // (and a failure to read the request's buffer parts) leave with status 2 written.
    CImageLayout2D* Execute(CDriver& driver, CProcHead& request, CImageLayout2D* image, int& status);

    // The filter's processing; image is never null, never empty and of a supported format here.
    virtual CImageLayout2D* DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* image) = 0;
    // True for every format while the supported set is empty; false for a null image.
    virtual bool IsInputFormatSupported(const CImageLayout2D* image) const;
    virtual ~CFltBase();
    // Whether the active filter needs a destination of its own instead of working in place.
    virtual bool RequiresOutputBuffer() const = 0;
    virtual bool IsActive() const { return m_active; }

    CFltBase(const CFltBase&) = delete;
    CFltBase& operator=(const CFltBase&) = delete;

    // Stores the flag; true when the filter is active and needs a destination of its own (the stage counts
    // the extra buffers).
    bool SetActive(bool active);
    // Stores the format, declares the own output layout in it at 0 x 0 and points the output link at it.
    void SetOutputFormat(int format);
    int GetOutputFormat() const { return m_outputFormat; }
    const std::string& GetName() const { return m_name; }

    const std::set<int>& GetSupportedFormats() const { return m_supportedFormats; }
    // The supported formats ordered for an input format (0: not known yet): its own class first, the format
    // itself first when supported. The list is cached and valid until a call with another format.
    const std::vector<int>& GetSupportedFormatsByPreference(int format);
    // Returns when the image is not null and of a supported format (an empty set accepts nothing here);
    // otherwise drops the image's hold on its buffer and raises EInvalidInputFormat with the filter's name.
    void RequireSupportedInputFormat(CImageLayout2D* image) const;

    // The stage's record, which the filter reports its skipped buffers to; not owned.
    void SetSkippedBufferStatistics(SkippedBufferStatistics* statistics) { m_statistics = statistics; }
    SkippedBufferStatistics* GetSkippedBufferStatistics() const { return m_statistics; }

    // Position in a list of the entry with the bit depth of the format (the closest when none has it).
    static size_t FindBitDepthMatch(const std::vector<int>& formats, int format);

protected:
    // Registers an accepted input format: once in the set, every time in its class list.
    void AddSupportedInputFormat(int format);

    // The image the filter hands on. A filter with a destination of its own passes this link to the
    // driver's per-request buffer installation, which points it at the destination.
    CImageLayout2D*& OutputImageLink() { return m_outputImage; }
    CImageLayout2D& OwnOutputLayout() { return m_ownOutput; }

private:
    enum TFormatClass { fcMono8, fcMonoDeep, fcPlanar, fcPacked8, fcPackedDeep, fcCount };
    static TFormatClass FormatClassOf(int format);

    CImageLayout2D m_ownOutput;
    std::string m_name;
    int m_outputFormat = 0;
    int m_preferenceInput = 0;
    std::set<int> m_supportedFormats;
    std::vector<int> m_classFormats[fcCount];  // supported formats per class, in registration order
    std::vector<int> m_preferenceList;
    bool m_active;
    SkippedBufferStatistics* m_statistics = nullptr;  // the stage's; not owned
    CImageLayout2D* m_outputImage = nullptr;          // not owned
};

}  // namespace kz
