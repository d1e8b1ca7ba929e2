#pragma once

// The IO generator's signal tables: the camera's named source and destination signals mapped onto the
// generator's source and destination types and numbers, built from the FPGA info record at create.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
#include "firmware/core/CallbackManager.h"
#include "firmware/core/IoProgGen.h"

KZ_FW_API void ipguInitIoPrgGen(void);
KZ_FW_API std::int32_t RegisterIpguIRHandler(void);
KZ_FW_API std::int32_t ipguGetStreamingState(void);
KZ_FW_API std::int32_t ipguAcquisitionStart(void);

inline constexpr std::uint32_t kIpguSrcSignalCount = 34, kIpguDstSignalCount = 11;

// A GenICam enumeration range routed to a source signal; activation -1 takes the feature's own.
struct GenICamSourceMapEntry {
    std::int32_t firstValue;
    std::int32_t sameValue;
    std::int32_t sourceSignal;
    std::int32_t activation;
};

KZ_FW_API IopgDevice* g_pIoProgGenHandle;

// Element `index` of source signal `signal` at `level`; 0 or -1.
KZ_FW_API std::int32_t ipguGetSrcDef(IopgSource* out, std::uint32_t signal, std::uint32_t index,
                                     std::uint8_t level);
// First number and count of the source signal; 0xFFFFFFFF for a bad or uninitialised one.
KZ_FW_API std::uint32_t ipguGetSrcNr(std::uint32_t signal);
KZ_FW_API std::uint32_t ipguGetSrcCount(std::uint32_t signal);
KZ_FW_API const char* ipguGetSrcSigName(std::uint32_t signal);
// The table's entry that covers the GenICam value, and the element within it; 0 or -1.
KZ_FW_API std::int32_t ipguGetSrcSigNr(std::int32_t value, const GenICamSourceMapEntry* table,
                                       std::int32_t count, const GenICamSourceMapEntry** entryOut,
                                       std::uint32_t* subOut);
KZ_FW_API std::int32_t ipguGetDstDef(std::uint32_t* typeOut, std::uint32_t* numberOut, std::uint32_t signal,
                                     std::uint32_t index);
// Destination signals 2 to 5 are the sensor controller's trigger inputs, numbered by the sensor layer.
KZ_FW_API std::int32_t ipguSetDstNr(std::int32_t destination, std::int32_t number);
// The destination's number, -1 when it has none.
KZ_FW_API std::int32_t ipguGetDstNr(std::int32_t destination);
KZ_FW_API std::int32_t ipguGetDstCount(std::int32_t destination);
KZ_FW_API const char* ipguGetDstSigName(std::uint32_t signal);
// AND term 4: the exposure while acquiring when on, else the exposure alone.
KZ_FW_API void ipguConfExpActSig(std::int32_t on);
// Interrupts 0-3 the digital inputs' edges (activation 0: rising), 4 and 6 the frame valid's rise and fall,
// 5 a mask bit without source; above 6 only whether the interrupt is reported as an event changes.
KZ_FW_API void ipguConfigInterrupt(std::uint32_t interrupt, std::int32_t enable, std::int32_t reportEvent,
                                   std::uint32_t activation);

// What the PPS callbacks get: the edge's time stamp and the pending word.
struct IpguPpsRecord {
    std::uint64_t timestamp;
    std::uint16_t pending;
};
// The record of the last PPS edge; read by the PPS callbacks on the interrupt thread.
KZ_FW_API const IpguPpsRecord* ipguGetPpsRecord(void);
KZ_FW_API std::int32_t ipguRegisterIOIrqCallbackFunction(CbmFunction callback, void* context);
KZ_FW_API std::int32_t ipguUnregisterIOIrqCallbackFunction(CbmFunction callback);
// Which of interrupts 0 and 1 is the PPS input (-1: none).
KZ_FW_API std::int32_t ipguSetCurrentPPSLine(std::int32_t interrupt);
// Callback 1 of the interrupt thread: the generator's pending interrupts turned into events.
KZ_FW_API void ipguInterruptHandler(void* context, std::int32_t argument);
// Counted handler calls and the last pending word it acted on.
KZ_FW_API std::uint32_t g_IRQCnt;
KZ_FW_API std::uint32_t g_IRQMask;
KZ_FW_API std::uint32_t ipguGetEventMask(void);
KZ_FW_API std::uint32_t ipguGetEnabledInterrupts(void);
// Called by the event manager when it re-evaluates an event: the event's interrupt programmed and reported.
KZ_FW_API void ECM_SetEventInterrupt(std::uint32_t event, std::int32_t on);
// 0 once the sensor's ready-for-trigger user output is high, -1 after `retries` further reads.
KZ_FW_API std::int32_t ipguWaitForTriggerReadySignal(std::int32_t retries);
KZ_FW_API std::uint32_t ipguGetEncodersAvailable(void);
KZ_FW_API std::uint32_t ipguGetEncoderValue(void);
KZ_FW_API void ipguSetEncoderValue(std::uint32_t value);
KZ_FW_API void ipguSetEncoderDivider(std::uint32_t divider);
KZ_FW_API void ipguSetEncoderOutMode(std::uint32_t mode);
KZ_FW_API std::int32_t ipguGetComparatorCmpValue(void);
KZ_FW_API std::int32_t ipguGetComparatorStatus(void);
KZ_FW_API void ipguSetComparatorCtrl(void);
KZ_FW_API void ipguSetComparatorMode(void);
KZ_FW_API void ipguSetComparatorTsOffset(void);
KZ_FW_API void ipguSetComparatorTimestamp(void);
KZ_FW_API void ipguSetComparatorTsIncrement(void);
KZ_FW_API void ipguUpdateComparatorCyclicPeriod(void);
// With debug mask bit 9: both signal tables.
KZ_FW_API void ipguDebugPrint(void);
