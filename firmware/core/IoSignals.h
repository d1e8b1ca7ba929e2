#pragma once

// The IO generator's signal tables: the camera's named source and destination signals mapped onto the
// generator's source and destination types and numbers, built from the FPGA info record at create.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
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
