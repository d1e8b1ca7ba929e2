#pragma once

#include <cstdint>

namespace kz {

class CDriver;
class CImageLayout2D;

// Installs a locked buffer in a layout for the length of a scope: the constructor installs with the lock
// flag set, the destructor releases that lock again. Filters use it for their temporary and output
// layouts, so that an exception on the way never leaves a buffer locked.
class BufferInstallationScope {
 public:
  BufferInstallationScope(CDriver& driver, CImageLayout2D* layout, int format, int width, int height,
                          bool deleteWhenReleased, int memoryType, int leadingOffset, uint64_t footerSize);
  BufferInstallationScope(const BufferInstallationScope&) = delete;
  BufferInstallationScope& operator=(const BufferInstallationScope&) = delete;
  virtual ~BufferInstallationScope();

  // Whether the installation had to obtain memory anew.
  bool InstalledAnew() const { return m_installedAnew; }

 private:
  CImageLayout2D* m_layout;  // not owned
  bool m_installedAnew;
};

}  // namespace kz
