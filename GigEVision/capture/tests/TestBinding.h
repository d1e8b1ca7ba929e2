#pragma once

// The capture logic behind a control device of its own ("\\.\netgrabtest") with one adapter context and a binding
// of the test's: what tests and the fuzzer drive in process, without a network stack.

#include <cstdint>

#include "GigEVision/capture/CaptureContext.h"

namespace netgrabtest {

inline constexpr const char* kTestDevicePath = "\\\\.\\netgrabtest";
inline constexpr std::uint8_t kTestMac[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
// The adapter name the open codes match (UTF-16 "TESTNIC").
inline constexpr char16_t kTestAdapterName[] = u"TESTNIC";

// Loads the built-in driver; false when it is loaded already or its entry failed.
bool loadTestCapture();
void unloadTestCapture();
netgrab::NETGRAB_ADAPTER_CONTEXT* testAdapter();
// Attaches or detaches the adapter (what a block request sees when it is queued).
void setTestAdapterAttached(bool attached);

}  // namespace netgrabtest
