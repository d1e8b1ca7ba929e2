/* The producer's interface header as a C consumer sees it. */
#include "producer_pcie/GenTLExtensions.h"

int kzMakerCommandFromC(int which);

/* The maker's commands, as C compiles them, for the test to compare with C++'s. */
int kzMakerCommandFromC(int which) {
    static const int commands[] = {TL_INFO_LEGACY_MODE, INTERFACE_INFO_UNUSED_IP_STRING,
                                   DEVICE_INFO_DO_FIRMWARE_UPDATE_ORBAQUILL, STREAM_INFO_DO_RESET_STATISTICS,
                                   BUFFER_INFO_IS_CORRUPT};
    return which >= 0 && which < (int)(sizeof commands / sizeof commands[0]) ? commands[which] : -1;
}
