// The exports whose modules are not there yet: each runs in the frame and answers
// GC_ERR_NOT_IMPLEMENTED after the frame's own checks.
#include "platform/gentl/GenTLApi.h"
#include "producer_pcie/ExportFrame.h"
#include "producer_pcie/GenTLExtensions.h"
#include "producer_pcie/ProducerExceptions.h"

using namespace kz;

namespace {

// Gives a whole group of event and data stream entry points one shared answer. Each export passes
// its own name to notImplemented, which enters the common frame and throws ETLNotImplemented
// inside it, so the refusal takes the same path as any other failure. No export here reads its
// arguments or keeps state, so a call has no effect beyond what the frame itself does.
GC_ERROR notImplemented(const char* exportName) {
    return runExport(exportName, false, [&](ExportOutcome&) {
        // Thrown inside the frame rather than returned, so the message with the qualified export
        // name travels along with the code.
        throw ETLNotImplemented(qualifiedExportName(exportName) + " is not implemented");
    });
}

}  // namespace

extern "C" {

// The parameters have no names because none is read: handles are not validated, and output
// pointers keep what the caller had in them.
GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE, EVENT_TYPE, EVENT_HANDLE*) {
    // The name is repeated by hand here and in the exports below. It must match the function,
    // since it is the only thing that tells the refusals apart.
    return notImplemented("GCRegisterEvent");
}
GC_ERROR GCUnregisterEvent(EVENTSRC_HANDLE, EVENT_TYPE) {
    return notImplemented("GCUnregisterEvent");
}
// The last argument is ignored, so the call does not wait for data before it refuses.
GC_ERROR EventGetData(EVENT_HANDLE, void*, size_t*, uint64_t) {
    return notImplemented("EventGetData");
}
GC_ERROR EventGetDataInfo(EVENT_HANDLE, const void*, size_t, EVENT_DATA_INFO_CMD, INFO_DATATYPE*, void*,
                          size_t*) {
    return notImplemented("EventGetDataInfo");
}
GC_ERROR EventGetInfo(EVENT_HANDLE, EVENT_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
    return notImplemented("EventGetInfo");
}
GC_ERROR EventFlush(EVENT_HANDLE) {
    return notImplemented("EventFlush");
}
GC_ERROR EventKill(EVENT_HANDLE) {
    return notImplemented("EventKill");
}
GC_ERROR DSAnnounceBuffer(DS_HANDLE, void*, size_t, void*, BUFFER_HANDLE*) {
    return notImplemented("DSAnnounceBuffer");
}
// Nothing is allocated and no buffer handle is written, so the caller has nothing to revoke after
// this call.
GC_ERROR DSAllocAndAnnounceBuffer(DS_HANDLE, size_t, void*, BUFFER_HANDLE*) {
    return notImplemented("DSAllocAndAnnounceBuffer");
}
GC_ERROR DSAnnounceCompositeBuffer(DS_HANDLE, size_t, void**, size_t*, void*, BUFFER_HANDLE*) {
    return notImplemented("DSAnnounceCompositeBuffer");
}
GC_ERROR DSFlushQueue(DS_HANDLE, ACQ_QUEUE_TYPE) {
    return notImplemented("DSFlushQueue");
}
GC_ERROR DSStartAcquisition(DS_HANDLE, ACQ_START_FLAGS, uint64_t) {
    return notImplemented("DSStartAcquisition");
}
GC_ERROR DSStopAcquisition(DS_HANDLE, ACQ_STOP_FLAGS) {
    return notImplemented("DSStopAcquisition");
}
GC_ERROR DSGetInfo(DS_HANDLE, STREAM_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
    return notImplemented("DSGetInfo");
}
GC_ERROR DSGetBufferID(DS_HANDLE, uint32_t, BUFFER_HANDLE*) {
    return notImplemented("DSGetBufferID");
}
// The stream handle is not looked at, so nothing is released; the caller gets an error, not a
// closed stream.
GC_ERROR DSClose(DS_HANDLE) {
    return notImplemented("DSClose");
}
GC_ERROR DSRevokeBuffer(DS_HANDLE, BUFFER_HANDLE, void**, void**) {
    return notImplemented("DSRevokeBuffer");
}
GC_ERROR DSQueueBuffer(DS_HANDLE, BUFFER_HANDLE) {
    return notImplemented("DSQueueBuffer");
}
GC_ERROR DSGetBufferInfo(DS_HANDLE, BUFFER_HANDLE, BUFFER_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
    return notImplemented("DSGetBufferInfo");
}
// No element of the array is touched, so results in it must not be read after this call. The same
// holds for DSGetBufferPartInfoStacked.
GC_ERROR DSGetBufferInfoStacked(DS_HANDLE, BUFFER_HANDLE, DS_BUFFER_INFO_STACKED*, size_t) {
    return notImplemented("DSGetBufferInfoStacked");
}
GC_ERROR DSGetBufferChunkData(DS_HANDLE, BUFFER_HANDLE, SINGLE_CHUNK_DATA*, size_t*) {
    return notImplemented("DSGetBufferChunkData");
}
GC_ERROR DSGetParentDev(DS_HANDLE, DEV_HANDLE*) {
    return notImplemented("DSGetParentDev");
}
GC_ERROR DSGetNumBufferParts(DS_HANDLE, BUFFER_HANDLE, uint32_t*) {
    return notImplemented("DSGetNumBufferParts");
}
GC_ERROR DSGetBufferPartInfo(DS_HANDLE, BUFFER_HANDLE, uint32_t, BUFFER_PART_INFO_CMD, INFO_DATATYPE*, void*,
                             size_t*) {
    return notImplemented("DSGetBufferPartInfo");
}
GC_ERROR DSGetBufferPartInfoStacked(DS_HANDLE, BUFFER_HANDLE, DS_BUFFER_PART_INFO_STACKED*, size_t) {
    return notImplemented("DSGetBufferPartInfoStacked");
}
GC_ERROR DSGetNumFlows(DS_HANDLE, uint32_t*) {
    return notImplemented("DSGetNumFlows");
}
GC_ERROR DSGetFlowInfo(DS_HANDLE, uint32_t, FLOW_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
    return notImplemented("DSGetFlowInfo");
}
GC_ERROR DSGetNumBufferSegments(DS_HANDLE, BUFFER_HANDLE, uint32_t*) {
    return notImplemented("DSGetNumBufferSegments");
}
GC_ERROR DSGetBufferSegmentInfo(DS_HANDLE, BUFFER_HANDLE, uint32_t, SEGMENT_INFO_CMD, INFO_DATATYPE*, void*,
                                size_t*) {
    return notImplemented("DSGetBufferSegmentInfo");
}
// The TLIKZ extensions take the same path as the standard exports and differ only in the name they
// pass.
GC_ERROR TLIKZ_DSQueueBufferEx(DS_HANDLE, BUFFER_HANDLE, uint32_t) {
    return notImplemented("TLIKZ_DSQueueBufferEx");
}
GC_ERROR TLIKZ_DSSetStreamParam(DS_HANDLE, STREAM_INFO_CMD, INFO_DATATYPE*, const void*, size_t*) {
    return notImplemented("TLIKZ_DSSetStreamParam");
}

}  // extern "C"
