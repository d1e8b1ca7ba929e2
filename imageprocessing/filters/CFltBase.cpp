/*
 * Runs the common part of a filter: Execute tests the active flag, the image pointer, the
 * request's buffer parts, the pixel format and the size in that order, and only then calls the
 * derived DoExecute. The outcome goes back as a status beside the image that travels on. Derived
 * classes register their accepted formats first; the set answers whether a format is accepted,
 * while per-class lists in registration order feed the cached preference list.
 */
#include "imageprocessing/filters/CFltBase.h"

#include "driver/CDriver.h"
#include "driver/CProcHead.h"
#include "foundation/Component.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "imageprocessing/filters/SkippedBufferStatistics.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

namespace kz {

namespace {

constexpr const char* kExecute = "kz::CFltBase::Execute";

// True when the request carries buffer parts but none of them is the image: then no filter applies. A
// store failure while counting the parts raises.
bool HasBufferPartsButNoImagePart(const CProcHead& request) {
    return Component(request.GetBufferPartsList()).childCount() != 0 && request.GetImagePartIndex() == -1;
}

}  // namespace

CFltBase::CFltBase(std::string name, bool active)
    : m_ownOutput(kzKESTO::acquire::ibpfMono8), m_name(std::move(name)), m_active(active) {}

CFltBase::~CFltBase() = default;

CImageLayout2D* CFltBase::Execute(CDriver& driver, CProcHead& request, CImageLayout2D* image, int& status) {
    if (!IsActive()) {
        status = statusNotActive;
        return image;
    }
    // Failed is the default from here on: early returns and exceptions that are not caught leave
    // it standing unless a later line overwrites it.
    status = statusFailed;
    LogMsgWriter& log = driver.logWriter();
    if (image == nullptr) {
        log.logError("%s: ERROR! Invalid(NULL) image layout pointer passed into %s.\n", kExecute,
                     m_name.c_str());
        return image;
    }
    if (HasBufferPartsButNoImagePart(request)) {
        status = statusNotApplicable;
        return image;
    }
    const bool supported = IsInputFormatSupported(image);
    const int format = image->GetFormat();
    if (m_statistics != nullptr) {
        if (!supported) {
            // Only a change of format is logged, so a run of buffers in one unsupported format
            // gives one line, while each of them is still counted.
            if (format != m_statistics->lastSkippedFormat()) {
                if (LogMsgWriter* skipLog = m_statistics->writer()) {
                    skipLog->logError(
                        "Pixel format '%s' is not supported by filter '%s'. Processing of buffers using this "
                        "format "
                        "will be skipped by this particular filter and will be forwarded to the next filter "
                        "in "
                        "line!\n",
                        pixelFormatNameForLog(format).c_str(), m_statistics->name().c_str());
                }
                m_statistics->setLastSkippedFormat(format);
            }
            m_statistics->addSkippedBuffer();
            return image;
        }
        m_statistics->report();
    } else if (!supported) {
        log.logError(
            "%s: Pixel format '%s' is not supported by filter '%s'. Processing of buffers using this format "
            "will be "
            "skipped by this particular filter and will be forwarded to the next filter in line!\n",
            kExecute, pixelFormatNameForLog(format).c_str(), m_name.c_str());
        return image;
    }
    if (image->GetWidth() == 0 || image->GetHeight() == 0) {
        log.logError("Invalid input buffer(width: %d, height: %d) fed into filter %s.\n", image->GetWidth(),
                     image->GetHeight(), m_name.c_str());
        return image;
    }
    try {
        // The status becomes Applied only after DoExecute has returned. On an Ekz the input
        // travels on, though a filter working in place may already have changed it.
        CImageLayout2D* result = DoExecute(driver, request, image);
        status = statusApplied;
        return result;
    } catch (const Ekz& e) {
        log.logError(
            "%s: ERROR! An exception was raised while applying filter %s(%s/%d). Image content may no longer "
            "be "
            "consistent.\n",
            kExecute, m_name.c_str(), e.getErrorString().c_str(), e.getErrorCode());
        return image;
    }
}

bool CFltBase::IsInputFormatSupported(const CImageLayout2D* image) const {
    // An empty set accepts whatever comes, before the pointer is looked at.
    if (m_supportedFormats.empty()) {
        return true;
    }
    return image != nullptr && m_supportedFormats.count(image->GetFormat()) != 0;
}

bool CFltBase::SetActive(bool active) {
    m_active = active;
    return active && RequiresOutputBuffer();
}

void CFltBase::SetOutputFormat(int format) {
    m_ownOutput.Allocate(format, 0, 0);
    m_outputFormat = format;
    m_outputImage = &m_ownOutput;
}

void CFltBase::AddSupportedInputFormat(int format) {
    const TFormatClass formatClass = FormatClassOf(format);
    m_supportedFormats.insert(format);
    m_classFormats[formatClass].push_back(format);
}

void CFltBase::RequireSupportedInputFormat(CImageLayout2D* image) const {
    if (image != nullptr && m_supportedFormats.count(image->GetFormat()) != 0) {
        return;
    }
    if (image != nullptr) {
        image->ReleaseBuffer();
    }
    throw EInvalidInputFormat(m_name);
}

CFltBase::TFormatClass CFltBase::FormatClassOf(int format) {
    // Channel 0 stands for the whole format. Planar formats with several channels form one class
    // whatever their depth; elsewhere deep means more than 8 bits.
    const int bitDepth = CImageLayout2D::GetChannelBitDepth(format, 0);
    if (CImageLayout2D::GetChannelCount(format) == 1) {
        return bitDepth > 8 ? fcMonoDeep : fcMono8;
    }
    if (CImageLayout2D::IsPlanarFormat(format)) {
        return fcPlanar;
    }
    return bitDepth > 8 ? fcPackedDeep : fcPacked8;
}

// The comparison is strict, so the earlier entry wins a tie: target 12 against depths 10, 14 and
// 16 has distances 2, 2 and 4 and returns 0. An empty list also returns 0, which is no valid
// position there, so callers test for that first.
size_t CFltBase::FindBitDepthMatch(const std::vector<int>& formats, int format) {
    const int target = CImageLayout2D::GetChannelBitDepth(format, 0);
    size_t best = 0;
    int bestDistance = -1;
    for (size_t i = 0; i < formats.size(); ++i) {
        const int distance = std::abs(CImageLayout2D::GetChannelBitDepth(formats[i], 0) - target);
        if (distance == 0) {
            return i;
        }
        if (bestDistance < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// Joins the class lists in an order chosen by the input's class, then moves the format itself to
// the front. Formats have to be registered before the first call: a later one stays out of the
// cached list until another input format is asked for.
const std::vector<int>& CFltBase::GetSupportedFormatsByPreference(int format) {
    if (!m_preferenceList.empty() && format == m_preferenceInput) {
        return m_preferenceList;
    }
    std::vector<int> list;
    const auto append = [&](TFormatClass formatClass, bool matchBitDepth) {
        const std::vector<int>& group = m_classFormats[formatClass];
        const size_t start = list.size();
        list.insert(list.end(), group.begin(), group.end());
        if (matchBitDepth && !group.empty()) {
            // The best match trades places with the head of its group. The emptiness test is
            // needed because list[start] would not exist for an empty last group.
            std::swap(list[start], list[start + FindBitDepthMatch(group, format)]);
        }
    };
    const auto appendAll = [&](std::initializer_list<TFormatClass> order, TFormatClass matched) {
        for (TFormatClass formatClass : order) {
            append(formatClass, formatClass == matched);
        }
    };
    if (format == kzKESTO::acquire::ibpfRaw) {
        // fcCount equals none of the listed classes, so no group is reordered by bit depth.
        appendAll({fcMono8, fcMonoDeep, fcPlanar, fcPacked8, fcPackedDeep}, fcCount);
    } else {
        switch (FormatClassOf(format)) {
            case fcMono8:
                appendAll({fcMono8, fcMonoDeep, fcPlanar, fcPacked8, fcPackedDeep}, fcCount);
                break;
            case fcMonoDeep:
                // Among the packed deep fallbacks the one nearest in depth leads: for a 12-bit
                // mono input the first registered 12-bit packed format heads that group. The
                // packed deep case below does the same with deep mono.
                appendAll({fcMonoDeep, fcMono8, fcPlanar, fcPackedDeep, fcPacked8}, fcPackedDeep);
                break;
            case fcPlanar:
                appendAll({fcPlanar, fcPacked8, fcPackedDeep, fcMono8, fcMonoDeep}, fcCount);
                break;
            case fcPacked8:
                appendAll({fcPacked8, fcPackedDeep, fcPlanar, fcMono8, fcMonoDeep}, fcCount);
                break;
            case fcPackedDeep:
            case fcCount:
                appendAll({fcPackedDeep, fcPacked8, fcPlanar, fcMonoDeep, fcMono8}, fcMonoDeep);
                break;
        }
        // A supported format lies in the leading group, its own class, so the swap stays inside
        // that group. An unsupported one is not found and the class order stands.
        const auto own = std::find(list.begin(), list.end(), format);
        if (own != list.end()) {
            std::iter_swap(list.begin(), own);
        }
    }
    m_preferenceList = std::move(list);
    m_preferenceInput = format;
    return m_preferenceList;
}

}  // namespace kz
