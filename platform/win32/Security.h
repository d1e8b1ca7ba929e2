#pragma once

// The administrator test: the calling thread's effective user is the superuser (each thread keeps its own
// credentials in the kernel, so the thread's, not the process's, are asked). Reentrant.
namespace win32 {

bool isCallerAdministrator();

}  // namespace win32
