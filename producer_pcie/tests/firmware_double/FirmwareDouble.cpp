// A stand-in of the camera's firmware library for the producer's tests: its sixteen entry points by name,
// an in-memory register map over the camera's FPGA window, the camera and description records, a zipped
// description and a queue of events. Acquisition start and stop, and the micro-sequencer's, run the DMA
// engine; "ConstructInfoChunk" is the firmware's own (firmware/core/InfoChunk.cpp). Built in variants (see
// CMakeLists.txt): without "ConstructInfoChunk", without a file version, and with FwDoubleScript, which
// scripts records, register statuses, failures and events. When KZ_FWDOUBLE_CALL_LOG names a file, every call
// and the unload append a line to it.

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernelmodules/win32/wdm/kzOrbaQUILL/QuillIoctl.h"
#include "platform/hardware/QuillCamera.h"
#include "platform/pcibus/PciDevices.h"
#include "platform/win32/DeviceIo.h"

// C linkage keeps each entry point's name unmangled, so a lookup by name finds it, and default
// visibility exports it even when the build hides symbols.
#define FW_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {
// The index this copy is bound to, or kNone's value while it is unbound. Init sets it as its last
// step and destroy resets it; Disconnect leaves it alone.
__attribute__((visibility("default"))) uint32_t g_devIndex = 0xFFFF;
}

namespace {

constexpr uint32_t kNone = 0xFFFF;
// Compared with the low byte of the family word that the driver returns; Init refuses a camera of
// another family.
constexpr uint32_t kServedFamily = 4;
constexpr int32_t kFailed = -1;
// Failed writes answer this as a positive number (32771), while failed reads answer -1.
constexpr uint32_t kStatusInvalidAddress = 0x8003;

// Register addresses the camera record names, and the double's own description registers.
constexpr uint32_t kAcquisitionCommand = 0x10201AC;
constexpr uint32_t kDeviceReset = 0x10B0000;
constexpr uint32_t kTrailerSize = 0x1000480;
constexpr uint32_t kPayloadSize = 0x100047C;
constexpr uint32_t kRawImageSize = 0x1000444;
constexpr uint32_t kSerialRegister = 0x1000010;    // 32 bytes
constexpr uint32_t kVersionRegister = 0x1000030;   // 16 bytes
constexpr uint32_t kFirmwareRegister = 0x1000148;  // 32 bytes
// The zipped description starts here. Reads are served from its region, but writes at or above
// this address are refused.
constexpr uint32_t kDescriptionAddress = 0xC0000000;
// A range that starts below this and ends above it goes to the region lookup and fails there,
// because no region starts below the window's end.
constexpr uint32_t kFpgaWindowEnd = 0x1000000;  // below: the FPGA's registers through the driver
// The image bytes on the 4 KiB grid and the trailer page after them, as the streaming manager sizes them.
constexpr uint32_t kImageBytes = 640 * 480;
// At one byte per pixel, 640 * 480 is 307200 bytes, exactly 75 pages, so the value is 307200 +
// 4096 = 311296. applyFrameFormat repeats this formula for other formats, so the two must change
// together.
constexpr uint32_t kPayloadValue = (kImageBytes + 4095) / 4096 * 4096 + 4096;
constexpr uint32_t kDmaControl = 0x800;  // bit 0: the DMA engine runs
// The frame format registers; a write sizes the camera's frames and the payload.
constexpr uint32_t kWidthRegister = 0x1000100;
constexpr uint32_t kHeightRegister = 0x1000104;
constexpr uint32_t kPixelFormatRegister = 0x1000108;
constexpr uint32_t kOffsetXRegister = 0x100010C;
constexpr uint32_t kOffsetYRegister = 0x1000110;
constexpr uint32_t kMono8 = 0x01080001;
constexpr uint32_t kVendorRegister = 0x1000200;  // 32 bytes
constexpr uint32_t kModelRegister = 0x1000220;   // 32 bytes
// One page, the same 4096 bytes that the payload adds after the image.
constexpr uint32_t kTrailerValue = 4096;
constexpr const char* kLibraryFirmwareVersion = "2.5.0.14";
constexpr const char* kDescriptionFileName = "HOLVENT_kzOrbaQUILL_1_0_0.xml";

#pragma pack(push, 1)
// GetCameraInfo copies this record out byte for byte, so the packing and the field order are its
// interface. The fields before addressCount add up to 160 bytes, then six 64-bit values lead to
// userName at 208.
struct CameraInfoRecord {
    uint32_t valid;
    char serial[20];
    char product[32];
    char cameraFirmware[32];
    char libraryFirmware[32];
    char deviceVersion[8];
    uint32_t deviceType;
    char typeSuffix[24];
    uint8_t zero[4];
    uint64_t addressCount;
    uint64_t acquisitionCommand;
    uint64_t deviceReset;
    uint64_t trailerSize;
    uint64_t payloadSize;
    uint64_t rawImageSize;
    char userName[16];
};
// Also copied out raw. hostAddress points into the zip held by Instance, so it holds only until
// buildRecords replaces that zip. The two texts end at byte 781, and zero2 moves zipSize to 784.
struct DescriptionFileInfo {
    uint32_t valid;
    uint8_t zero1[4];
    uint64_t hostAddress;
    char fileName[255];
    char url[510];
    uint8_t zero2[3];
    uint32_t zipSize;
    uint32_t schemaMajor;
    uint32_t schemaMinor;
    uint8_t zero3[4];
};
#pragma pack(pop)
// These checks stop the build when a field is added, resized or moved, which would otherwise shift
// what callers read at fixed offsets.
static_assert(sizeof(CameraInfoRecord) == 224);
static_assert(offsetof(CameraInfoRecord, addressCount) == 160);
static_assert(offsetof(CameraInfoRecord, userName) == 208);
static_assert(sizeof(DescriptionFileInfo) == 800);
static_assert(offsetof(DescriptionFileInfo, url) == 271);
static_assert(offsetof(DescriptionFileInfo, zipSize) == 784);

// The addresses and lengths here must match the register constants above and the regions that
// buildRecords creates. Width at 0x1000100 is kWidthRegister, for example, and the Mono8 value
// 17301505 is kMono8. AcquisitionStart and AcquisitionStop write 1 and 0 to one register, which
// GenTLInterfaceWrite turns into starting and stopping the DMA engine.
const char kDescriptionXml[] = R"xml(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="kzOrbaQUILL" VendorName="HOLVENT" ToolTip="Firmware double of the PCIe camera" StandardNameSpace="None" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0" ProductGuid="0C3A5E71-2B4D-4E6F-8A9B-1C2D3E4F5A61" VersionGuid="0C3A5E71-2B4D-4E6F-8A9B-1C2D3E4F5A62" xmlns="http://www.genicam.org/GenApi/Version_1_1">
<Category Name="Root"><pFeature>DeviceVendorName</pFeature><pFeature>DeviceModelName</pFeature><pFeature>DeviceSerialNumber</pFeature><pFeature>DeviceVersion</pFeature><pFeature>DeviceFirmwareVersion</pFeature><pFeature>Width</pFeature><pFeature>Height</pFeature><pFeature>OffsetX</pFeature><pFeature>OffsetY</pFeature><pFeature>PixelFormat</pFeature><pFeature>PayloadSize</pFeature><pFeature>AcquisitionStart</pFeature><pFeature>AcquisitionStop</pFeature></Category>
<String Name="DeviceVendorName"><pValue>VendorReg</pValue></String>
<StringReg Name="VendorReg"><Address>0x1000200</Address><Length>32</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>
<String Name="DeviceModelName"><pValue>ModelReg</pValue></String>
<StringReg Name="ModelReg"><Address>0x1000220</Address><Length>32</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>
<String Name="DeviceSerialNumber"><pValue>SerialReg</pValue></String>
<StringReg Name="SerialReg"><Address>0x1000010</Address><Length>32</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>
<String Name="DeviceVersion"><pValue>VersionReg</pValue></String>
<StringReg Name="VersionReg"><Address>0x1000030</Address><Length>16</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>
<String Name="DeviceFirmwareVersion"><pValue>FirmwareReg</pValue></String>
<StringReg Name="FirmwareReg"><Address>0x1000148</Address><Length>32</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>
<Integer Name="Width"><pValue>WidthReg</pValue><Min>16</Min><Max>4096</Max><Inc>16</Inc></Integer>
<IntReg Name="WidthReg"><Address>0x1000100</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
<Integer Name="Height"><pValue>HeightReg</pValue><Min>1</Min><Max>4096</Max></Integer>
<IntReg Name="HeightReg"><Address>0x1000104</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
<Integer Name="OffsetX"><pValue>OffsetXReg</pValue></Integer>
<IntReg Name="OffsetXReg"><Address>0x100010C</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
<Integer Name="OffsetY"><pValue>OffsetYReg</pValue></Integer>
<IntReg Name="OffsetYReg"><Address>0x1000110</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
<Enumeration Name="PixelFormat"><EnumEntry Name="Mono8"><Value>17301505</Value></EnumEntry><EnumEntry Name="Mono16"><Value>17825799</Value></EnumEntry><pValue>PixelFormatReg</pValue></Enumeration>
<IntReg Name="PixelFormatReg"><Address>0x1000108</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
<Integer Name="PayloadSize"><pValue>PayloadSizeReg</pValue></Integer>
<IntReg Name="PayloadSizeReg"><Address>0x100047C</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
<Command Name="AcquisitionStart"><pValue>AcquisitionReg</pValue><CommandValue>1</CommandValue></Command>
<Command Name="AcquisitionStop"><pValue>AcquisitionReg</pValue><CommandValue>0</CommandValue></Command>
<IntReg Name="AcquisitionReg"><Address>0x10201AC</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
<Port Name="Device"/>
</RegisterDescription>
)xml";

// Low byte first, as zip fields are stored, whatever the host's byte order. Through put32,
// 0x04034B50 becomes the bytes 50 4B 03 04.
void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A zip of one deflated entry.
std::vector<uint8_t> zipOf(const std::string& name, const char* text, size_t length) {
    // The buffer is sized for the worst case, so a single deflate call with Z_FINISH can take the
    // whole text.
    std::vector<uint8_t> packed(compressBound(static_cast<uLong>(length)) + 64);
    z_stream stream{};
    // Negative window bits give a raw deflate stream without zlib's header and checksum, which is
    // what a zip entry holds.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text));
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = packed.data();
    stream.avail_out = static_cast<uInt>(packed.size());
    deflate(&stream, Z_FINISH);
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    // Zip wants the checksum of the uncompressed text, not of the packed bytes.
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text), static_cast<uInt>(length)));
    std::vector<uint8_t> zip;
    // The local and the central header share their middle fields. The central one adds a version
    // in front and, after the name and extra lengths, the comment length, disk number, attributes
    // and the local header's offset.
    auto header = [&](bool central) {
        put32(zip, central ? 0x02014B50 : 0x04034B50);
        if (central)
            put16(zip, 20);
        put16(zip, 20);
        put16(zip, 0);
        // Method 8 is deflate and must agree with how the data was packed.
        put16(zip, 8);
        put16(zip, 0);
        // A fixed date, so that the same text gives the same archive on every run.
        put16(zip, 0x21);
        put32(zip, crc);
        put32(zip, static_cast<uint32_t>(packed.size()));
        put32(zip, static_cast<uint32_t>(length));
        put16(zip, static_cast<uint32_t>(name.size()));
        put16(zip, 0);
        if (central) {
            put16(zip, 0);
            put16(zip, 0);
            put16(zip, 0);
            put32(zip, 0);
            // The offset of the local header is 0 because the only entry starts the archive.
            put32(zip, 0);
        }
        zip.insert(zip.end(), name.begin(), name.end());
    };
    header(false);
    zip.insert(zip.end(), packed.begin(), packed.end());
    // Taken before the central header is appended, because the end record needs both its start and
    // its size.
    const uint32_t centralStart = static_cast<uint32_t>(zip.size());
    header(true);
    const uint32_t centralSize = static_cast<uint32_t>(zip.size()) - centralStart;
    // The end record: one entry on this disk and one in total, then the size and start of the
    // central directory and an empty comment.
    put32(zip, 0x06054B50);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, 1);
    put16(zip, 1);
    put32(zip, centralSize);
    put32(zip, centralStart);
    put16(zip, 0);
    return zip;
}

// Clearing first removes the rest of a longer earlier text, and copying at most size - 1 bytes
// keeps the field terminated. A 16-byte userName therefore holds 15 characters. The size must be
// at least 1.
void copyText(char* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size - 1, text.size()));
}

// Processes that cannot script the double shorten its event wait through KZ_FWDOUBLE_FETCH_WAIT_MS.
uint32_t fetchWaitFromEnvironment() {
    const char* text = std::getenv("KZ_FWDOUBLE_FETCH_WAIT_MS");
    // An unset or empty variable gives 1000 ms. Text that does not start with a number gives 0, so
    // a fetch then returns at once unless an event is queued.
    return text != nullptr && *text != '\0' ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : 1000;
}

// What the tests have scripted. destroy leaves it as it is, so it carries over to the next Init,
// where buildRecords reads the firmware text and the user name again.
struct Script {
    std::string cameraFirmware = kLibraryFirmwareVersion;
    std::string userName;
    // Counts down once for each failed call. Both counters are looked at only after the driver has
    // opened, so a call that fails earlier for want of a driver uses none up.
    int initFailures = 0;
    int createFailures = 0;
    std::deque<uint32_t> statuses;  // register accesses answer these first
    int32_t updateStatus = 0;       // UpdateFirmware's answer
    // Read from the environment once, when the Instance is constructed on first use. A later
    // change of the variable has no effect on this copy.
    uint32_t fetchWaitMs = fetchWaitFromEnvironment();
};

// The instance state; one per loaded copy, as the real library's.
struct Instance {
    // Guards all the members below. The helpers that take an Instance expect the caller to hold it
    // already; it is not recursive, so they must not lock it again.
    std::mutex lock;
    win32::DeviceFile driver;
    std::string instancePath;
    bool created = false;
    CameraInfoRecord camera{};
    DescriptionFileInfo description{};
    // The regions must not overlap, because regionOf looks only at the nearest base at or below an
    // address.
    std::map<uint32_t, std::vector<uint8_t>> regions;  // base address -> bytes
    // The description record holds the address of these bytes, so changing this vector without
    // rebuilding that record leaves the pointer dangling.
    std::vector<uint8_t> zip;
    Script script;
    std::condition_variable eventArrived;
    std::deque<std::vector<uint8_t>> events;
};

// Constructed on the first call, which C++ makes safe between threads. Each loaded copy of the
// library has its own.
Instance& instance() {
    static Instance state;
    return state;
}

// The variable is read on each call, so logging can be turned on or redirected while the process
// runs. A line is the process ID and the name, such as "4711 GetCameraInfo".
void logCall(const char* name) {
    const char* file = std::getenv("KZ_FWDOUBLE_CALL_LOG");
    if (file == nullptr || *file == '\0')
        return;
    // Append mode puts each write at the file's current end, so several processes and library
    // copies can share one log without overwriting each other.
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char line[128];
    const int n = std::snprintf(line, sizeof line, "%d %s\n", static_cast<int>(::getpid()), name);
    if (n > 0)
        (void)!::write(fd, line, static_cast<size_t>(n));
    ::close(fd);
}

// Runs when the library is unloaded or the process exits. It must not use instance(), whose static
// state may already be destroyed by then.
__attribute__((destructor)) void unloaded() {
    logCall("unload");
}

// Replaces the whole region, its size included, or creates it. Pointers from regionOf into the old
// bytes may no longer be valid afterwards.
void setRegion(Instance& s, uint32_t base, const void* data, size_t size) {
    std::vector<uint8_t>& bytes = s.regions[base];
    bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
}
void setWord(Instance& s, uint32_t base, uint32_t value) {
    setRegion(s, base, &value, 4);
}
// Pads with zeros to the full register size and cuts longer text, so the last byte stays zero and
// a reader of the whole register finds the end.
void setText(Instance& s, uint32_t base, size_t size, const std::string& text) {
    std::vector<char> field(size, 0);
    std::memcpy(field.data(), text.data(), std::min(size - 1, text.size()));
    setRegion(s, base, field.data(), size);
}

// The region that holds [address, address + length) whole, else null.
std::vector<uint8_t>* regionOf(Instance& s, uint32_t address, uint32_t length, uint32_t* offset) {
    // upper_bound finds the first region after the address, and one step back gives the only
    // candidate. For 0x1000014 it finds 0x1000030 and steps back to the serial number at
    // 0x1000010, with offset 4.
    auto it = s.regions.upper_bound(address);
    if (it == s.regions.begin())
        return nullptr;
    --it;
    // Computed in 64 bits, so that an address and length near the top of the 32-bit range cannot
    // wrap round and pass the check.
    const uint64_t end = static_cast<uint64_t>(address) + length;
    if (end > it->first + static_cast<uint64_t>(it->second.size()))
        return nullptr;
    *offset = address - it->first;
    return &it->second;
}

// An open driver is kept whatever path is passed; the path matters only after a close. It is
// stored because cameraOf finds the simulated camera by it.
bool openDriver(Instance& s, const char* instancePath) {
    if (s.driver.valid())
        return true;
    s.instancePath = instancePath;
    const auto paths = kz::pcibus::deviceInterfacePaths(quill::kDeviceInterfaceGuid, instancePath, true);
    if (paths.empty())
        return false;
    uint32_t error = 0;
    s.driver = win32::DeviceFile::open(paths.front(), false, &error);
    return s.driver.valid();
}

bool driverGet(Instance& s, uint32_t code, void* out, uint32_t size) {
    uint32_t returned = 0;
    return s.driver.control(code, nullptr, 0, out, size, &returned) == 0;
}

// Sets the records and all registers to their starting values. Init calls it with the lock held
// and the driver open, since the serial number comes from the driver.
void buildRecords(Instance& s) {
    uint64_t pciSerial = 0;
    driverGet(s, quill::IOCTL_FPGAUIO_READ_SERIAL_NUMBER, &pciSerial, sizeof pciSerial);
    char serial[20];
    // A 64-bit number has at most 16 hex digits, so it fits the 20 bytes with its terminator.
    std::snprintf(serial, sizeof serial, "%llX", static_cast<unsigned long long>(pciSerial));
    CameraInfoRecord& c = s.camera;
    std::memset(&c, 0, sizeof c);
    c.valid = 1;
    copyText(c.serial, sizeof c.serial, serial);
    copyText(c.product, sizeof c.product, "kzOrbaQUILL-T");
    copyText(c.cameraFirmware, sizeof c.cameraFirmware, s.script.cameraFirmware);
    copyText(c.libraryFirmware, sizeof c.libraryFirmware, kLibraryFirmwareVersion);
    copyText(c.deviceVersion, sizeof c.deviceVersion, "A1");
    c.deviceType = 0x3080001;
    copyText(c.typeSuffix, sizeof c.typeSuffix, "TIBB");
    // Counts the five register addresses that follow it in the record.
    c.addressCount = 5;
    c.acquisitionCommand = kAcquisitionCommand;
    c.deviceReset = kDeviceReset;
    c.trailerSize = kTrailerSize;
    c.payloadSize = kPayloadSize;
    c.rawImageSize = kRawImageSize;
    copyText(c.userName, sizeof c.userName, s.script.userName);

    // The - 1 leaves out the literal's terminating zero, which is not part of the XML. The zip
    // must be built before the record below, which takes its address and size.
    s.zip = zipOf(kDescriptionFileName, kDescriptionXml, sizeof kDescriptionXml - 1);
    DescriptionFileInfo& d = s.description;
    std::memset(&d, 0, sizeof d);
    d.valid = 1;
    d.hostAddress = reinterpret_cast<uintptr_t>(s.zip.data());
    copyText(d.fileName, sizeof d.fileName, kDescriptionFileName);
    char url[510];
    // Address and size are in hex without a prefix. A zip of 2000 bytes would give
    // "local:HOLVENT_kzOrbaQUILL_1_0_0.xml.zip;C0000000;7D0?SchemaVersion=1.1.0".
    std::snprintf(url, sizeof url, "local:%s.zip;%X;%X?SchemaVersion=%d.%d.0", kDescriptionFileName,
                  kDescriptionAddress, static_cast<unsigned>(s.zip.size()), 1, 1);
    copyText(d.url, sizeof d.url, url);
    d.zipSize = static_cast<uint32_t>(s.zip.size());
    d.schemaMajor = 1;
    d.schemaMinor = 1;

    // Drops whatever was written to the registers before, so a new Init after a destroy starts
    // again at 640 x 480 Mono8.
    s.regions.clear();
    setWord(s, kTrailerSize, kTrailerValue);
    setWord(s, kPayloadSize, kPayloadValue);
    setWord(s, kRawImageSize, kPayloadValue);
    setWord(s, kWidthRegister, 640);
    setWord(s, kHeightRegister, 480);
    setWord(s, kPixelFormatRegister, kMono8);
    setWord(s, kOffsetXRegister, 0);
    setWord(s, kOffsetYRegister, 0);
    setWord(s, kAcquisitionCommand, 0);
    setWord(s, kDeviceReset, 0);
    setText(s, kSerialRegister, 32, serial);
    setText(s, kVendorRegister, 32, "HOLVENT");
    setText(s, kModelRegister, 32, "kzOrbaQUILL-T");
    setText(s, kVersionRegister, 16, "A1");
    setText(s, kFirmwareRegister, 32, s.script.cameraFirmware);
    // Whole registers: the producer reads the file's last bytes within their 4-byte word.
    std::vector<uint8_t> padded(s.zip);
    // Rounds up to a multiple of 4, so 2001 bytes become 2004. zipSize and the URL keep the
    // unpadded size.
    padded.resize((padded.size() + 3) & ~size_t{3});
    setRegion(s, kDescriptionAddress, padded.data(), padded.size());
}

// The address must be the base of an existing region of at least 4 bytes. The map's operator[]
// would otherwise add an empty region, with nothing to copy from.
uint32_t wordAt(Instance& s, uint32_t address) {
    uint32_t value = 0;
    std::memcpy(&value, s.regions[address].data(), sizeof value);
    return value;
}

// The camera of this copy on the simulated bus: its bus, device and function name its instance.
std::shared_ptr<kz::sim::QuillCamera> cameraOf(const Instance& s) {
    // Other devices on the bus fail the cast and are passed over. Without a match the result is
    // null, and applyFrameFormat then updates only the registers.
    for (const auto& function : kz::sim::PciBus::instance().functions()) {
        auto camera = std::dynamic_pointer_cast<kz::sim::QuillCamera>(function);
        char location[16];
        // Two hex digits each for bus, device and function: bus 3, device 0, function 0 gives
        // "030000", which is searched for in the instance path.
        std::snprintf(location, sizeof location, "%02X%02X%02X", function->busNumber(),
                      function->deviceNumber(), function->functionNumber());
        if (camera != nullptr && s.instancePath.find(location) != std::string::npos)
            return camera;
    }
    return nullptr;
}

// The frame format registers to the camera, and the payload: the image on the page grid and the trailer
// page after it, so that the trailer, at the transfer's last page, stays inside a buffer of that size.
void applyFrameFormat(Instance& s) {
    kz::sim::FrameFormat format;
    format.width = wordAt(s, kWidthRegister);
    format.height = wordAt(s, kHeightRegister);
    format.pixelFormat = wordAt(s, kPixelFormatRegister);
    // Bits 16 to 23 of the pixel format hold the bits per pixel: 8 for Mono8 (0x01080001) and 16
    // for Mono16 (0x01100007). The product starts as 64-bit so that large frames do not overflow.
    const uint64_t image = uint64_t{format.width} * format.height * ((format.pixelFormat >> 16) & 0xFF) / 8;
    // Rounds the image up to whole pages and adds the trailer page. 656 x 480 Mono8 is 314880
    // bytes, which becomes 77 pages or 315392, and the payload is 319488.
    const uint32_t payload = static_cast<uint32_t>((image + 4095) / 4096 * 4096 + 4096);
    setWord(s, kPayloadSize, payload);
    setWord(s, kRawImageSize, payload);
    if (auto camera = cameraOf(s))
        camera->dma().setFrameFormat(format);
}

// Takes one status per register access, oldest first. A queued 0 is used up too but lets its
// access proceed, so queuing 0 and then 0x8003 fails only the second access.
uint32_t takeScriptedStatus(Instance& s) {
    if (s.script.statuses.empty())
        return 0;
    const uint32_t status = s.script.statuses.front();
    s.script.statuses.pop_front();
    return status;
}

}  // namespace

FW_EXPORT int32_t GenTLInterfaceKzEmbeddedInit(uint32_t index, const char* instancePath) {
    logCall("GenTLInterfaceKzEmbeddedInit");
    Instance& s = instance();
    std::lock_guard guard(s.lock);
    // Checked before the driver is touched, so a call for another index leaves the existing
    // binding and its open driver as they were.
    if (g_devIndex != kNone && g_devIndex != index) {
        std::fprintf(stderr,
                     "%s: Error initializing FPGA access for device %u. Already initialized for device %u!\n",
                     "GenTLInterfaceKzEmbeddedInit", index, g_devIndex);
        return kFailed;
    }
    if (instancePath == nullptr || !openDriver(s, instancePath)) {
        std::fprintf(stderr, "%s: Error initializing FPGA access for device %u.\n",
                     "GenTLInterfaceKzEmbeddedInit", index);
        return kFailed;
    }
    // A scripted failure closes the driver again, so the next attempt has to open it anew. It also
    // applies to a copy already bound to this index.
    if (s.script.initFailures > 0) {
        --s.script.initFailures;
        s.driver.close();
        return kFailed;
    }
    // A repeated Init, for instance after Disconnect, only reopens the driver. The records and
    // register contents stay as they were, since callers may still hold the description's address.
    if (g_devIndex == index)
        return 0;
    uint32_t family = 0;
    if (!driverGet(s, quill::IOCTL_FPGAUIO_READ_FAMILY, &family, sizeof family) ||
        (family & 0xFF) != kServedFamily) {
        std::fprintf(stderr, "'Tibb' kzEmbedded library does not support this camera.\n");
        s.driver.close();
        return kFailed;
    }
    // The index is set only after the records are built, so a failed Init of an unbound copy
    // leaves it unbound.
    buildRecords(s);
    g_devIndex = index;
    return 0;
}

namespace {
// The member pointer selects which record to copy. The caller's buffer must hold all of it: 224
// bytes for the camera, 800 for the description. Before the first Init this still answers 0, with
// a zeroed record whose valid field is 0.
template <class Record>
int32_t copyRecord(void* out, const Record Instance::*record) {
    if (out == nullptr)
        return kFailed;
    Instance& s = instance();
    std::lock_guard guard(s.lock);
    std::memcpy(out, &(s.*record), sizeof(Record));
    return 0;
}
}  // namespace

FW_EXPORT int32_t GetCameraInfo(void* record) {
    logCall("GetCameraInfo");
    return copyRecord(record, &Instance::camera);
}

// Works without an earlier Init, because an unbound copy accepts any index. It neither binds the
// index nor builds the records.
FW_EXPORT int32_t GenTLInterfaceKzEmbeddedCreate(uint32_t index, const char* instancePath) {
    logCall("GenTLInterfaceKzEmbeddedCreate");
    Instance& s = instance();
    std::lock_guard guard(s.lock);
    if (instancePath == nullptr || !openDriver(s, instancePath))
        return kFailed;
    if ((g_devIndex != kNone && g_devIndex != index) || s.script.createFailures > 0) {
        // A call with the wrong index uses up a pending scripted failure as well. Unlike a failed
        // Init, this leaves the driver open.
        if (s.script.createFailures > 0)
            --s.script.createFailures;
        return kFailed;
    }
    s.created = true;
    return 0;
}

FW_EXPORT int32_t GenTLInterfaceKzEmbeddedDisconnect() {
    logCall("GenTLInterfaceKzEmbeddedDisconnect");
    Instance& s = instance();
    std::lock_guard guard(s.lock);
    if (g_devIndex == kNone)
        return kFailed;
    // Only the driver goes. The index, records and regions stay, so registers above the FPGA
    // window still answer, while those inside it fail until Init or Create reopens the driver.
    s.driver.close();
    return 0;
}

namespace {
// Both destroy entry points end here. Releasing the index lets the copy be initialised for another
// device, and closing the driver makes the next open use the new path. Script, queued events and
// old records remain.
int32_t destroy() {
    Instance& s = instance();
    std::lock_guard guard(s.lock);
    s.created = false;
    s.driver.close();
    g_devIndex = kNone;
    return 0;
}
}  // namespace

FW_EXPORT int32_t GenTLInterfaceKzEmbeddedDestroy() {
    logCall("GenTLInterfaceKzEmbeddedDestroy");
    return destroy();
}

FW_EXPORT int32_t GenTLInterfaceKzEmbeddedDestroyWithoutAccess() {
    logCall("GenTLInterfaceKzEmbeddedDestroyWithoutAccess");
    return destroy();
}

FW_EXPORT int32_t GenTLInterfaceRead(uint32_t address, void* buffer, uint32_t length) {
    Instance& s = instance();
    std::lock_guard guard(s.lock);
    // The library answers -1 for any failed read; a scripted status comes back as it is.
    if (const uint32_t status = takeScriptedStatus(s))
        return static_cast<int32_t>(status);
    // The range must end within the window to go to the driver. The sum is 64-bit so that it
    // cannot wrap round to a small value.
    if (static_cast<uint64_t>(address) + length <= kFpgaWindowEnd) {
        if (!s.driver.valid())
            return kFailed;
        uint32_t read = 0;
        // A short read counts as a failure, even if the driver reports success.
        return s.driver.readAt(buffer, length, address, &read) == 0 && read == length ? 0 : kFailed;
    }
    uint32_t offset = 0;
    std::vector<uint8_t>* region = regionOf(s, address, length, &offset);
    if (region == nullptr)
        return kFailed;
    std::memcpy(buffer, region->data() + offset, length);
    return 0;
}

namespace {
// Starts or stops the DMA engine through the driver, which rings the doorbells that wait for the run bit.
int32_t setDmaRunning(Instance& s, bool run) {
    if (!s.driver.valid())
        return kFailed;
    // Writes the whole control word, so a stop clears it entirely.
    const uint32_t control = run ? 1 : 0;
    uint32_t written = 0;
    return s.driver.writeAt(&control, sizeof control, kDmaControl, &written) == 0 ? 0 : kFailed;
}
}  // namespace

FW_EXPORT int32_t GenTLInterfaceWrite(uint32_t address, const void* data, uint32_t length) {
    logCall("GenTLInterfaceWrite");
    Instance& s = instance();
    std::lock_guard guard(s.lock);
    // Taken before the address is looked at, so a scripted status also answers a write meant for
    // the driver, and nothing is written.
    if (const uint32_t status = takeScriptedStatus(s))
        return static_cast<int32_t>(status);
    if (static_cast<uint64_t>(address) + length <= kFpgaWindowEnd) {
        if (!s.driver.valid())
            return static_cast<int32_t>(kStatusInvalidAddress);
        uint32_t written = 0;
        return s.driver.writeAt(data, length, address, &written) == 0 && written == length
                   ? 0
                   : static_cast<int32_t>(kStatusInvalidAddress);
    }
    uint32_t offset = 0;
    std::vector<uint8_t>* region = regionOf(s, address, length, &offset);
    if (region == nullptr || address >= kDescriptionAddress)
        return static_cast<int32_t>(kStatusInvalidAddress);
    // The bytes are stored before the checks below, because applyFrameFormat reads the new values
    // back from the regions.
    std::memcpy(region->data() + offset, data, length);
    // True when the write overlaps width, height or pixel format. A write to the height at
    // 0x1000104 qualifies; one to OffsetX at 0x100010C starts too late and leaves the payload
    // unchanged.
    if (address <= kPixelFormatRegister && address + length > kWidthRegister)
        applyFrameFormat(s);
    if (address == kAcquisitionCommand && length >= 4) {
        uint32_t command = 0;
        std::memcpy(&command, data, sizeof command);
        // Only 1 starts the engine; any other value stops it.
        setDmaRunning(s, command == 1);
    }
    return 0;
}

FW_EXPORT int32_t GenTLInterfaceKzEmbeddedStreamChannelConfigure() {
    logCall("GenTLInterfaceKzEmbeddedStreamChannelConfigure");
    return 0;
}

// Drives the same run bit as the acquisition command but leaves that register's stored value as it
// was.
FW_EXPORT int32_t StreamingManagerMSeq_Start() {
    logCall("StreamingManagerMSeq_Start");
    Instance& s = instance();
    std::lock_guard guard(s.lock);
    return setDmaRunning(s, true);
}

FW_EXPORT int32_t StreamingManagerMSeq_Stop(int32_t) {
    logCall("StreamingManagerMSeq_Stop");
    Instance& s = instance();
    std::lock_guard guard(s.lock);
    return setDmaRunning(s, false);
}

FW_EXPORT int32_t GenTLInterfaceFetchEvent(void* out) {
    Instance& s = instance();
    std::unique_lock guard(s.lock);
    const auto wait = std::chrono::milliseconds(s.script.fetchWaitMs);
    // The wait releases the lock while it sleeps, so other calls, including the one that queues an
    // event, can go on. The condition is tested first, so an event already queued returns at once,
    // and again after each wake-up, so two waiters cannot take the same event.
    const bool arrived = s.eventArrived.wait_for(guard, wait, [&] { return !s.events.empty(); });
    // Logged after the wait, so the line marks when the fetch ended. The lock is held again by
    // then.
    logCall("GenTLInterfaceFetchEvent:end");
    if (!arrived)
        return kFailed;
    // Events are queued only by the scripting command, which accepts 24 bytes, so the caller's
    // buffer must hold that many. In a build without scripting each fetch runs into its timeout.
    std::memcpy(out, s.events.front().data(), s.events.front().size());
    s.events.pop_front();
    return 0;
}

FW_EXPORT int32_t GetDescriptionFile(void* record) {
    logCall("GetDescriptionFile");
    return copyRecord(record, &Instance::description);
}

FW_EXPORT int32_t UpdateFirmware() {
    logCall("UpdateFirmware");
    Instance& s = instance();
    std::lock_guard guard(s.lock);
    return s.script.updateStatus;
}

FW_EXPORT int32_t GenTLInterfaceDeviceReset() {
    logCall("GenTLInterfaceDeviceReset");
    return 0;
}

#ifdef FWDOUBLE_SCRIPTING
// Scripting commands: "cameraFirmware" and "userName" (text, in the records at once), "failInit" and
// "failCreate" (u32: that many next calls fail), "status" (u32: the next register access answers it),
// "event" (24 bytes queued), "fetchWaitMs" (u32), "updateStatus" (u32: UpdateFirmware answers it from now
// on); "eventsPending" answers the number of queued events.
// 0 on success, -1 for an unknown command or size.
FW_EXPORT int32_t FwDoubleScript(const char* command, const void* data, uint32_t size) {
    Instance& s = instance();
    std::lock_guard guard(s.lock);
    const std::string name = command != nullptr ? command : "";
    uint32_t value = 0;
    // Only a 4-byte argument is read as a number. The commands that use the value check the size
    // again, so they never act on the default 0.
    if (size == sizeof value && data != nullptr)
        std::memcpy(&value, data, sizeof value);
    // Takes exactly size bytes, so the data needs no terminator.
    const std::string text =
        data != nullptr ? std::string(static_cast<const char*>(data), size) : std::string();
    if (name == "cameraFirmware") {
        // Stored in the script for the next buildRecords, and also put in the current record and
        // register so that a copy already initialised shows it at once.
        s.script.cameraFirmware = text;
        copyText(s.camera.cameraFirmware, sizeof s.camera.cameraFirmware, text);
        setText(s, kFirmwareRegister, 32, text);
    } else if (name == "userName") {
        s.script.userName = text;
        copyText(s.camera.userName, sizeof s.camera.userName, text);
    } else if (name == "failInit" && size == 4) {
        // Sets the count rather than adding to it, so 0 cancels failures still pending.
        s.script.initFailures = static_cast<int>(value);
    } else if (name == "failCreate" && size == 4) {
        s.script.createFailures = static_cast<int>(value);
    } else if (name == "status" && size == 4) {
        s.script.statuses.push_back(value);
    } else if (name == "updateStatus" && size == 4) {
        s.script.updateStatus = static_cast<int32_t>(value);
    } else if (name == "fetchWaitMs" && size == 4) {
        s.script.fetchWaitMs = value;
    } else if (name == "eventsPending") {
        // The count is the return value itself; data and size are ignored here.
        return static_cast<int32_t>(s.events.size());
    } else if (name == "event" && size == 24) {
        s.events.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        // Wakes all waiters. The first to get the lock takes the event, and the others find the
        // queue empty and wait out their time.
        s.eventArrived.notify_all();
    } else {
        // A known command with the wrong size ends here too: "event" with 20 bytes answers -1 and
        // queues nothing.
        return kFailed;
    }
    return 0;
}
#endif
