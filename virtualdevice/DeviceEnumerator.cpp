/*
 * Keeps the devices in a map keyed by serial number and looks them up there. Construction logs the
 * processor's features and adjusts OpenMP, and destruction releases the devices. Registering
 * library-wide features depends on a parent list handle and otherwise ends in an error code.
 */
#include "virtualdevice/DeviceEnumerator.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Property.h"
#include "foundation/LogMsgWriter.h"
#include "virtualdevice/CpuFeatures.h"

#include <omp.h>

#include <sstream>

namespace kz {

namespace {

constexpr int kPosAny = 0xFFFF;
constexpr int kCallbackListKind = 19;

// The device manager would hand the plug-in a parent for library-wide lists here; ours never does.
int g_libWideParent = -1;

}  // namespace

DeviceEnumerator::DeviceEnumerator(int hostList, LogMsgWriter* logWriter) : m_hostList(hostList), m_logWriter(logWriter) {
  std::ostringstream report;
  // The null argument skips the mask, as only the text is wanted. The query runs even without a
  // log writer.
  const bool ok = reportCpuFeatures(nullptr, report);
  if (m_logWriter) {
    if (ok) {
      m_logWriter->logStandardMessage("%s(%d): %s.\n", "kz::DeviceEnumerator::DeviceEnumerator", __LINE__,
                                      report.str().c_str());
    } else {
      m_logWriter->logError("%s(%d): %s.\n", "kz::DeviceEnumerator::DeviceEnumerator", __LINE__, report.str().c_str());
    }
  }
  // Lets the OpenMP runtime choose fewer threads than requested for later parallel regions started
  // from this thread.
  omp_set_dynamic(1);
}

DeviceEnumerator::~DeviceEnumerator() {
  // In serial order, as the map holds them.
  for (auto& entry : m_devices) entry.second.reset();
  m_devices.clear();
}

int DeviceEnumerator::RegisterLibWideFeatures(LogMsgWriter* logWriter) {
  // The -1 test comes first, so no Component is built from the unset handle.
  if (g_libWideParent != -1 && Component(g_libWideParent).isValidHandle()) {
    m_libWideCallbacks = Component(g_libWideParent).createList("Callbacks", 0, kCallbackListKind, kPosAny);
    Component callbacks(m_libWideCallbacks);
    callbacks.setDocString("This list is meant as a container for the various callback handlers registered by the driver");
    callbacks.setDisplayText("Store callback handler here! ");
    return 0;
  }
  // Without a writer the message is dropped, but the caller still gets the error code.
  if (logWriter) {
    logWriter->logStandardMessage(
        "%s: Driver has not been configured for the registration of lib-wide features. Please update your device "
        "manager.\n",
        "kz::DeviceEnumerator::RegisterLibWideFeatures");
  }
  return errc::libraryFeaturesUnsupported;
}

DeviceBase* DeviceEnumerator::FindDevice(const std::string& serial) const {
  // Using find keeps an unknown serial from adding an empty entry. The returned pointer does not
  // own the device.
  const auto it = m_devices.find(serial);
  return it == m_devices.end() ? nullptr : it->second.get();
}

}  // namespace kz
