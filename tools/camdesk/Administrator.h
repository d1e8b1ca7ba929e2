#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/power/powrprof.h"
#include "platform/win32/Library.h"

// Administrator test and the processors' idle states.
//
// The test: the calling thread's credentials are the superuser's (the thread's, since Linux keeps them per
// thread, so a thread that took another effective user is asked as that user). The producer's variable
// forces "not elevated"; nothing forces the other answer.
bool isRunningAsAdministrator();

// The power-management library and its eight entry points, any of them missing (all when the library cannot
// be loaded); made for one call and released with it.
struct PowerSchemeFunctions {
    PowerSchemeFunctions() = default;
    PowerSchemeFunctions(PowerSchemeFunctions&&) = default;
    ~PowerSchemeFunctions();
    std::unique_ptr<win32::Library> library;
    decltype(&GetActivePwrScheme) getActivePwrScheme = nullptr;
    decltype(&SetActivePwrScheme) setActivePwrScheme = nullptr;
    decltype(&ReadProcessorPwrScheme) readProcessorPwrScheme = nullptr;
    decltype(&WriteProcessorPwrScheme) writeProcessorPwrScheme = nullptr;
    decltype(&PowerGetActiveScheme) powerGetActiveScheme = nullptr;
    decltype(&PowerSetActiveScheme) powerSetActiveScheme = nullptr;
    decltype(&PowerReadACValueIndex) powerReadACValueIndex = nullptr;
    decltype(&PowerWriteACValueIndex) powerWriteACValueIndex = nullptr;
};
// From camdesk's own folder when the library is there, else by name through the loader's standard search.
PowerSchemeFunctions loadPowerSchemeFunctions();
// Test seam: the library file to load instead; none restores the search.
void setPowerLibraryForTesting(std::optional<std::string> path);

// The processors' C1-C3 idle states: the AC entries' promotion flags of the active scheme, and below 6.2 also
// the newer interface's processor-idle-disable value. False when the setting cannot be read; enabled is
// always written.
bool getProcessorIdleStatesEnabled(bool& enabled);
// True when the change was made.
bool setProcessorIdleStatesEnabled(bool enabled);
