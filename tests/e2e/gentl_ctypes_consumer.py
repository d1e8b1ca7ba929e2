#!/usr/bin/env python3
"""A second GenTL consumer, independent of our C header: it finds streamgate.PCIe.cti through
GENICAM_GENTL64_PATH, and every code, command number and record layout below is written from the GenTL
numbers themselves. Exits non-zero with a message on the first disagreement."""

import ctypes
import os
import sys
import tempfile

GC_ERR_SUCCESS = 0
GC_ERR_NOT_INITIALIZED = -1002
GC_ERR_ACCESS_DENIED = -1005
GC_ERR_INVALID_PARAMETER = -1009

INFO_DATATYPE_STRING = 1
INFO_DATATYPE_UINT32 = 6

TL_INFO_ID = 0
TL_INFO_VENDOR = 1
TL_INFO_TLTYPE = 4
TL_INFO_GENTL_VER_MAJOR = 9

DEVICE_ACCESS_CONTROL = 3
PCIE_PAYLOAD_SIZE_ADDRESS = 0x100047C
PCIE_ACQUISITION_COMMAND_ADDRESS = 0x10201AC
PCIE_DEVICE_RESET_ADDRESS = 0x10B0000
INTERFACE_DEVICE_SELECTOR_ADDRESS = 0x1000124
INTERFACE_UPDATE_FIRMWARE_ADDRESS = 0x1000148  # kzDeviceUpdateFirmware: 0xFFFFFFFF while idle
DEVICE_INFO_DO_FIRMWARE_UPDATE = 1037  # the producer's own DEVICE_INFO command

EVENT_ERROR = 0
EVENT_NEW_BUFFER = 1
GC_ERR_TIMEOUT = -1011
ACQ_QUEUE_ALL_DISCARD = 4
BUFFER_INFO_BASE = 0
BUFFER_INFO_FRAMEID = 16
BUFFER_INFO_WIDTH = 10
BUFFER_INFO_HEIGHT = 11
BUFFER_INFO_SIZE_FILLED = 9
STREAM_INFO_NUM_DELIVERED = 1
STREAM_INFO_NUM_UNDERRUN = 2
ACQUISITION_FRAMES = 20

SYSTEM_READ_ONLY_BASE = 0x02000000
GENTL_VERSION_MAJOR_ADDRESS = 0x020002E8
GENTL_VERSION_MINOR_ADDRESS = 0x020002EC


class ErrorEventRecord(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int32), ("text", ctypes.c_char * 512)]


class PortRegisterStackEntry(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("Address", ctypes.c_uint64), ("pBuffer", ctypes.c_void_p), ("Size", ctypes.c_size_t)]


def fail(message):
    print("gentl_ctypes_consumer: " + message, file=sys.stderr)
    sys.exit(1)


def expect(condition, message):
    if not condition:
        fail(message)


def find_producer():
    for entry in os.environ.get("GENICAM_GENTL64_PATH", "").split(":"):
        if not entry:
            continue
        candidate = entry if entry.endswith(".cti") else os.path.join(entry, "streamgate.PCIe.cti")
        if os.path.isfile(candidate):
            return candidate
    fail("no streamgate.PCIe.cti in GENICAM_GENTL64_PATH")


def declare(cti):
    handle = ctypes.c_void_p
    size_p = ctypes.POINTER(ctypes.c_size_t)
    signatures = {
        "GCInitLib": [],
        "GCCloseLib": [],
        "GCGetLastError": [ctypes.POINTER(ctypes.c_int32), ctypes.c_char_p, size_p],
        "TLOpen": [ctypes.POINTER(handle)],
        "TLClose": [handle],
        "TLGetInfo": [handle, ctypes.c_int32, ctypes.POINTER(ctypes.c_int32), ctypes.c_void_p, size_p],
        "GCGetInfo": [ctypes.c_int32, ctypes.POINTER(ctypes.c_int32), ctypes.c_void_p, size_p],
        "GCGetPortURL": [handle, ctypes.c_char_p, size_p],
        "GCReadPort": [handle, ctypes.c_uint64, ctypes.c_void_p, size_p],
        "GCReadPortStacked": [handle, ctypes.POINTER(PortRegisterStackEntry), size_p],
        "TLUpdateInterfaceList": [handle, ctypes.POINTER(ctypes.c_uint8), ctypes.c_uint64],
        "TLOpenInterface": [handle, ctypes.c_char_p, ctypes.POINTER(handle)],
        "IFUpdateDeviceList": [handle, ctypes.POINTER(ctypes.c_uint8), ctypes.c_uint64],
        "IFGetNumDevices": [handle, ctypes.POINTER(ctypes.c_uint32)],
        "IFGetDeviceID": [handle, ctypes.c_uint32, ctypes.c_char_p, size_p],
        "IFOpenDevice": [handle, ctypes.c_char_p, ctypes.c_int32, ctypes.POINTER(handle)],
        "IFClose": [handle],
        "DevGetPort": [handle, ctypes.POINTER(handle)],
        "DevClose": [handle],
        "GCWritePort": [handle, ctypes.c_uint64, ctypes.c_void_p, size_p],
        "DevGetDataStreamID": [handle, ctypes.c_uint32, ctypes.c_char_p, size_p],
        "DevOpenDataStream": [handle, ctypes.c_char_p, ctypes.POINTER(handle)],
        "DSAllocAndAnnounceBuffer": [handle, ctypes.c_size_t, ctypes.c_void_p, ctypes.POINTER(handle)],
        "DSQueueBuffer": [handle, handle],
        "DSRevokeBuffer": [handle, handle, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_void_p)],
        "DSStartAcquisition": [handle, ctypes.c_int32, ctypes.c_uint64],
        "DSStopAcquisition": [handle, ctypes.c_int32],
        "DSFlushQueue": [handle, ctypes.c_int32],
        "DSGetBufferInfo": [handle, handle, ctypes.c_int32, ctypes.POINTER(ctypes.c_int32), ctypes.c_void_p, size_p],
        "DSGetInfo": [handle, ctypes.c_int32, ctypes.POINTER(ctypes.c_int32), ctypes.c_void_p, size_p],
        "DSClose": [handle],
        "GCRegisterEvent": [handle, ctypes.c_int32, ctypes.POINTER(handle)],
        "GCUnregisterEvent": [handle, ctypes.c_int32],
        "EventGetData": [handle, ctypes.c_void_p, size_p, ctypes.c_uint64],
        "TLIKZ_IFSetDeviceInfo": [handle, ctypes.c_char_p, ctypes.c_uint32, ctypes.POINTER(ctypes.c_int32),
                                  ctypes.c_void_p, size_p],
    }
    for name, arguments in signatures.items():
        function = getattr(cti, name)
        function.argtypes = arguments
        function.restype = ctypes.c_int32


def tl_string(cti, tl, command):
    kind = ctypes.c_int32(0)
    size = ctypes.c_size_t(0)
    expect(cti.TLGetInfo(tl, command, ctypes.byref(kind), None, ctypes.byref(size)) == GC_ERR_SUCCESS,
           "TLGetInfo size of %d" % command)
    text = ctypes.create_string_buffer(size.value)
    expect(cti.TLGetInfo(tl, command, ctypes.byref(kind), text, ctypes.byref(size)) == GC_ERR_SUCCESS,
           "TLGetInfo value of %d" % command)
    expect(kind.value == INFO_DATATYPE_STRING, "TLGetInfo type of %d is %d" % (command, kind.value))
    return text.value.decode("ascii")


def last_error(cti):
    code = ctypes.c_int32(0)
    size = ctypes.c_size_t(0)
    expect(cti.GCGetLastError(ctypes.byref(code), None, ctypes.byref(size)) == GC_ERR_SUCCESS, "GCGetLastError size")
    text = ctypes.create_string_buffer(size.value)
    expect(cti.GCGetLastError(ctypes.byref(code), text, ctypes.byref(size)) == GC_ERR_SUCCESS, "GCGetLastError")
    return code.value, text.value.decode("ascii")


def port_url(cti, port):
    size = ctypes.c_size_t(0)
    expect(cti.GCGetPortURL(port, None, ctypes.byref(size)) == GC_ERR_SUCCESS, "GCGetPortURL size")
    urls = ctypes.create_string_buffer(size.value)
    expect(cti.GCGetPortURL(port, urls, ctypes.byref(size)) == GC_ERR_SUCCESS, "GCGetPortURL")
    return urls.value.decode("ascii")


class NewBufferData(ctypes.Structure):
    _fields_ = [("BufferHandle", ctypes.c_void_p), ("pUserPointer", ctypes.c_void_p)]


def info_u64(cti, stream, buffer, command):
    kind = ctypes.c_int32(0)
    value = ctypes.c_uint64(0)
    size = ctypes.c_size_t(8)
    expect(cti.DSGetBufferInfo(stream, buffer, command, ctypes.byref(kind), ctypes.byref(value), ctypes.byref(size))
           == GC_ERR_SUCCESS, "DSGetBufferInfo %d: %d %s" % ((command,) + last_error(cti)))
    return value.value


def stream_u64(cti, stream, command):
    kind = ctypes.c_int32(0)
    value = ctypes.c_uint64(0)
    size = ctypes.c_size_t(8)
    expect(cti.DSGetInfo(stream, command, ctypes.byref(kind), ctypes.byref(value), ctypes.byref(size))
           == GC_ERR_SUCCESS, "DSGetInfo %d" % command)
    return value.value


def start_acquisition(cti, device, port, payload, count):
    """Opens the camera's stream, announces and queues count buffers, registers the new-buffer event and
    starts the stream and the camera. Returns the stream, its buffers and the event."""
    identifier = ctypes.create_string_buffer(256)
    size = ctypes.c_size_t(256)
    expect(cti.DevGetDataStreamID(device, 0, identifier, ctypes.byref(size)) == GC_ERR_SUCCESS, "DevGetDataStreamID")
    stream = ctypes.c_void_p()
    expect(cti.DevOpenDataStream(device, identifier.value, ctypes.byref(stream)) == GC_ERR_SUCCESS,
           "DevOpenDataStream: %d %s" % last_error(cti))
    buffers = []
    for _ in range(count):
        buffer = ctypes.c_void_p()
        expect(cti.DSAllocAndAnnounceBuffer(stream, payload, None, ctypes.byref(buffer)) == GC_ERR_SUCCESS,
               "DSAllocAndAnnounceBuffer: %d %s" % last_error(cti))
        buffers.append(buffer)
    for buffer in buffers:
        expect(cti.DSQueueBuffer(stream, buffer) == GC_ERR_SUCCESS, "DSQueueBuffer")
    event = ctypes.c_void_p()
    expect(cti.GCRegisterEvent(stream, EVENT_NEW_BUFFER, ctypes.byref(event)) == GC_ERR_SUCCESS, "GCRegisterEvent")
    expect(cti.DSStartAcquisition(stream, 0, 0xFFFFFFFFFFFFFFFF) == GC_ERR_SUCCESS,
           "DSStartAcquisition: %d %s" % last_error(cti))
    expect(write_u32(cti, port, PCIE_ACQUISITION_COMMAND_ADDRESS, 1) == GC_ERR_SUCCESS,
           "AcquisitionStart: %d %s" % last_error(cti))
    return stream, buffers, event


def acquire(cti, device, port, payload):
    """Twenty frames in the standard order: announce, queue, register the new-buffer event, start, wait and
    read each buffer's facts, then stop, flush and revoke. Each frame's first 8 bytes are its frame id; with
    "--ramp" the frame is the camera's sensor image instead: pixel (x, y) of frame f is (x + y + f) mod 256."""
    stream, buffers, event = start_acquisition(cti, device, port, payload, 8)
    ids = []
    for _ in range(ACQUISITION_FRAMES):
        data = NewBufferData()
        size = ctypes.c_size_t(ctypes.sizeof(data))
        expect(cti.EventGetData(event, ctypes.byref(data), ctypes.byref(size), 5000) == GC_ERR_SUCCESS,
               "EventGetData: %d %s" % last_error(cti))
        frame_id = info_u64(cti, stream, data.BufferHandle, BUFFER_INFO_FRAMEID)
        width = info_u64(cti, stream, data.BufferHandle, BUFFER_INFO_WIDTH)
        height = info_u64(cti, stream, data.BufferHandle, BUFFER_INFO_HEIGHT)
        filled = info_u64(cti, stream, data.BufferHandle, BUFFER_INFO_SIZE_FILLED)
        base = info_u64(cti, stream, data.BufferHandle, BUFFER_INFO_BASE)
        expect(width * height == filled and width > 0, "frame %d: %dx%d, %d bytes" % (frame_id, width, height, filled))
        if "--ramp" in sys.argv:
            image = ctypes.string_at(base, filled)
            ramp = bytes(i & 0xFF for i in range(256 + width))
            rows = [ramp[(y + frame_id) & 0xFF:((y + frame_id) & 0xFF) + width] for y in range(height)]
            expect(image == b"".join(rows), "frame %d is not its ramp" % frame_id)
        else:
            stamp = ctypes.c_uint64.from_address(base).value
            expect(stamp == frame_id, "frame %d says %d in its first bytes" % (frame_id, stamp))
        ids.append(frame_id)
        expect(cti.DSQueueBuffer(stream, data.BufferHandle) == GC_ERR_SUCCESS, "DSQueueBuffer again")
    expect(ids == list(range(ids[0], ids[0] + ACQUISITION_FRAMES)), "frame ids %s" % ids)
    command = ctypes.c_uint32(0)
    size = ctypes.c_size_t(4)
    expect(cti.GCWritePort(port, PCIE_ACQUISITION_COMMAND_ADDRESS, ctypes.byref(command), ctypes.byref(size))
           == GC_ERR_SUCCESS, "AcquisitionStop")
    expect(cti.DSStopAcquisition(stream, 0) == GC_ERR_SUCCESS, "DSStopAcquisition: %d %s" % last_error(cti))
    expect(stream_u64(cti, stream, STREAM_INFO_NUM_DELIVERED) == ACQUISITION_FRAMES, "delivered count")
    expect(stream_u64(cti, stream, STREAM_INFO_NUM_UNDERRUN) == 0, "lost count")
    expect(cti.DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD) == GC_ERR_SUCCESS, "DSFlushQueue")
    data = NewBufferData()
    size = ctypes.c_size_t(ctypes.sizeof(data))
    expect(cti.EventGetData(event, ctypes.byref(data), ctypes.byref(size), 0) == GC_ERR_TIMEOUT,
           "nothing left to deliver after the flush")
    for buffer in buffers:
        expect(cti.DSRevokeBuffer(stream, buffer, None, None) == GC_ERR_SUCCESS,
               "DSRevokeBuffer: %d %s" % last_error(cti))
    expect(cti.GCUnregisterEvent(stream, EVENT_NEW_BUFFER) == GC_ERR_SUCCESS, "GCUnregisterEvent")
    expect(cti.DSClose(stream) == GC_ERR_SUCCESS, "DSClose")


def write_u32(cti, port, address, value):
    word = ctypes.c_uint32(value)
    size = ctypes.c_size_t(4)
    return cti.GCWritePort(port, address, ctypes.byref(word), ctypes.byref(size))


def read_u32(cti, port, address):
    word = ctypes.c_uint32(0)
    size = ctypes.c_size_t(4)
    expect(cti.GCReadPort(port, address, ctypes.byref(word), ctypes.byref(size)) == GC_ERR_SUCCESS,
           "GCReadPort of 0x%x: %d %s" % ((address,) + last_error(cti)))
    return word.value


def open_for_control(cti, interface, identifier):
    device = ctypes.c_void_p()
    expect(cti.IFOpenDevice(interface, identifier, DEVICE_ACCESS_CONTROL, ctypes.byref(device)) == GC_ERR_SUCCESS,
           "IFOpenDevice: %d %s" % last_error(cti))
    port = ctypes.c_void_p()
    expect(cti.DevGetPort(device, ctypes.byref(port)) == GC_ERR_SUCCESS, "DevGetPort")
    return device, port


def reset_and_update(cti, interface, identifier, device, port):
    """As root: a DeviceReset write during an acquisition that the interface's watcher carries out (the
    camera's error event tells that it went, every buffer comes back once, and the camera stays closed until
    it is opened again, then streams again), then the interface's kzDeviceUpdateFirmware
    command and DEVICE_INFO 1037 on the closed camera, which opens again for control afterwards."""
    payload = read_u32(cti, port, PCIE_PAYLOAD_SIZE_ADDRESS)
    stream, buffers, event = start_acquisition(cti, device, port, payload, 4)
    errors = ctypes.c_void_p()
    expect(cti.GCRegisterEvent(device, EVENT_ERROR, ctypes.byref(errors)) == GC_ERR_SUCCESS,
           "GCRegisterEvent of the error event: %d %s" % last_error(cti))
    expect(write_u32(cti, port, PCIE_DEVICE_RESET_ADDRESS, 1) == GC_ERR_SUCCESS,
           "DeviceReset: %d %s" % last_error(cti))
    # Every buffer delivered is queued again until the camera's error record arrives: the reset then finds
    # buffers in the driver. Each buffer comes back once after its last queueing, as a frame or, from the
    # driver at the reset, empty.
    queued = {buffer.value for buffer in buffers}
    data = NewBufferData()
    record = ErrorEventRecord()
    rounds = 0

    def take(timeout):
        size = ctypes.c_size_t(ctypes.sizeof(data))
        if cti.EventGetData(event, ctypes.byref(data), ctypes.byref(size), timeout) != GC_ERR_SUCCESS:
            return False
        expect(data.BufferHandle in queued, "buffer %s back twice" % data.BufferHandle)
        queued.discard(data.BufferHandle)
        filled = info_u64(cti, stream, data.BufferHandle, BUFFER_INFO_SIZE_FILLED)
        frame = info_u64(cti, stream, data.BufferHandle, BUFFER_INFO_WIDTH) * \
            info_u64(cti, stream, data.BufferHandle, BUFFER_INFO_HEIGHT)
        expect(filled == 0 or (filled == frame and frame > 0), "a buffer back with %d bytes" % filled)
        return True

    while True:
        size = ctypes.c_size_t(ctypes.sizeof(record))
        if cti.EventGetData(errors, ctypes.byref(record), ctypes.byref(size), 0) == GC_ERR_SUCCESS:
            break
        rounds += 1
        expect(rounds < 20000, "no error event after DeviceReset")
        if take(1):
            expect(cti.DSQueueBuffer(stream, data.BufferHandle) == GC_ERR_SUCCESS,
                   "DSQueueBuffer during the reset: %d %s" % last_error(cti))
            queued.add(data.BufferHandle)
    expect(record.code == GC_ERR_ACCESS_DENIED and
           record.text == b"Device " + identifier + b" has been unplugged.",
           "error record %d %s" % (record.code, record.text))
    expect(cti.GCUnregisterEvent(device, EVENT_ERROR) == GC_ERR_SUCCESS, "GCUnregisterEvent of the error event")
    while queued and take(5000):
        pass
    expect(not queued, "buffers not back after the reset: %s" % queued)
    size = ctypes.c_size_t(ctypes.sizeof(data))
    expect(cti.EventGetData(event, ctypes.byref(data), ctypes.byref(size), 200) == GC_ERR_TIMEOUT,
           "nothing more delivered after the reset")
    expect(cti.DSClose(stream) == GC_ERR_SUCCESS, "DSClose after the reset: %d %s" % last_error(cti))
    # Waits for the reset under the process lock; the camera it closed is not open any more.
    expect(cti.DevClose(device) == GC_ERR_NOT_INITIALIZED, "DevClose after the reset: %d %s" % last_error(cti))
    device, port = open_for_control(cti, interface, identifier)
    expect(read_u32(cti, port, PCIE_PAYLOAD_SIZE_ADDRESS) == payload, "PayloadSize after the reset")
    acquire(cti, device, port, payload)
    expect(cti.DevClose(device) == GC_ERR_SUCCESS, "DevClose")

    expect(write_u32(cti, interface, INTERFACE_DEVICE_SELECTOR_ADDRESS, 0) == GC_ERR_SUCCESS, "DeviceSelector")
    expect(write_u32(cti, interface, INTERFACE_UPDATE_FIRMWARE_ADDRESS, 1) == GC_ERR_SUCCESS,
           "kzDeviceUpdateFirmware: %d %s" % last_error(cti))
    expect(read_u32(cti, interface, INTERFACE_UPDATE_FIRMWARE_ADDRESS) == 0xFFFFFFFF, "the command idle again")
    go = ctypes.c_uint8(1)
    size = ctypes.c_size_t(1)
    expect(cti.TLIKZ_IFSetDeviceInfo(interface, identifier, DEVICE_INFO_DO_FIRMWARE_UPDATE, None, ctypes.byref(go),
                                     ctypes.byref(size)) == GC_ERR_SUCCESS,
           "DEVICE_INFO 1037: %d %s" % last_error(cti))
    return open_for_control(cti, interface, identifier)


def check_pcie_camera(cti, tl):
    """The PCIe interface of a simulated machine ("KZ_SIMULATED_MACHINE") with one camera: it is listed,
    opens for control, its remote port reads the camera's PayloadSize register and names its zipped
    description at register address 0xC0000000; with "--acquire", its data stream delivers frames; with
    "--reset", the camera is reset and updated first (as root only: both need administrator rights)."""
    expect(cti.TLUpdateInterfaceList(tl, None, 0) == GC_ERR_SUCCESS, "TLUpdateInterfaceList")
    interface = ctypes.c_void_p()
    expect(cti.TLOpenInterface(tl, b"kzPCIe_Interface", ctypes.byref(interface)) == GC_ERR_SUCCESS,
           "TLOpenInterface kzPCIe_Interface: %d %s" % last_error(cti))
    expect(cti.IFUpdateDeviceList(interface, None, 1000) == GC_ERR_SUCCESS, "IFUpdateDeviceList")
    count = ctypes.c_uint32(0)
    expect(cti.IFGetNumDevices(interface, ctypes.byref(count)) == GC_ERR_SUCCESS and count.value == 1,
           "one camera listed, not %d" % count.value)
    identifier = ctypes.create_string_buffer(256)
    size = ctypes.c_size_t(256)
    expect(cti.IFGetDeviceID(interface, 0, identifier, ctypes.byref(size)) == GC_ERR_SUCCESS, "IFGetDeviceID")
    expect(identifier.value.startswith(b"kzOrbaQUILL.T.0 "), "device ID %s" % identifier.value)
    device, port = open_for_control(cti, interface, identifier.value)
    if "--reset" in sys.argv:
        device, port = reset_and_update(cti, interface, identifier.value, device, port)
    payload = ctypes.c_uint32(0)
    size = ctypes.c_size_t(4)
    expect(cti.GCReadPort(port, PCIE_PAYLOAD_SIZE_ADDRESS, ctypes.byref(payload), ctypes.byref(size))
           == GC_ERR_SUCCESS and payload.value > 0, "GCReadPort of PayloadSize: %d %s" % last_error(cti))
    url = port_url(cti, port)
    scheme, rest = url.split("?")[0].split(":", 1)
    file_name, address, length = rest.split(";")
    expect(scheme.lower() == "local" and file_name.endswith(".xml.zip") and int(address, 16) == 0xC0000000,
           "the camera's URL " + url)
    head = ctypes.create_string_buffer(4)
    size = ctypes.c_size_t(4)
    expect(cti.GCReadPort(port, int(address, 16), head, ctypes.byref(size)) == GC_ERR_SUCCESS
           and head.raw == b"PK\x03\x04", "the zip's first bytes through the remote port")
    if "--acquire" in sys.argv:
        acquire(cti, device, port, payload.value)
    expect(cti.DevClose(device) == GC_ERR_SUCCESS, "DevClose")
    expect(cti.IFClose(interface) == GC_ERR_SUCCESS, "IFClose")


def main():
    if "--reset" in sys.argv and os.geteuid() != 0:
        print("gentl_ctypes_consumer: a reset needs root; skipped")
        sys.exit(77)
    data = tempfile.mkdtemp(prefix="kzctypes-")
    os.makedirs(os.path.join(data, "sim"))
    os.environ.setdefault("KZ_SIMULATION_ROOT", os.path.join(data, "sim"))
    os.makedirs(os.path.join(data, "Logs"))
    os.environ["KZKESTO_ZEVERIV_DATA_DIR"] = data
    cti = ctypes.CDLL(find_producer(), mode=os.RTLD_LOCAL | os.RTLD_NOW)
    declare(cti)

    expect(cti.TLOpen(ctypes.byref(ctypes.c_void_p())) == GC_ERR_NOT_INITIALIZED, "TLOpen before GCInitLib")
    expect(cti.GCInitLib() == GC_ERR_SUCCESS, "GCInitLib")
    tl = ctypes.c_void_p()
    expect(cti.TLOpen(ctypes.byref(tl)) == GC_ERR_SUCCESS, "TLOpen")
    expect(tl_string(cti, tl, TL_INFO_ID) == "{1206042c-86c3-11e9-83c9-83c961567ca1}", "TL_INFO_ID")
    expect(tl_string(cti, tl, TL_INFO_VENDOR) == "HOLVENT", "TL_INFO_VENDOR")
    expect(tl_string(cti, tl, TL_INFO_TLTYPE) == "Mixed", "TL_INFO_TLTYPE")
    kind = ctypes.c_int32(0)
    major = ctypes.c_uint32(0)
    size = ctypes.c_size_t(4)
    expect(cti.TLGetInfo(tl, TL_INFO_GENTL_VER_MAJOR, ctypes.byref(kind), ctypes.byref(major), ctypes.byref(size))
           == GC_ERR_SUCCESS and kind.value == INFO_DATATYPE_UINT32 and major.value == 1, "TL_INFO_GENTL_VER_MAJOR")

    size = ctypes.c_size_t(0)
    expect(cti.GCGetPortURL(tl, None, ctypes.byref(size)) == GC_ERR_SUCCESS, "GCGetPortURL size")
    urls = ctypes.create_string_buffer(size.value)
    expect(cti.GCGetPortURL(tl, urls, ctypes.byref(size)) == GC_ERR_SUCCESS, "GCGetPortURL")
    expect(urls.raw[-2:] == b"\0\0", "the URL list ends with two zero bytes")
    url = urls.value.decode("ascii")
    location = url.split("?")[0]
    scheme, rest = location.split(":", 1)
    file_name, address, length = rest.split(";")
    expect(scheme == "Local" and file_name == "HOLVENT_GenTL_System_10_1_0.xml", "URL " + url)
    expect(url.endswith("?SchemaVersion=1.0.0"), "URL schema part " + url)
    description = ctypes.create_string_buffer(int(length, 16))
    size = ctypes.c_size_t(int(length, 16))
    expect(cti.GCReadPort(tl, int(address, 16), description, ctypes.byref(size)) == GC_ERR_SUCCESS,
           "GCReadPort of the description")
    text = description.raw.decode("ascii")
    expect(text.startswith("<RegisterDescription ") and 'ModelName="kzGenTL_System"' in text, "the description")

    values = (ctypes.c_uint32 * 2)()
    entries = (PortRegisterStackEntry * 2)(
        PortRegisterStackEntry(GENTL_VERSION_MAJOR_ADDRESS, ctypes.cast(ctypes.byref(values, 0), ctypes.c_void_p), 4),
        PortRegisterStackEntry(GENTL_VERSION_MINOR_ADDRESS, ctypes.cast(ctypes.byref(values, 4), ctypes.c_void_p), 4))
    count = ctypes.c_size_t(2)
    expect(cti.GCReadPortStacked(tl, entries, ctypes.byref(count)) == GC_ERR_SUCCESS, "GCReadPortStacked")
    expect(list(values) == [1, 6], "the GenTL version registers %s" % list(values))

    size = ctypes.c_size_t(0)
    expect(cti.GCGetInfo(999, ctypes.byref(kind), None, ctypes.byref(size)) == GC_ERR_INVALID_PARAMETER,
           "GCGetInfo of an unknown command")
    code, message = last_error(cti)
    expect(code == GC_ERR_INVALID_PARAMETER, "last error code %d" % code)
    expect(message == "Unsupported value for iInfoCmd(999(UNKNOWN OR CUSTOM TL_INFO_CMD(999))) in value type section",
           "last error text " + message)

    if os.environ.get("KZ_SIMULATED_MACHINE"):
        check_pcie_camera(cti, tl)

    expect(cti.TLClose(tl) == GC_ERR_SUCCESS, "TLClose")
    expect(cti.GCCloseLib() == GC_ERR_SUCCESS, "GCCloseLib")
    print("gentl_ctypes_consumer: all checks passed")


if __name__ == "__main__":
    main()
