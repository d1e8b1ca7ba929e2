/*
 * Two empty bodies: both exported names link, calls do nothing.
 */
#include "firmware/sensors/SensorControllerWrite.h"

void SCW_CompleteAndDisableHWDescriptor(void) {}
void SCW_EnableHWDescriptor(void) {}
