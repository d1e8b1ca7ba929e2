/*
 * Keeps both watch functions callable; their bodies do nothing.
 */
#include "firmware/core/PllWatch.h"

void CheckSensorPLLUnlocked(void) {}
void PLLWatchConfig(void) {}
