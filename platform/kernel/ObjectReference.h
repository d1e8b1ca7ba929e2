#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/kernel/NtStatus.h"
#include "platform/kernel/Sync.h"

namespace kz::kernel {

// What a user-mode handle designates, as the user-mode layer that owns the handle table tells the kernel.
struct SignalTarget {
    virtual ~SignalTarget() = default;
    virtual void signal() = 0;
};
enum class ObjectKind { Event, Other };
struct ResolvedObject {
    ObjectKind kind = ObjectKind::Other;
    std::uint32_t grantedAccess = 0;
    std::shared_ptr<SignalTarget> target;  // keeps the object alive while the kernel references it
};
// Returns STATUS_SUCCESS and fills `out`, or STATUS_INVALID_HANDLE.
using UserHandleResolver = std::function<NTSTATUS(std::uint64_t handle, ResolvedObject& out)>;

// Installed by the user-mode layer; replaces any earlier one.
void setUserHandleResolver(UserHandleResolver resolver);

inline constexpr std::uint32_t SYNCHRONIZE = 0x00100000;
inline constexpr std::uint32_t EVENT_MODIFY_STATE = 0x0002;

// A referenced object; owned by whoever referenced it until dereferenceObject.
class ReferencedObject;

// Fails with STATUS_INVALID_HANDLE, STATUS_OBJECT_TYPE_MISMATCH or (user mode only) STATUS_ACCESS_DENIED.
NTSTATUS referenceObjectByHandle(std::uint64_t handle, std::uint32_t desiredAccess, ObjectKind kind,
                                 ProcessorMode mode, ReferencedObject** object);
void dereferenceObject(ReferencedObject* object);
// Signals a referenced event; returns its previous state as far as the kernel knows (always 0 here).
std::int32_t setEvent(ReferencedObject* object, int priorityIncrement);
// References taken and not released.
std::size_t referencedObjectCount();

}  // namespace kz::kernel
