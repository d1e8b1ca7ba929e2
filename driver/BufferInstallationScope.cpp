/*
 * Pairs a locking InstallBuffer call with ReleaseBuffer on the same layout, which must outlive the
 * scope.
 */
#include "driver/BufferInstallationScope.h"

#include "driver/CDriver.h"
#include "driver/ImageLayout2D.h"

namespace kz {

// If InstallBuffer throws, the object was never constructed, so the destructor does not run and
// nothing is released.
BufferInstallationScope::BufferInstallationScope(CDriver& driver, CImageLayout2D* layout, int format, int width,
                                                 int height, bool deleteWhenReleased, int memoryType,
                                                 int leadingOffset, uint64_t footerSize)
    : m_layout(layout),
      m_installedAnew(driver.InstallBuffer(layout, format, width, height, deleteWhenReleased, memoryType, leadingOffset,
                                           footerSize, true)) {}

BufferInstallationScope::~BufferInstallationScope() {
  if (m_layout) m_layout->ReleaseBuffer();
}

}  // namespace kz
