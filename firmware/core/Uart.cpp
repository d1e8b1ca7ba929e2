#include "firmware/core/Uart.h"

void UartPause(void) {}
void UartUnpause(void) {}
