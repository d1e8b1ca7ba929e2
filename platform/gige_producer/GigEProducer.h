/* The GigE producer's driver functions: installation, removal and binding of the capture filter drivers,
 * beside the GenTL functions GCInitLib, GCCloseLib and GCGetLastError. Results are GenTL codes; texts are
 * narrow and zero-terminated. Pointer-sized arguments are size_t.
 *
 * The stand-in's machine is the network configuration file "gige_producer/netcfg" under the simulation
 * root (KZ_SIMULATION_ROOT), read on every call and written through a temporary file and a rename. One
 * entry per line, '#' starts a comment line, fields are separated by single blanks:
 *   adapter <interface id> <name>          the adapters in their order; the name is the rest of the line
 *   component <component id>               an installed driver ("kz_netgrab" or "kz_netgrab2")
 *   binding <component id> <interface id> <0|1>   whether the filter is enabled on that adapter
 * A missing file is a machine with no adapters and no driver. A malformed one fails the call with -1001
 * and a text naming the line.
 *
 * Seams: GIGE_PRODUCER_FAULTS, read once, holds entries "export#k=code[:text]" separated by ';' ("*" for
 * any export): the k-th call of that export answers code and text and does nothing else. Every call and
 * its arguments are appended to "gige_producer/calls.log" beside netcfg. */
#ifndef KZ_PLATFORM_GIGE_PRODUCER_GIGEPRODUCER_H
#define KZ_PLATFORM_GIGE_PRODUCER_GIGEPRODUCER_H

#include "platform/gentl/GenTLApi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GIGE_PRODUCER_FAULTS_VARIABLE "GIGE_PRODUCER_FAULTS"
#define GIGE_PRODUCER_NETCFG "gige_producer/netcfg"
#define GIGE_PRODUCER_CALL_LOG "gige_producer/calls.log"

/* Component ids of the two capture filter drivers. */
#define GIGE_COMPONENT_NDIS5 "kz_netgrab"
#define GIGE_COMPONENT_NDIS6 "kz_netgrab2"

/* Information of one binding (TLIKZ_QueryBindingInfo). */
enum GIGE_BINDING_INFO_LIST {
    GIGE_BINDING_INFO_ADAPTER_NAME = 0, /* text */
    GIGE_BINDING_INFO_ENABLED = 2,      /* one byte, non-zero: the filter is on */
    GIGE_BINDING_INFO_ADAPTER_ID = 3    /* text: the adapter's interface id */
};

/* The one command of TLIKZ_ConfigureBindingPath: one byte, 1 enables the filter, 0 disables it. */
#define GIGE_BINDING_COMMAND_ENABLE 2

#define KZ_GIGE_EXPORT(name, parameters)   \
    KZ_GENTL_API GC_ERROR name parameters; \
    typedef GC_ERROR(*P##name) parameters

/* *pInstalled becomes 1 when the driver of that component is installed, else 0. */
KZ_GIGE_EXPORT(TLIKZ_IsDriverInstalled,
               (const char* componentId, bool8_t* pInstalled, void* reserved1, void* reserved2));
/* Installs the component that the main INF names in a line "ComponentId = <id>", with one enabled
 * binding per adapter; every additional INF must be readable. */
KZ_GIGE_EXPORT(TLIKZ_InstallDriver, (const char* mainInfPath, const char* const* additionalInfPaths,
                                     size_t additionalInfCount, void* reserved1, void* reserved2));
KZ_GIGE_EXPORT(TLIKZ_RemoveDriver, (const char* componentId, void* reserved1, void* reserved2));
/* A snapshot of the component's bindings in adapter order; *pCount receives their number. */
KZ_GIGE_EXPORT(TLIKZ_CreateBindingList,
               (const char* componentId, size_t* pCount, void* reserved1, void* reserved2));
KZ_GIGE_EXPORT(TLIKZ_DeleteBindingList, (void* reserved1, void* reserved2));
/* With a null buffer *piSize receives the bytes needed (texts with their zero); a short one gives -1016
 * and the same. */
KZ_GIGE_EXPORT(TLIKZ_QueryBindingInfo,
               (size_t index, int32_t infoId, void* reserved, void* pBuffer, size_t* piSize));
KZ_GIGE_EXPORT(TLIKZ_ConfigureBindingPath, (size_t index, int32_t command, const void* pBuffer, size_t size));

#undef KZ_GIGE_EXPORT

#ifdef __cplusplus
}
#endif

#endif
