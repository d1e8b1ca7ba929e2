// The DS exports and the two stream extensions: thin entries into the data stream module, its buffers and
// the chunk parser, each in the process frame.
#include <string>

#include "foundation/StringHelpers.h"
#include "platform/gentl/GenTLApi.h"
#include "producer_pcie/CopyOut.h"
#include "producer_pcie/DataStreamModule.h"
#include "producer_pcie/DeviceModule.h"
#include "producer_pcie/ExportFrame.h"
#include "producer_pcie/GenTLExtensions.h"
#include "producer_pcie/HandleChecks.h"
#include "producer_pcie/ProducerExceptions.h"
#include "producer_pcie/SystemModule.h"

using namespace kz;

namespace {

// Turns a consumer's handle back into the stream. A handle is a TransportLayerBasePort pointer
// passed as void*, so it must be cast to that type first and only then down to DataStreamModule.
// The result is dereferenced without a null test, so checkStreamHandle has to throw for a bad
// handle rather than return null.
DataStreamModule& streamOf(DS_HANDLE hDataStream) {
    return static_cast<DataStreamModule&>(
        *static_cast<TransportLayerBasePort*>(checkStreamHandle(hDataStream)));
}

// The buffer is looked up through its stream, so callers resolve the stream first and a bad stream
// handle is reported before a bad buffer handle. FindAnnouncedBuffer, too, has to throw rather
// than return null.
GenTLBuffer& bufferOf(DataStreamModule& stream, BUFFER_HANDLE hBuffer) {
    return *stream.FindAnnouncedBuffer(hBuffer);
}

// Without a system module the answer is false, which keeps the stricter check in
// DSStartAcquisition. currentSystemModule belongs under the process lock, so this does as well.
bool legacyMode() {
    const SystemModule* system = currentSystemModule();
    return system != nullptr && system->legacyMode();
}

// The announcing exports call this before they touch the stream, so that no buffer is announced
// whose handle could not be handed back.
void requireBufferOut(const BUFFER_HANDLE* phBuffer) {
    if (phBuffer == nullptr)
        throw ETLInvalidParameter("Invalid phBuffer parameter(NULL)");
}

void requireStackedArguments(const void* entries, size_t count) {
    // The array is tested before the count, so a null array with count 0 is reported as the bad
    // pointer. An empty request is an error, not a silent success.
    if (entries == nullptr)
        throw ETLInvalidParameter("pInfoStacked is invalid(NULL)");
    if (count == 0)
        throw ETLInvalidParameter("iNumInfos is invalid(0)");
}

// Entries in order: the first that fails ends the call with its error; those after it stay untouched.
template <class Entry, class Query>
void runStacked(Entry* entries, size_t count, Query&& query) {
    for (size_t i = 0; i < count; ++i) {
        // The query works on local copies, with the entry's iSize as the size it starts from. They
        // are written back only after it returns, so the entry that fails keeps its own iType and
        // iSize. If the second of three entries throws, the first holds its results and the other
        // two keep their type and size.
        INFO_DATATYPE type = entries[i].iType;
        size_t size = entries[i].iSize;
        query(entries[i], &type, &size);
        entries[i].iType = type;
        entries[i].iSize = size;
    }
}

}  // namespace

extern "C" {

GC_ERROR DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void* pPrivate,
                                  BUFFER_HANDLE* phBuffer) {
    // The body returns nothing: it reports failure by throwing, and the GC_ERROR comes from
    // runExport. The other exports follow the same pattern.
    return runExport("DSAllocAndAnnounceBuffer", false, [&](ExportOutcome&) {
        requireBufferOut(phBuffer);
        // The stream is asked only after both argument checks. *phBuffer is stored last, so it
        // keeps its old value when anything throws. The nullptr passed to AnnounceBuffer in place
        // of memory is the only difference from DSAnnounceBuffer's call.
        if (iSize == 0)
            throw ETLInvalidParameter("Invalid buffer size passed(0)");
        *phBuffer = streamOf(hDataStream).AnnounceBuffer(nullptr, iSize, pPrivate)->handle();
    });
}

GC_ERROR DSAnnounceBuffer(DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate,
                          BUFFER_HANDLE* phBuffer) {
    return runExport("DSAnnounceBuffer", false, [&](ExportOutcome&) {
        // The order of the checks decides which error the caller sees: memory pointer, out
        // pointer, size, then stream handle. A null pBuffer with a bad handle is therefore
        // reported as an invalid parameter.
        if (pBuffer == nullptr)
            throw ETLInvalidParameter("Invalid pBuf parameter(NULL)");
        requireBufferOut(phBuffer);
        if (iSize == 0)
            throw ETLInvalidParameter("Invalid buffer size passed(0)");
        *phBuffer = streamOf(hDataStream).AnnounceBuffer(pBuffer, iSize, pPrivate)->handle();
    });
}

GC_ERROR DSAnnounceCompositeBuffer(DS_HANDLE hDataStream, size_t iNumSegments, void** ppSegmentBuffers,
                                   size_t* piSizes, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    return runExport("DSAnnounceCompositeBuffer", false, [&](ExportOutcome&) {
        requireBufferOut(phBuffer);
        // Every segment is checked before the stream is touched, so a bad one leaves nothing
        // announced. Within a segment the pointer comes before the size: if segment 0 is good and
        // segment 1 has size 0, the error names segment 1. With iNumSegments 0 the loop checks
        // nothing and the count goes on to AnnounceCompositeBuffer.
        for (size_t i = 0; i < iNumSegments; ++i) {
            // Missing arrays are refused with segment 0's texts instead of being read.
            if (ppSegmentBuffers == nullptr || ppSegmentBuffers[i] == nullptr)
                throw ETLInvalidParameter(
                    formatString("Invalid segment pointer passed(NULL) for segment %zu", i));
            if (piSizes == nullptr || piSizes[i] == 0)
                throw ETLInvalidParameter(formatString("Invalid segment size passed(0) for segment %zu", i));
        }
        *phBuffer = streamOf(hDataStream)
                        .AnnounceCompositeBuffer(iNumSegments, ppSegmentBuffers, piSizes, pPrivate)
                        ->handle();
    });
}

GC_ERROR DSClose(DS_HANDLE hDataStream) {
    return runExport("DSClose", false, [&](ExportOutcome&) {
        DataStreamModule& stream = streamOf(hDataStream);
        // The device comes from the lookup of open streams, not from stream.parent(), and a stream
        // without an entry there is refused as an invalid handle. The cast goes through
        // TransportLayerBasePort for the same reason as in streamOf.
        auto* device = static_cast<DeviceModule*>(
            static_cast<TransportLayerBasePort*>(deviceOfOpenStream(stream.handle())));
        if (device == nullptr)
            throw ETLInvalidHandle(formatString("Invalid stream handle(source pointer: 0x%p)", hDataStream));
        // The device does the closing, so the stream reference must not be used after this call.
        device->CloseDataStream(&stream);
    });
}

GC_ERROR DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation) {
    // iOperation is not checked here; FlushQueue has to judge its value.
    return runExport("DSFlushQueue", false,
                     [&](ExportOutcome&) { streamOf(hDataStream).FlushQueue(iOperation); });
}

GC_ERROR DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkData,
                              size_t* piNumChunks) {
    return runExport("DSGetBufferChunkData", false, [&](ExportOutcome&) {
        // piNumChunks is required, while pChunkData goes on as it came, so a null array is for
        // GetChunkData to handle.
        if (piNumChunks == nullptr)
            throw ETLInvalidParameter("piNumChunks is invalid(NULL)");
        DataStreamModule& stream = streamOf(hDataStream);
        bufferOf(stream, hBuffer).GetChunkData(pChunkData, piNumChunks);
    });
}

// The index is not checked here. GetBufferByIndex has to throw for one out of range, since its
// result is used at once to get the handle.
GC_ERROR DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer) {
    return runExport("DSGetBufferID", false, [&](ExportOutcome&) {
        requireBufferOut(phBuffer);
        *phBuffer = streamOf(hDataStream).GetBufferByIndex(iIndex)->handle();
    });
}

GC_ERROR DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                         INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return runExport("DSGetBufferInfo", false, [&](ExportOutcome&) {
        // Covers piType and piSize only; pBuffer reaches InfoQuery as the caller gave it. The
        // check precedes the handles here, whereas DSGetInfo and DSGetFlowInfo resolve the stream
        // first, so a call with both faults gets a different error.
        CheckInfoPointers(piType, piSize);
        DataStreamModule& stream = streamOf(hDataStream);
        bufferOf(stream, hBuffer).InfoQuery(iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_ERROR DSGetBufferInfoStacked(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                DS_BUFFER_INFO_STACKED* pInfoStacked, size_t iNumInfos) {
    return runExport("DSGetBufferInfoStacked", false, [&](ExportOutcome&) {
        requireStackedArguments(pInfoStacked, iNumInfos);
        DataStreamModule& stream = streamOf(hDataStream);
        // Resolved once for the whole array, so a bad handle fails the call before any entry is
        // changed.
        GenTLBuffer& buffer = bufferOf(stream, hBuffer);
        runStacked(pInfoStacked, iNumInfos,
                   [&](DS_BUFFER_INFO_STACKED& entry, INFO_DATATYPE* type, size_t* size) {
                       // The same query as DSGetBufferInfo makes, so a command gives the same
                       // answer alone or stacked.
                       buffer.InfoQuery(entry.iInfoCmd, type, entry.pBuffer, size);
                   });
    });
}

GC_ERROR DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                             BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                             size_t* piSize) {
    return runExport("DSGetBufferPartInfo", false, [&](ExportOutcome&) {
        CheckInfoPointers(piType, piSize);
        DataStreamModule& stream = streamOf(hDataStream);
        // The part index is not compared with GetNumParts here; PartInfoQuery receives it
        // unchecked.
        bufferOf(stream, hBuffer).PartInfoQuery(iPartIndex, iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_ERROR DSGetBufferPartInfoStacked(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                    DS_BUFFER_PART_INFO_STACKED* pInfoStacked, size_t iNumInfos) {
    return runExport("DSGetBufferPartInfoStacked", false, [&](ExportOutcome&) {
        requireStackedArguments(pInfoStacked, iNumInfos);
        DataStreamModule& stream = streamOf(hDataStream);
        GenTLBuffer& buffer = bufferOf(stream, hBuffer);
        runStacked(pInfoStacked, iNumInfos,
                   [&](DS_BUFFER_PART_INFO_STACKED& entry, INFO_DATATYPE* type, size_t* size) {
                       // Each entry brings its own iPartIndex, so one call can ask about several
                       // parts, but only of the one buffer.
                       buffer.PartInfoQuery(entry.iPartIndex, entry.iInfoCmd, type, entry.pBuffer, size);
                   });
    });
}

GC_ERROR DSGetBufferSegmentInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t,
                                SEGMENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                size_t* piSize) {
    return runExport("DSGetBufferSegmentInfo", false, [&](ExportOutcome&) {
        DataStreamModule& stream = streamOf(hDataStream);
        bufferOf(stream, hBuffer).SegmentInfoQuery(iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_ERROR DSGetFlowInfo(DS_HANDLE hDataStream, uint32_t iFlowIndex, FLOW_INFO_CMD iInfoCmd,
                       INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return runExport("DSGetFlowInfo", false, [&](ExportOutcome&) {
        DataStreamModule& stream = streamOf(hDataStream);
        CheckInfoPointers(piType, piSize);
        *piType = stream.GetFlowInfoType(iFlowIndex, iInfoCmd);
        // The type was stored by a separate call before this one, so *piType is already set if
        // GetFlowInfo throws. An unknown command or flow index may be refused by either call.
        stream.GetFlowInfo(iFlowIndex, iInfoCmd, pBuffer, piSize);
    });
}

GC_ERROR DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                   size_t* piSize) {
    return runExport("DSGetInfo", false, [&](ExportOutcome&) {
        DataStreamModule& stream = streamOf(hDataStream);
        CheckInfoPointers(piType, piSize);
        *piType = stream.GetInfoType(iInfoCmd);
        // Type first and data second, as in DSGetFlowInfo: when GetInfo throws, *piType already
        // holds the type of the command.
        stream.GetInfo(iInfoCmd, pBuffer, piSize);
    });
}

GC_ERROR DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t* piNumParts) {
    return runExport("DSGetNumBufferParts", false, [&](ExportOutcome&) {
        // Tested before the handles, so a null piNumParts is reported even if the stream or buffer
        // handle is bad as well.
        if (piNumParts == nullptr)
            throw ETLInvalidParameter("piNumParts is invalid(NULL)");
        DataStreamModule& stream = streamOf(hDataStream);
        *piNumParts = bufferOf(stream, hBuffer).GetNumParts();
    });
}

GC_ERROR DSGetNumBufferSegments(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t* piNumSegments) {
    return runExport("DSGetNumBufferSegments", false, [&](ExportOutcome&) {
        if (piNumSegments == nullptr)
            throw ETLInvalidParameter("piNumSegments is invalid(NULL)");
        DataStreamModule& stream = streamOf(hDataStream);
        // The result is dropped on purpose: the lookup runs so that a bad buffer handle gets its
        // own error before the call ends as not implemented. *piNumSegments is never written.
        bufferOf(stream, hBuffer);
        throw ETLNotImplemented("The number of segments currently cannot be queried");
    });
}

GC_ERROR DSGetNumFlows(DS_HANDLE hDataStream, uint32_t* piNumFlows) {
    return runExport("DSGetNumFlows", false, [&](ExportOutcome&) {
        if (piNumFlows == nullptr)
            throw ETLInvalidParameter("piNumFlows is invalid(NULL)");
        *piNumFlows = streamOf(hDataStream).GetNumFlows();
    });
}

GC_ERROR DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE* phDevice) {
    return runExport("DSGetParentDev", false, [&](ExportOutcome&) {
        DataStreamModule& stream = streamOf(hDataStream);
        // A stream without a parent is no error: the call succeeds and stores a null handle. A
        // null phDevice is reported only once the stream handle has passed.
        if (phDevice == nullptr)
            throw ETLInvalidParameter("Invalid phDevice parameter");
        *phDevice = stream.parent() != nullptr ? stream.parent()->handle() : nullptr;
    });
}

GC_ERROR TLIKZ_DSQueueBufferEx(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iFlags) {
    return runExport("TLIKZ_DSQueueBufferEx", false, [&](ExportOutcome&) {
        DataStreamModule& stream = streamOf(hDataStream);
        GenTLBuffer& buffer = bufferOf(stream, hBuffer);
        // QueueBuffer receives no flags, so they travel in the buffer and must be set before it is
        // queued. They stay set if QueueBuffer throws.
        buffer.setQueueFlags(iFlags);
        stream.QueueBuffer(&buffer);
    });
}

GC_ERROR DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer) {
    // Passing 0 overwrites the flags of an earlier queueing: a buffer once queued with flags 1
    // goes in with 0 here. The call runs in the frame of TLIKZ_DSQueueBufferEx and under that
    // name.
    return TLIKZ_DSQueueBufferEx(hDataStream, hBuffer, 0);
}

GC_ERROR DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate) {
    return runExport("DSRevokeBuffer", false, [&](ExportOutcome&) {
        DataStreamModule& stream = streamOf(hDataStream);
        // The handle is resolved through the stream before anything is revoked. ppBuffer and
        // ppPrivate are passed on unchecked, so RevokeBuffer decides what a null one means.
        stream.RevokeBuffer(&bufferOf(stream, hBuffer), ppBuffer, ppPrivate);
    });
}

GC_ERROR DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
    return runExport("DSStartAcquisition", false, [&](ExportOutcome&) {
        // Any start flag other than 0 is refused. Flags and count are tested before the stream
        // handle, so their errors win over that of a bad handle.
        if (iStartFlags != 0)
            throw ETLNotImplemented(
                formatString("Unsupported value for iStartFlags(%d)", static_cast<int>(iStartFlags)));
        if (iNumToAcquire == 0)
            throw ETLInvalidParameter("Number of Images to Revoziz equals 0!");
        DataStreamModule& stream = streamOf(hDataStream);
        // Legacy mode lets acquisition start before any buffer is announced; otherwise at least
        // one is needed. The count is asked for only outside legacy mode.
        if (!legacyMode() && stream.GetAnnouncedBufferCount() == 0)
            throw ETLInvalidBuffer("No buffers have been announced so far");
        stream.StartAcquisition(iNumToAcquire);
    });
}

GC_ERROR DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags) {
    return runExport("DSStopAcquisition", false, [&](ExportOutcome&) {
        DataStreamModule& stream = streamOf(hDataStream);
        // Only these two values get through, so StopAcquisition needs to handle no others from
        // this export. The stream handle is tested first, unlike in DSStartAcquisition.
        if (iStopFlags != ACQ_STOP_FLAGS_DEFAULT && iStopFlags != ACQ_STOP_FLAGS_KILL)
            throw ETLInvalidParameter(
                formatString("Invalid/unsupported value for iStopFlags(%d)", static_cast<int>(iStopFlags)));
        stream.StopAcquisition(static_cast<uint32_t>(iStopFlags));
    });
}

GC_ERROR TLIKZ_DSSetStreamParam(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                const void* pBuffer, size_t* piSize) {
    return runExport("TLIKZ_DSSetStreamParam", false, [&](ExportOutcome&) {
        DataStreamModule& stream = streamOf(hDataStream);
        // piType is optional here and only an output: the type is taken from the command, and what
        // the caller put there is not read. It is stored before SetParam runs, so it is set even
        // if SetParam then throws.
        if (piType != nullptr)
            *piType = stream.GetInfoType(iInfoCmd);
        stream.SetParam(iInfoCmd, pBuffer, piSize);
    });
}

}  // extern "C"
