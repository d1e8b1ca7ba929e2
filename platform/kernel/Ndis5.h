/*
 * Declares the calls and handler tables of a driver layered between protocols above and an adapter
 * below. A packet sent from above enters through the miniport table's sendPackets, goes down with
 * ndisSendPackets, and its result returns through sendComplete and ndisMSendComplete. Receives
 * climb from the protocol table's receive or receivePacket to the miniport indication calls.
 * Opaque handles tie the calls together, and work that stays pending finishes in a matching
 * completion handler, so its memory must last until then.
 */
#pragma once

#include <cstdint>

#include "platform/kernel/Ndis.h"

// The network driver interface for intermediate drivers, the part an NDIS 5 intermediate driver uses: the
// wrapper, a layered miniport edge and a protocol edge, bindings to lower adapters, packets and buffers from
// pools, requests, status and PnP events, and the control device. Values are the platform's numbers.

namespace kz::kernel::ndis {

// The top two bits give the severity. 0x4 at the front means informational, so these two are
// passed along as status indications rather than returned as failures.
inline constexpr NDIS_STATUS NDIS_STATUS_MEDIA_CONNECT = 0x4001000B;
inline constexpr NDIS_STATUS NDIS_STATUS_MEDIA_DISCONNECT = 0x4001000C;
// The cast is spelled out because 0xC0010011 is above 0x7FFFFFFF and turns negative in a signed
// 32-bit status. The leading 0xC marks an error.
inline constexpr NDIS_STATUS NDIS_STATUS_ADAPTER_NOT_READY = static_cast<NDIS_STATUS>(0xC0010011);
inline constexpr NDIS_STATUS NDIS_STATUS_UNSUPPORTED_MEDIA = static_cast<NDIS_STATUS>(0xC0010019);

inline constexpr NDIS_MEDIUM NdisMediumFddi = static_cast<NDIS_MEDIUM>(2);

inline constexpr NDIS_OID OID_GEN_MAC_OPTIONS = 0x00010113;
inline constexpr NDIS_OID OID_GEN_SUPPORTED_GUIDS = 0x00010117;
// The buffer of this query is an NdisPnpCapabilities. The two power requests below carry an
// NDIS_DEVICE_POWER_STATE instead.
inline constexpr NDIS_OID OID_PNP_CAPABILITIES = 0xFD010100;
inline constexpr NDIS_OID OID_PNP_SET_POWER = 0xFD010101;
inline constexpr NDIS_OID OID_PNP_QUERY_POWER = 0xFD010102;

// A bit in the answer to OID_GEN_MAC_OPTIONS that leaves loopback to NDIS. Passing a lower
// adapter's bit up unchanged can make loopback happen both below and above this driver.
inline constexpr std::uint32_t NDIS_MAC_OPTION_NO_LOOPBACK = 0x00000008;

// Miniport attributes.
inline constexpr std::uint32_t NDIS_ATTRIBUTE_IGNORE_PACKET_TIMEOUT = 0x00000001;
// The attribute flags are separate bits, combined with OR for ndisMSetAttributesEx. All five
// together give 0x42B. The two timeout flags matter because a layered driver cannot bound how long
// the adapter below holds a packet or request.
inline constexpr std::uint32_t NDIS_ATTRIBUTE_IGNORE_REQUEST_TIMEOUT = 0x00000002;
inline constexpr std::uint32_t NDIS_ATTRIBUTE_INTERMEDIATE_DRIVER = 0x00000008;
// With this flag NDIS no longer serializes calls into the miniport, so handlers can run at the
// same time and shared state needs the driver's own locks.
inline constexpr std::uint32_t NDIS_ATTRIBUTE_DESERIALIZE = 0x00000020;
inline constexpr std::uint32_t NDIS_ATTRIBUTE_NO_HALT_ON_SUSPEND = 0x00000400;

// Each value is one more than the number in its D-state name: D0 is 1 and D3 is 4. Test for full
// power against NdisDeviceStateD0, since zero means unspecified.
enum NDIS_DEVICE_POWER_STATE : std::uint32_t {
    NdisDeviceStateUnspecified = 0,
    NdisDeviceStateD0 = 1,
    NdisDeviceStateD1 = 2,
    NdisDeviceStateD2 = 3,
    NdisDeviceStateD3 = 4,
};

// OID_PNP_CAPABILITIES: flags and the three lowest states that still wake the system.
struct NdisPnpCapabilities {
    std::uint32_t flags = 0;
    // NdisDeviceStateUnspecified in one of these three fields means that kind of wake-up is not
    // supported.
    NDIS_DEVICE_POWER_STATE minMagicPacketWakeUp = NdisDeviceStateUnspecified;
    NDIS_DEVICE_POWER_STATE minPatternWakeUp = NdisDeviceStateUnspecified;
    NDIS_DEVICE_POWER_STATE minLinkChangeWakeUp = NdisDeviceStateUnspecified;
};
// The structure crosses the request interface as raw bytes, so its layout is fixed: 4 bytes of
// flags plus three 4-byte states make 16.
static_assert(sizeof(NdisPnpCapabilities) == 16);

enum NET_PNP_EVENT_CODE : std::uint32_t {
    NetEventSetPower = 0,
    NetEventQueryPower = 1,
    NetEventQueryRemoveDevice = 2,
    NetEventCancelRemoveDevice = 3,
    NetEventReconfigure = 4,
    NetEventBindList = 5,
    NetEventBindsComplete = 6,
    NetEventPnPCapabilities = 7,
};
// Arrives at the protocol edge through pnpEvent and can be handed on to the protocols above with
// ndisIMNotifyPnPEvent.
struct NetPnpEvent {
    NET_PNP_EVENT_CODE netEvent = NetEventSetPower;
    void* buffer = nullptr;  // a set-power event: the NDIS_DEVICE_POWER_STATE
    std::uint32_t bufferLength = 0;
};

// ---- packets and buffers (a buffer is a memory descriptor) ----
using NdisBuffer = Mdl;

inline constexpr std::uint32_t kMaxPerPacketInfo = 13;
inline constexpr std::uint32_t kMiniportReservedBytes = 16;

struct NdisPacketOob {
    std::int64_t timeToSend = 0;
    std::int64_t timeSent = 0;
    std::int64_t timeReceived = 0;
    std::uint32_t headerSize = 0;
    std::uint32_t sizeMediaSpecificInfo = 0;
    void* mediaSpecificInformation = nullptr;
    // With that status the receiver copies what it needs and returns 0 from receivePacket, because
    // the descriptor cannot be kept after the call.
    NDIS_STATUS status =
        NDIS_STATUS_SUCCESS;  // receive: NDIS_STATUS_RESOURCES when it must come back at once
};

// The packet stack location of an intermediate driver, when the packet has one left.
struct NdisPacketStack {
    // This pair is for the intermediate driver's own bookkeeping while it holds the packet. The
    // ndisReserved words belong to NDIS.
    std::uintptr_t imReserved[2] = {};
    std::uintptr_t ndisReserved[4] = {};
};

// One packet descriptor. Its protocol-reserved space (the size its pool was made with) lies behind it.
struct NdisPacket {
    // First and last descriptor of the data chain. Both are null while the packet carries no
    // buffers.
    NdisBuffer* head = nullptr;
    NdisBuffer* tail = nullptr;
    NDIS_HANDLE pool = nullptr;
    std::uint32_t flags = 0;  // the packet flags the sender set
    // Pointer alignment lets the bytes hold pointers directly: two of 8 bytes each on a 64-bit
    // build.
    alignas(void*) std::uint8_t miniportReserved[kMiniportReservedBytes] = {};
    NdisPacketOob oob;
    void* perPacketInfo[kMaxPerPacketInfo] = {};
    std::uint32_t stackLocationsLeft = 0;
    NdisPacketStack stack;
};
// The space is limited to the length given when the pool was made. It is the usual place for a
// driver to keep the original packet while its own descriptor is in flight.
std::uint8_t* protocolReserved(NdisPacket* packet);
std::uint32_t packetLength(const NdisPacket* packet);
// Copies up to `length` bytes from `offset` of the packet's data; returns the bytes copied.
std::uint32_t copyFromPacket(const NdisPacket* packet, std::uint32_t offset, std::uint32_t length, void* out);

// The pool can hand out descriptors plus overflowDescriptors packets at most. The result is in
// status, so use the pool handle only after success.
void ndisAllocatePacketPoolEx(NDIS_STATUS* status, NDIS_HANDLE* pool, std::uint32_t descriptors,
                              std::uint32_t overflowDescriptors, std::uint32_t protocolReservedLength);
// Each packet taken from the pool must be freed before the pool itself.
void ndisFreePacketPool(NDIS_HANDLE pool);
// Fails when the pool is exhausted, which is normal under load. Check status before touching the
// packet.
void ndisAllocatePacket(NDIS_STATUS* status, NdisPacket** packet, NDIS_HANDLE pool);
// The Dpr forms are for callers already running at DISPATCH_LEVEL.
void ndisDprAllocatePacket(NDIS_STATUS* status, NdisPacket** packet, NDIS_HANDLE pool);
void ndisFreePacket(NdisPacket* packet);
void ndisDprFreePacket(NdisPacket* packet);
// Lets a completion handler tell which pool a packet came from, and so whether it is one of the
// driver's own descriptors or a packet passed through unchanged.
NDIS_HANDLE ndisGetPoolFromPacket(const NdisPacket* packet);
void ndisAllocateBufferPool(NDIS_STATUS* status, NDIS_HANDLE* pool, std::uint32_t descriptors);
void ndisFreeBufferPool(NDIS_HANDLE pool);
// The buffer only describes memory at virtualAddress. That memory must outlive the buffer and is
// released separately.
void ndisAllocateBuffer(NDIS_STATUS* status, NdisBuffer** buffer, NDIS_HANDLE pool, void* virtualAddress,
                        std::uint32_t length);
void ndisFreeBuffer(NdisBuffer* buffer);
void ndisChainBufferAtBack(NdisPacket* packet, NdisBuffer* buffer);
// Take buffers off before freeing the packet, otherwise the pointer to them is lost. An empty
// chain yields null.
void ndisUnchainBufferAtFront(NdisPacket* packet, NdisBuffer** buffer);
// The caller's stack location, or null when the packet has none left for it.
NdisPacketStack* ndisIMGetCurrentPacketStack(NdisPacket* packet, bool* stacksRemaining);
void ndisIMCopySendPerPacketInfo(NdisPacket* destination, const NdisPacket* source);
// Here the source is the completed lower packet and the destination is the original. Copy before
// completing the original, because its sender may then reuse it.
void ndisIMCopySendCompletePerPacketInfo(NdisPacket* destination, const NdisPacket* source);

// ---- requests ----
struct NdisRequest {
    // A pending request is still in use after ndisRequest returns, so neither it nor its
    // information buffer may be on a stack frame that ends before requestComplete.
    NDIS_REQUEST_TYPE requestType = NdisRequestQueryInformation;
    NDIS_OID oid = 0;
    void* informationBuffer = nullptr;
    std::uint32_t informationBufferLength = 0;
    std::uint32_t bytesDone = 0;  // written by a query, read by a set
    // When the buffer is too short, tells the requester how large it has to be.
    std::uint32_t bytesNeeded = 0;
};

// ---- the two edges ----
struct MiniportCharacteristics {
    std::uint8_t majorNdisVersion = 5;
    std::uint8_t minorNdisVersion = 1;
    // Picks a medium by writing its index in mediumArray to selectedMediumIndex. The driver's
    // context, available through ndisIMGetDeviceContext, is attached with ndisMSetAttributesEx.
    NDIS_STATUS(*initialize)
    (NDIS_STATUS* openErrorStatus, std::uint32_t* selectedMediumIndex, const NDIS_MEDIUM* mediumArray,
     std::uint32_t mediumArraySize, NDIS_HANDLE miniportAdapterHandle,
     NDIS_HANDLE wrapperConfigurationContext) = nullptr;
    void (*halt)(NDIS_HANDLE context) = nullptr;
    // May return a pending status. The answer is then finished by ndisMQueryInformationComplete,
    // and the buffer and count pointers stay in use until that call.
    NDIS_STATUS(*queryInformation)
    (NDIS_HANDLE context, NDIS_OID oid, void* buffer, std::uint32_t length, std::uint32_t* bytesWritten,
     std::uint32_t* bytesNeeded) = nullptr;
    NDIS_STATUS(*setInformation)
    (NDIS_HANDLE context, NDIS_OID oid, void* buffer, std::uint32_t length, std::uint32_t* bytesRead,
     std::uint32_t* bytesNeeded) = nullptr;
    // Returns nothing, so each packet's outcome has to be reported through ndisMSendComplete.
    void (*sendPackets)(NDIS_HANDLE context, NdisPacket** packets, std::uint32_t count) = nullptr;
    // Called when the protocols above release an indicated packet. If it wraps one from below,
    // that one can now go back through ndisReturnPackets.
    void (*returnPacket)(NDIS_HANDLE context, NdisPacket* packet) = nullptr;
    NDIS_STATUS(*transferData)
    (NdisPacket* packet, std::uint32_t* bytesTransferred, NDIS_HANDLE context, NDIS_HANDLE receiveContext,
     std::uint32_t byteOffset, std::uint32_t bytesToTransfer) = nullptr;
    void (*cancelSendPackets)(NDIS_HANDLE context, void* cancelId) = nullptr;
    void (*pnpEventNotify)(NDIS_HANDLE context, std::uint32_t event, void* buffer,
                           std::uint32_t length) = nullptr;
    void (*adapterShutdown)(NDIS_HANDLE context) = nullptr;
};

struct ProtocolCharacteristics {
    std::uint8_t majorNdisVersion = 5;
    std::uint8_t minorNdisVersion = 0;
    const char16_t* name = nullptr;
    // Called only when ndisOpenAdapter left the open pending. An immediate result has to be
    // handled by the caller itself.
    void (*openAdapterComplete)(NDIS_HANDLE context, NDIS_STATUS status,
                                NDIS_STATUS openErrorStatus) = nullptr;
    void (*closeAdapterComplete)(NDIS_HANDLE context, NDIS_STATUS status) = nullptr;
    void (*sendComplete)(NDIS_HANDLE context, NdisPacket* packet, NDIS_STATUS status) = nullptr;
    void (*transferDataComplete)(NDIS_HANDLE context, NdisPacket* packet, NDIS_STATUS status,
                                 std::uint32_t bytesTransferred) = nullptr;
    void (*resetComplete)(NDIS_HANDLE context, NDIS_STATUS status) = nullptr;
    void (*requestComplete)(NDIS_HANDLE context, NdisRequest* request, NDIS_STATUS status) = nullptr;
    // The lookahead may hold only the start of the data. With packetSize 1500 and lookaheadSize
    // 256, the other 1244 bytes are fetched with ndisTransferData while this call is still
    // running.
    NDIS_STATUS(*receive)
    (NDIS_HANDLE context, NDIS_HANDLE receiveContext, void* header, std::uint32_t headerSize, void* lookahead,
     std::uint32_t lookaheadSize, std::uint32_t packetSize) = nullptr;
    void (*receiveComplete)(NDIS_HANDLE context) = nullptr;
    void (*status)(NDIS_HANDLE context, NDIS_STATUS status, void* buffer, std::uint32_t length) = nullptr;
    void (*statusComplete)(NDIS_HANDLE context) = nullptr;
    void (*bindAdapter)(NDIS_STATUS* status, NDIS_HANDLE bindContext, const NdisString* deviceName,
                        void* systemSpecific1, void* systemSpecific2) = nullptr;
    void (*unbindAdapter)(NDIS_STATUS* status, NDIS_HANDLE context, NDIS_HANDLE unbindContext) = nullptr;
    void (*unload)() = nullptr;
    // Returns how many references the protocol keeps (0: the packet is back at once).
    int (*receivePacket)(NDIS_HANDLE context, NdisPacket* packet) = nullptr;
    NDIS_STATUS (*pnpEvent)(NDIS_HANDLE context, NetPnpEvent* event) = nullptr;
};

// ---- wrapper and registration ----
void ndisInitializeWrapper(NDIS_HANDLE* wrapperHandle, DriverObject* driver, const char* registryPath);
void ndisTerminateWrapper(NDIS_HANDLE wrapperHandle);
NDIS_STATUS ndisIMRegisterLayeredMiniport(NDIS_HANDLE wrapperHandle,
                                          const MiniportCharacteristics* characteristics, std::uint32_t size,
                                          NDIS_HANDLE* driverHandle);
void ndisIMDeregisterLayeredMiniport(NDIS_HANDLE driverHandle);
void ndisMRegisterUnloadHandler(NDIS_HANDLE wrapperHandle, DriverUnload unload);
// bindAdapter can be called before this returns, so whatever the handlers use must be ready first,
// including the driver handle from ndisIMRegisterLayeredMiniport.
void ndisRegisterProtocol(NDIS_STATUS* status, NDIS_HANDLE* protocolHandle,
                          const ProtocolCharacteristics* characteristics, std::uint32_t size);
void ndisDeregisterProtocol(NDIS_STATUS* status, NDIS_HANDLE protocolHandle);
void ndisIMAssociateMiniport(NDIS_HANDLE driverHandle, NDIS_HANDLE protocolHandle);

// ---- configuration ----
enum NDIS_PARAMETER_TYPE : std::uint32_t { NdisParameterInteger = 0, NdisParameterString = 2 };
// parameterType tells which of the two data fields is meaningful.
struct NdisConfigurationParameter {
    NDIS_PARAMETER_TYPE parameterType = NdisParameterString;
    std::uint32_t integerData = 0;
    NdisString stringData;
};
// systemSpecific1 of a bind names the binding's configuration.
void ndisOpenProtocolConfiguration(NDIS_STATUS* status, NDIS_HANDLE* configurationHandle,
                                   void* systemSpecific1);
// The value belongs to the open configuration. Copy anything needed later before
// ndisCloseConfiguration.
void ndisReadConfiguration(NDIS_STATUS* status, NdisConfigurationParameter** value,
                           NDIS_HANDLE configurationHandle, const char16_t* keyword,
                           NDIS_PARAMETER_TYPE type);
void ndisCloseConfiguration(NDIS_HANDLE configurationHandle);

// ---- the lower edge ----
void ndisOpenAdapter(NDIS_STATUS* status, NDIS_STATUS* openErrorStatus, NDIS_HANDLE* bindingHandle,
                     std::uint32_t* selectedMediumIndex, const NDIS_MEDIUM* mediumArray,
                     std::uint32_t mediumArraySize, NDIS_HANDLE protocolHandle,
                     NDIS_HANDLE protocolBindingContext, const NdisString* adapterName,
                     std::uint32_t openOptions, void* addressingInformation);
// If the close is pending, the binding's context must live until closeAdapterComplete has run.
void ndisCloseAdapter(NDIS_STATUS* status, NDIS_HANDLE bindingHandle);
void ndisRequest(NDIS_STATUS* status, NDIS_HANDLE bindingHandle, NdisRequest* request);
// Each packet completes through the protocol's send-complete handler.
void ndisSendPackets(NDIS_HANDLE bindingHandle, NdisPacket** packets, std::uint32_t count);
void ndisCancelSendPackets(NDIS_HANDLE bindingHandle, void* cancelId);
void ndisTransferData(NDIS_STATUS* status, NDIS_HANDLE bindingHandle, NDIS_HANDLE receiveContext,
                      std::uint32_t byteOffset, std::uint32_t bytesToTransfer, NdisPacket* packet,
                      std::uint32_t* bytesTransferred);
// Inside a lookahead indication: the frame's packet, when the adapter has one to offer, else null.
NdisPacket* ndisGetReceivedPacket(NDIS_HANDLE bindingHandle, NDIS_HANDLE receiveContext);
// Gives back references that receivePacket claimed with a positive return value. A packet for
// which it returned 0 must not be returned here.
void ndisReturnPackets(NdisPacket** packets, std::uint32_t count);
// Bindings of the protocol are made again (a reconfigure without a binding).
void ndisReEnumerateProtocolBindings(NDIS_HANDLE protocolHandle);

// ---- the virtual miniport ----
NDIS_STATUS ndisIMInitializeDeviceInstanceEx(NDIS_HANDLE driverHandle, const NdisString* deviceInstance,
                                             NDIS_HANDLE deviceContext);
// Withdraws an instance whose initialize handler has not yet run. Once it is initialized,
// ndisIMDeInitializeDeviceInstance takes it down.
NDIS_STATUS ndisIMCancelInitializeDeviceInstance(NDIS_HANDLE driverHandle, const NdisString* deviceInstance);
NDIS_STATUS ndisIMDeInitializeDeviceInstance(NDIS_HANDLE miniportHandle);
NDIS_HANDLE ndisIMGetDeviceContext(NDIS_HANDLE miniportHandle);
void ndisMSetAttributesEx(NDIS_HANDLE miniportHandle, NDIS_HANDLE context, std::uint32_t checkForHangSeconds,
                          std::uint32_t attributeFlags, std::uint32_t interfaceType);
void ndisMSendComplete(NDIS_HANDLE miniportHandle, NdisPacket* packet, NDIS_STATUS status);
// Packets marked NDIS_STATUS_RESOURCES are the driver's again when this returns. The others may be
// kept and come back through returnPacket.
void ndisMIndicateReceivePacket(NDIS_HANDLE miniportHandle, NdisPacket** packets, std::uint32_t count);
void ndisMEthIndicateReceive(NDIS_HANDLE miniportHandle, NDIS_HANDLE receiveContext, const void* header,
                             std::uint32_t headerSize, const void* lookahead, std::uint32_t lookaheadSize,
                             std::uint32_t packetSize);
void ndisMTrIndicateReceive(NDIS_HANDLE miniportHandle, NDIS_HANDLE receiveContext, const void* header,
                            std::uint32_t headerSize, const void* lookahead, std::uint32_t lookaheadSize,
                            std::uint32_t packetSize);
// Closes a run of lookahead indications, letting protocols above do their deferred receive work.
// Use the call that matches the medium.
void ndisMEthIndicateReceiveComplete(NDIS_HANDLE miniportHandle);
void ndisMTrIndicateReceiveComplete(NDIS_HANDLE miniportHandle);
void ndisMTransferDataComplete(NDIS_HANDLE miniportHandle, NdisPacket* packet, NDIS_STATUS status,
                               std::uint32_t bytesTransferred);
void ndisMQueryInformationComplete(NDIS_HANDLE miniportHandle, NDIS_STATUS status);
void ndisMSetInformationComplete(NDIS_HANDLE miniportHandle, NDIS_STATUS status);
void ndisMIndicateStatus(NDIS_HANDLE miniportHandle, NDIS_STATUS status, void* buffer, std::uint32_t length);
void ndisMIndicateStatusComplete(NDIS_HANDLE miniportHandle);
NDIS_STATUS ndisIMNotifyPnPEvent(NDIS_HANDLE miniportHandle, NetPnpEvent* event);

// ---- control device, memory, sleeping ----
NDIS_STATUS ndisMRegisterDevice(NDIS_HANDLE wrapperHandle, const char* deviceName, const char* symbolicName,
                                DriverDispatch* majorFunctions, DeviceObject** device,
                                NDIS_HANDLE* deviceHandle);
NDIS_STATUS ndisMDeregisterDevice(NDIS_HANDLE deviceHandle);
NDIS_STATUS ndisAllocateMemoryWithTag(void** memory, std::uint32_t length, std::uint32_t tag);
// Blocks the thread, so it is allowed only at PASSIVE_LEVEL. The unit is microseconds: 2000 waits
// about 2 milliseconds.
void ndisMSleep(std::uint32_t microseconds);

}  // namespace kz::kernel::ndis
