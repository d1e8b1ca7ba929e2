#pragma once

#include "GigEVision/capture/CaptureContext.h"

// The control device's request kinds: create, cleanup, close, read (a block request) and device control (the 43
// control codes). A binding registers these as its device's dispatch routines.

namespace netgrab {

NTSTATUS DispatchCreate(kz::kernel::DeviceObject* device, kz::kernel::Irp* irp);
NTSTATUS DispatchCleanup(kz::kernel::DeviceObject* device, kz::kernel::Irp* irp);
NTSTATUS DispatchClose(kz::kernel::DeviceObject* device, kz::kernel::Irp* irp);
NTSTATUS DispatchRead(kz::kernel::DeviceObject* device, kz::kernel::Irp* irp);
NTSTATUS DispatchDeviceControl(kz::kernel::DeviceObject* device, kz::kernel::Irp* irp);

// The channel codes in one table: sizes, who may use them and what they do.
struct ChannelCode;
const ChannelCode* FindChannelCode(std::uint32_t code);
std::size_t ChannelCodeCount();

}  // namespace netgrab
