#pragma once
// Administrator test and the processors' idle states. Neither has a service on this platform yet: the test
// answers false and both idle-state functions fail.
bool isRunningAsAdministrator();
// False when the setting cannot be read.
bool getProcessorIdleStatesEnabled(bool& enabled);
bool setProcessorIdleStatesEnabled(bool enabled);
