#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/Dma.h"
#include "platform/kernel/NtStatus.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Wdm.h"

// The network driver interface for lightweight filters, the part our filter uses: filter registration, filter
// modules above each adapter with attach, detach, pause and restart, buffer lists over memory descriptor
// lists, send and receive with their completions, information requests (OIDs) with clones, the control device,
// events and tagged memory. Values are the platform's numbers.

namespace kz::kernel::ndis {

using NDIS_STATUS = std::int32_t;
using NDIS_HANDLE = void*;
using NDIS_PORT_NUMBER = std::uint32_t;
using NDIS_OID = std::uint32_t;

// The statuses NDIS shares with the kernel carry the kernel's values.
inline constexpr NDIS_STATUS NDIS_STATUS_SUCCESS = STATUS_SUCCESS;
inline constexpr NDIS_STATUS NDIS_STATUS_PENDING = STATUS_PENDING;
inline constexpr NDIS_STATUS NDIS_STATUS_FAILURE = STATUS_UNSUCCESSFUL;
inline constexpr NDIS_STATUS NDIS_STATUS_INVALID_PARAMETER = STATUS_INVALID_PARAMETER;
inline constexpr NDIS_STATUS NDIS_STATUS_RESOURCES = STATUS_INSUFFICIENT_RESOURCES;
inline constexpr NDIS_STATUS NDIS_STATUS_NOT_SUPPORTED = STATUS_NOT_SUPPORTED;
inline constexpr NDIS_STATUS NDIS_STATUS_REQUEST_ABORTED = static_cast<NDIS_STATUS>(0xC001000C);
inline constexpr NDIS_STATUS NDIS_STATUS_INVALID_LENGTH = static_cast<NDIS_STATUS>(0xC0010014);
inline constexpr NDIS_STATUS NDIS_STATUS_BUFFER_TOO_SHORT = static_cast<NDIS_STATUS>(0xC0010016);
inline constexpr NDIS_STATUS NDIS_STATUS_PAUSED = static_cast<NDIS_STATUS>(0xC023002A);

enum NDIS_MEDIUM : std::uint32_t {
    NdisMedium802_3 = 0,
    NdisMedium802_5 = 1,
    NdisMediumWan = 3,
    NdisMediumWirelessWan = 9,
};

inline constexpr NDIS_OID OID_GEN_MAXIMUM_FRAME_SIZE = 0x00010106;
inline constexpr NDIS_OID OID_GEN_LINK_SPEED = 0x00010107;
inline constexpr NDIS_OID OID_GEN_CURRENT_PACKET_FILTER = 0x0001010E;
inline constexpr NDIS_OID OID_GEN_RECEIVE_SCALE_CAPABILITIES = 0x00010203;
inline constexpr NDIS_OID OID_GEN_RECEIVE_SCALE_PARAMETERS = 0x00010204;
inline constexpr NDIS_OID OID_GEN_MINIPORT_RESTART_ATTRIBUTES = 0x0001020D;
inline constexpr NDIS_OID OID_802_3_PERMANENT_ADDRESS = 0x01010101;
inline constexpr NDIS_OID OID_802_3_CURRENT_ADDRESS = 0x01010102;

inline constexpr std::uint8_t NDIS_OBJECT_TYPE_RSS_CAPABILITIES = 0x88;
inline constexpr std::uint8_t NDIS_OBJECT_TYPE_RSS_PARAMETERS = 0x89;

inline constexpr std::uint32_t NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL = 0x00000001;
inline constexpr std::uint32_t NDIS_RECEIVE_FLAGS_RESOURCES = 0x00000002;
inline constexpr std::uint32_t NDIS_RETURN_FLAGS_DISPATCH_LEVEL = 0x00000001;
inline constexpr std::uint32_t NDIS_SEND_FLAGS_DISPATCH_LEVEL = 0x00000001;
inline constexpr std::uint32_t NDIS_SEND_FLAGS_CHECK_FOR_LOOPBACK = 0x00000002;
inline constexpr std::uint32_t NDIS_SEND_COMPLETE_FLAGS_DISPATCH_LEVEL = 0x00000001;

struct NdisObjectHeader {
    std::uint8_t type = 0;
    std::uint8_t revision = 0;
    std::uint16_t size = 0;
};
static_assert(sizeof(NdisObjectHeader) == 4);

// A counted UTF-16 string; lengths in bytes.
struct NdisString {
    std::uint16_t length = 0;
    std::uint16_t maximumLength = 0;
    char16_t* buffer = nullptr;
};

// ---- buffer lists ----
struct NetBuffer {
    NetBuffer* next = nullptr;
    Mdl* currentMdl = nullptr;  // the chain of the frame's memory
    std::uint32_t currentMdlOffset = 0;
    std::uint32_t dataLength = 0;
};

struct NetBufferList {
    NetBufferList* next = nullptr;
    NetBuffer* firstNetBuffer = nullptr;
    NDIS_HANDLE sourceHandle = nullptr;  // who sent it down (set by the layer that sends)
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    void* protocolReserved[4] = {};
    void* miniportReserved[2] = {};
    NDIS_HANDLE pool = nullptr;  // the pool it came from; null for lists of the adapter
};

// The bytes of one buffer, gathered from its MDL chain into `storage` (at least `length` bytes) when they are not
// contiguous; null when the buffer holds fewer bytes.
void* ndisGetDataBuffer(NetBuffer* buffer, std::uint32_t length, void* storage);

struct NetBufferListPoolParameters {
    std::uint8_t protocolId = 0;
    bool allocateNetBuffer = true;
    std::uint16_t contextSize = 0;
    std::uint32_t poolTag = 0;
    std::uint32_t dataSize = 0;
};
NDIS_HANDLE ndisAllocateNetBufferListPool(NDIS_HANDLE ndisHandle, const NetBufferListPoolParameters* parameters);
void ndisFreeNetBufferListPool(NDIS_HANDLE pool);
NetBufferList* ndisAllocateNetBufferAndNetBufferList(NDIS_HANDLE pool, std::uint16_t contextSize,
                                                     std::uint16_t contextBackFill, Mdl* mdlChain,
                                                     std::uint32_t dataOffset, std::size_t dataLength);
void ndisFreeNetBufferList(NetBufferList* list);
NDIS_HANDLE ndisGetPoolFromNetBufferList(const NetBufferList* list);
// Pools and lists not freed yet.
std::size_t outstandingNetBufferListPools();
std::size_t outstandingNetBufferLists();

// ---- information requests ----
enum NDIS_REQUEST_TYPE : std::uint32_t {
    NdisRequestQueryInformation = 0,
    NdisRequestSetInformation = 1,
    NdisRequestMethod = 12,
};
// One request. Query uses buffer/informationBufferLength/bytesWritten/bytesNeeded; set uses bytesRead in place of
// bytesWritten; a method has input and output lengths and all three counters.
struct NdisOidRequest {
    NdisObjectHeader header;
    NDIS_REQUEST_TYPE requestType = NdisRequestQueryInformation;
    NDIS_PORT_NUMBER portNumber = 0;
    void* requestId = nullptr;
    NDIS_HANDLE requestHandle = nullptr;
    NDIS_OID oid = 0;
    std::uint32_t methodId = 0;
    void* informationBuffer = nullptr;
    std::uint32_t informationBufferLength = 0;  // query and set
    std::uint32_t inputBufferLength = 0;        // method
    std::uint32_t outputBufferLength = 0;       // method
    std::uint32_t bytesWritten = 0;
    std::uint32_t bytesRead = 0;
    std::uint32_t bytesNeeded = 0;
    void* sourceReserved[2] = {};  // the issuer's; a filter keeps the original request of a clone here
};

// ---- filter modules ----
struct FilterAttachParameters {
    NdisObjectHeader header;
    std::uint32_t baseMiniportIfIndex = 0;
    NDIS_MEDIUM miniportMediaType = NdisMedium802_3;
    const NdisString* baseMiniportName = nullptr;          // "\DEVICE\{GUID}"
    const NdisString* baseMiniportInstanceName = nullptr;
    const NdisString* filterModuleGuidName = nullptr;      // the module's own name
    std::uint8_t currentMacAddress[32] = {};
    std::uint16_t macAddressLength = 0;
};

struct RestartGeneralAttributes {
    NdisObjectHeader header;
    std::uint32_t mtuSize = 1500;
    std::uint32_t lookaheadSize = 0;
    std::uint64_t maxXmitLinkSpeed = 0;
    std::uint64_t maxRcvLinkSpeed = 0;
};
struct RestartAttributes {
    RestartAttributes* next = nullptr;
    NDIS_OID oid = 0;  // OID_GEN_MINIPORT_RESTART_ATTRIBUTES: data is RestartGeneralAttributes
    std::uint32_t dataLength = 0;
    void* data = nullptr;
};
struct FilterRestartParameters {
    NdisObjectHeader header;
    NDIS_MEDIUM miniportMediaType = NdisMedium802_3;
    RestartAttributes* restartAttributes = nullptr;
};
struct FilterPauseParameters {
    NdisObjectHeader header;
    std::uint32_t flags = 0;
    std::uint32_t pauseReason = 0;
};

struct FilterDriverCharacteristics {
    NdisObjectHeader header;
    std::uint8_t majorNdisVersion = 6;
    std::uint8_t minorNdisVersion = 0;
    std::uint8_t majorDriverVersion = 0;
    std::uint8_t minorDriverVersion = 0;
    std::uint32_t flags = 0;
    const char16_t* friendlyName = nullptr;
    const char16_t* uniqueName = nullptr;
    const char16_t* serviceName = nullptr;
    NDIS_STATUS (*attach)(NDIS_HANDLE ndisFilterHandle, NDIS_HANDLE filterDriverContext,
                          FilterAttachParameters* parameters) = nullptr;
    void (*detach)(NDIS_HANDLE filterModuleContext) = nullptr;
    NDIS_STATUS (*restart)(NDIS_HANDLE filterModuleContext, FilterRestartParameters* parameters) = nullptr;
    NDIS_STATUS (*pause)(NDIS_HANDLE filterModuleContext, FilterPauseParameters* parameters) = nullptr;
    void (*sendNetBufferLists)(NDIS_HANDLE filterModuleContext, NetBufferList* lists, NDIS_PORT_NUMBER port,
                               std::uint32_t sendFlags) = nullptr;
    void (*sendNetBufferListsComplete)(NDIS_HANDLE filterModuleContext, NetBufferList* lists,
                                       std::uint32_t sendCompleteFlags) = nullptr;
    void (*cancelSendNetBufferLists)(NDIS_HANDLE filterModuleContext, void* cancelId) = nullptr;
    void (*receiveNetBufferLists)(NDIS_HANDLE filterModuleContext, NetBufferList* lists, NDIS_PORT_NUMBER port,
                                  std::uint32_t numberOfLists, std::uint32_t receiveFlags) = nullptr;
    void (*returnNetBufferLists)(NDIS_HANDLE filterModuleContext, NetBufferList* lists,
                                 std::uint32_t returnFlags) = nullptr;
    NDIS_STATUS (*oidRequest)(NDIS_HANDLE filterModuleContext, NdisOidRequest* request) = nullptr;
    void (*oidRequestComplete)(NDIS_HANDLE filterModuleContext, NdisOidRequest* request,
                               NDIS_STATUS status) = nullptr;
    void (*cancelOidRequest)(NDIS_HANDLE filterModuleContext, void* requestId) = nullptr;
};

NDIS_STATUS ndisFRegisterFilterDriver(DriverObject* driver, NDIS_HANDLE filterDriverContext,
                                      const FilterDriverCharacteristics* characteristics,
                                      NDIS_HANDLE* ndisFilterDriverHandle);
// Pauses and detaches every module of the driver first.
void ndisFDeregisterFilterDriver(NDIS_HANDLE ndisFilterDriverHandle);
// Called from attach: the context NDIS passes to the module's handlers.
NDIS_STATUS ndisFSetAttributes(NDIS_HANDLE ndisFilterHandle, NDIS_HANDLE filterModuleContext);

void ndisFSendNetBufferLists(NDIS_HANDLE ndisFilterHandle, NetBufferList* lists, NDIS_PORT_NUMBER port,
                             std::uint32_t sendFlags);
void ndisFSendNetBufferListsComplete(NDIS_HANDLE ndisFilterHandle, NetBufferList* lists,
                                     std::uint32_t sendCompleteFlags);
void ndisFCancelSendNetBufferLists(NDIS_HANDLE ndisFilterHandle, void* cancelId);
void ndisFIndicateReceiveNetBufferLists(NDIS_HANDLE ndisFilterHandle, NetBufferList* lists, NDIS_PORT_NUMBER port,
                                        std::uint32_t numberOfLists, std::uint32_t receiveFlags);
void ndisFReturnNetBufferLists(NDIS_HANDLE ndisFilterHandle, NetBufferList* lists, std::uint32_t returnFlags);
NDIS_STATUS ndisFOidRequest(NDIS_HANDLE ndisFilterHandle, NdisOidRequest* request);
void ndisFOidRequestComplete(NDIS_HANDLE ndisFilterHandle, NdisOidRequest* request, NDIS_STATUS status);
void ndisFCancelOidRequest(NDIS_HANDLE ndisFilterHandle, void* requestId);
NDIS_STATUS ndisAllocateCloneOidRequest(NDIS_HANDLE ndisFilterHandle, NdisOidRequest* request,
                                        std::uint32_t poolTag, NdisOidRequest** clone);
void ndisFreeCloneOidRequest(NDIS_HANDLE ndisFilterHandle, NdisOidRequest* clone);

// ---- the control device ----
struct DeviceObjectAttributes {
    NdisObjectHeader header;
    const char* deviceName = nullptr;
    const char* symbolicName = nullptr;
    DriverDispatch* majorFunctions = nullptr;  // IRP_MJ_MAXIMUM_FUNCTION + 1 entries
    std::uint32_t extensionSize = 0;
};
NDIS_STATUS ndisRegisterDeviceEx(NDIS_HANDLE ndisFilterDriverHandle, const DeviceObjectAttributes* attributes,
                                 DeviceObject** device, NDIS_HANDLE* ndisDeviceHandle);
void ndisDeregisterDeviceEx(NDIS_HANDLE ndisDeviceHandle);
void* ndisGetDeviceReservedExtension(DeviceObject* device);

// ---- events and memory ----
struct NdisEvent {
    KernelEvent event;
};
void ndisInitializeEvent(NdisEvent* event);
void ndisSetEvent(NdisEvent* event);
void ndisResetEvent(NdisEvent* event);
// msToWait 0: without limit. Returns whether the event was set.
bool ndisWaitEvent(NdisEvent* event, std::uint32_t msToWait);

enum class EX_POOL_PRIORITY { LowPoolPriority, NormalPoolPriority, HighPoolPriority };
// Zero-filled non-paged memory counted under its tag; null on failure.
void* ndisAllocateMemoryWithTagPriority(NDIS_HANDLE ndisHandle, std::uint32_t length, std::uint32_t tag,
                                        EX_POOL_PRIORITY priority);
void ndisFreeMemory(void* memory, std::uint32_t length, std::uint32_t flags);

}  // namespace kz::kernel::ndis
