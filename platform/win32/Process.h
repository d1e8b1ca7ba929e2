#pragma once

#include <cstdint>
#include <memory>

#include "platform/win32/Waitable.h"

namespace win32 {

// Opens a process of the machine for synchronisation: the object is signalled once the process has exited,
// also while its parent has not reaped it yet. Works for processes of other users. Null when there is no
// such process (or it cannot be opened). Such objects do not take part in waitAny.
std::shared_ptr<Waitable> openProcess(uint32_t processId);

}  // namespace win32
