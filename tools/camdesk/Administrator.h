#pragma once
// Administrator test and the processors' idle states.
//
// The test: the calling thread's credentials are the superuser's (the thread's, since Linux keeps them per
// thread, so a thread that took another effective user is asked as that user). The producer's variable
// forces "not elevated"; nothing forces the other answer.
bool isRunningAsAdministrator();
// False when the setting cannot be read.
bool getProcessorIdleStatesEnabled(bool& enabled);
bool setProcessorIdleStatesEnabled(bool enabled);
