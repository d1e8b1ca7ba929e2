#include "imageprocessing/filters/SkippedBufferStatistics.h"

#include "driver/ImageLayout2D.h"
#include "driver/PixelFormat.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/StringHelpers.h"

namespace kz {

std::string pixelFormatNameForLog(int format) {
    if (format == kzKESTO::acquire::ibpfAuto || findPixelFormat(format) != nullptr) {
        return CImageLayout2D::GetPixelFormatAsString(format);
    }
    // A layout can be relabelled with any value; a message about it must not raise in turn.
    return formatString("%d", format);
}

SkippedBufferStatistics::SkippedBufferStatistics(LogMsgWriter* writer, std::string name)
    : m_writer(writer), m_name(std::move(name)) {}

SkippedBufferStatistics::~SkippedBufferStatistics() {
    report();
}

void SkippedBufferStatistics::report() {
    if (m_count == 0) {
        return;
    }
    if (m_writer != nullptr) {
        m_writer->logStandardMessage(
            "%lld buffer%s with pixel format '%s' have been skipped by filter '%s'!\n",
            static_cast<long long>(m_count), m_count > 1 ? "s" : "",
            pixelFormatNameForLog(m_lastSkippedFormat).c_str(), m_name.c_str());
    }
    m_count = 0;
    m_lastSkippedFormat = -1;
}

}  // namespace kz
