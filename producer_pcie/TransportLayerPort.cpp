/*
 * Maps port addresses to bytes for modules that hold their registers in memory, and serves their
 * XML description text through the same Read call. A port registers itself when it is built and
 * leaves the registry when it is destroyed. Read sends addresses from descriptionBaseAddress up to
 * ReadDescription and asks the virtual GetRegisterWindow about the rest. Write goes through that
 * window too, but leaves its follow-up in an AfterWrite for the caller. Register access copies
 * what fits before it throws, while a description read copies all or nothing.
 */
#include "producer_pcie/TransportLayerPort.h"

#include <algorithm>
#include <cstring>

#include "foundation/StringHelpers.h"
#include "producer_pcie/CopyOut.h"
#include "producer_pcie/ProducerExceptions.h"

namespace kz {

// Members initialise in declaration order, so type and parent are stored before registerPort sees
// the object. The derived class is not built yet at that point, so the pure virtuals must not be
// called through the registered pointer until construction ends.
TransportLayerBasePort::TransportLayerBasePort(uint32_t portType, TransportLayerBasePort* parent,
                                               PortKind kind)
    : portType_(portType), parent_(parent), serial_(registerPort(this, kind)) {}

TransportLayerBasePort::~TransportLayerBasePort() {
    unregisterPort(this);
}

void TransportLayerBasePort::OnRegisterWrite(uint64_t, uint64_t) {}

void TransportLayerBasePort::OnParentSet(TransportLayerBasePort*) {}

void TransportLayerBasePort::setParent(TransportLayerBasePort* parent) {
    // Stored before the hook runs, so an OnParentSet override already sees the new parent through
    // parent().
    parent_ = parent;
    OnParentSet(parent);
}

RegisterImage::RegisterImage(size_t readWrite, size_t readOnly, size_t implemented)
    : readWrite_(readWrite),
      readOnly_(readOnly),
      implemented_(implemented),
      bytes_(readWrite + readOnly + implemented, 0) {}

// Returns the first byte of the window that holds address, not the addressed byte: the caller adds
// offset itself. size is the length of the whole window, so size - offset bytes are left. With
// areas of 68, 1332 and 20 bytes, address 0x02000004 gives start 68 and offset 4, which is image
// byte 72. Each out pointer may be null.
uint8_t* RegisterImage::window(uint64_t address, uint32_t* writable, uint64_t* size, uint64_t* offset) {
    struct Window {
        uint64_t base;
        size_t length;
        size_t start;
        uint32_t writable;
    };
    const Window windows[] = {{readWriteWindowBase, readWrite_, 0, 1},
                              {readOnlyWindowBase, readOnly_, readWrite_, 0},
                              {implementedWindowBase, implemented_, readWrite_ + readOnly_, 0}};
    for (const Window& w : windows) {
        // The lower bound is tested first, so the unsigned subtraction cannot wrap. A window of
        // length 0 never matches.
        if (address >= w.base && address - w.base < w.length) {
            if (writable != nullptr)
                *writable = w.writable;
            if (size != nullptr)
                *size = w.length;
            if (offset != nullptr)
                *offset = address - w.base;
            return bytes_.data() + w.start;
        }
    }
    if (writable != nullptr)
        *writable = 0;
    // Size 0 is the sign of an unknown address that Read and Write test for; they do not look at
    // the returned pointer.
    if (size != nullptr)
        *size = 0;
    if (offset != nullptr)
        *offset = 0;
    return nullptr;
}

// Registers are little endian, as this host is.
uint32_t RegisterImage::u32(size_t imageOffset) const {
    uint32_t value;
    // memcpy lets the value lie at any alignment. Nothing checks the range: imageOffset + 4 must
    // stay within size(). The offset counts from the start of the image, not of a window.
    std::memcpy(&value, bytes_.data() + imageOffset, sizeof value);
    return value;
}

void RegisterImage::setU32(size_t imageOffset, uint32_t value) {
    std::memcpy(bytes_.data() + imageOffset, &value, sizeof value);
}

std::string RegisterImage::text(size_t imageOffset, size_t size) const {
    return TextOfField(bytes_.data() + imageOffset, size);
}

// size is the width of the fixed field, such as the 32 bytes of tlVersion at offset 456, not the
// length of text.
void RegisterImage::setText(size_t imageOffset, size_t size, const std::string& text) {
    CopyToField(bytes_.data() + imageOffset, size, text);
}

const std::vector<DescriptionEntry>& descriptionEntriesOf(uint32_t portType) {
    if (portType >= portTypeCount) {
        throw ETLInvalidParameter(
            formatString("No URLs available for this port type(%d)", static_cast<int>(portType)));
    }
    return descriptionTable().entries(portType);
}

void TransportLayerLibInternalPort::GetURLs(void* pBuffer, size_t* piSize) {
    std::vector<std::string> urls;
    for (const DescriptionEntry& entry : descriptionEntriesOf(portType())) {
        // The third version number is fixed at 0: a schemaVersion of {1, 1} gives the suffix
        // ?SchemaVersion=1.1.0.
        urls.push_back(formatString("%s?SchemaVersion=%d.%d.0", entry.url.c_str(),
                                    static_cast<int>(entry.schemaVersion[0]),
                                    static_cast<int>(entry.schemaVersion[1])));
    }
    CopyOutStringList(urls, pBuffer, piSize);
}

uint32_t TransportLayerLibInternalPort::GetNumURLs() {
    return static_cast<uint32_t>(descriptionEntriesOf(portType()).size());
}

DescriptionEntry TransportLayerLibInternalPort::GetURLInfo(uint32_t index) {
    // For an index past the last entry at() throws std::out_of_range, which is not one of the ETL
    // exceptions.
    return descriptionEntriesOf(portType()).at(index);
}

void TransportLayerLibInternalPort::Read(uint64_t address, void* pBuffer, size_t* piSize) {
    if (address >= descriptionBaseAddress) {
        ReadDescription(address, pBuffer, piSize);
        return;
    }
    uint64_t size = 0;
    uint64_t offset = 0;
    const uint8_t* base = GetRegisterWindow(address, nullptr, &size, &offset);
    if (size == 0 || offset > size) {
        throw ETLInvalidAddress(formatString("Invalid address(0x%x) or size(%d) for this port",
                                             static_cast<unsigned>(address), static_cast<int>(*piSize)));
    }
    const size_t requested = *piSize;
    // Clips the request to the rest of the window: 8 bytes at offset 64 of a 68-byte window give n
    // = 4. Those 4 bytes are copied, *piSize becomes 4 and the call still throws, so the caller
    // gets both data and error. A request that fits leaves *piSize as it was.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(requested, size - offset));
    std::memcpy(pBuffer, base + offset, n);
    if (n < requested) {
        *piSize = n;
        throw ETLInvalidAddress(formatString(
            "Too much data requested (wanted: %d, possible at address 0x%llx: %d)",
            static_cast<int>(requested), static_cast<unsigned long long>(address), static_cast<int>(n)));
    }
}

void TransportLayerLibInternalPort::Write(uint64_t address, const void* pBuffer, size_t* piSize,
                                          AfterWrite& after) {
    uint32_t writable = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
    uint8_t* base = GetRegisterWindow(address, &writable, &size, &offset);
    if (size == 0 || offset >= size) {
        throw ETLInvalidAddress(formatString("Invalid address(0x%x) or size(%d) for this port",
                                             static_cast<unsigned>(address), static_cast<int>(*piSize)));
    }
    // Tested after the address, because window() also reports writable 0 for an unknown address,
    // which has to fail as invalid and not as read-only.
    if (writable == 0) {
        throw ETLAccessDenied(formatString("Attempt to write to a read-only location (address: 0x%x) ",
                                           static_cast<unsigned>(address)));
    }
    const size_t requested = *piSize;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(requested, size - offset));
    std::memcpy(base + offset, pBuffer, n);
    // Recorded before the length check, so a clipped write still gets its after-write work, for
    // the n bytes really stored. The refusals above leave after untouched.
    after = AfterWrite{true, address, n};
    if (n < requested) {
        *piSize = n;
        throw ETLInvalidAddress(formatString(
            "attempt to write too much data (attempted: %d, possible at address 0x%llx: %d",
            static_cast<int>(requested), static_cast<unsigned long long>(address), static_cast<int>(n)));
    }
}

void TransportLayerLibInternalPort::ReadDescription(uint64_t address, void* pBuffer, size_t* piSize) {
    const uint32_t type = portType();
    if (type >= portTypeCount) {
        throw ETLInvalidParameter(
            formatString("No URLs available for this port type(%d)", static_cast<int>(type)));
    }
    const std::vector<DescriptionEntry>& entries = descriptionTable().entries(type);
    if (entries.empty()) {
        throw ETLNotImplemented(formatString("This module type(%d) does not define an XML description file",
                                             static_cast<int>(type)));
    }
    const uint64_t relative = address - descriptionBaseAddress;
    // Each description file owns a slot of 2^24 addresses above the base, so relative 0x02000010
    // picks entry 2. The order of the table's entries therefore has to match their slots.
    const uint64_t file = relative >> 24;
    const uint64_t offset = relative & descriptionOffsetMask;
    if (file >= entries.size()) {
        const DescriptionEntry& last = entries.back();
        throw ETLInvalidAddress(formatString("Invalid address(got: 0x%x, last valid address: 0x%x)",
                                             static_cast<unsigned>(address),
                                             static_cast<unsigned>(last.address + last.size)));
    }
    const DescriptionEntry& entry = entries[file];
    // An offset equal to the size passes here: a request for 0 bytes then succeeds, and a longer
    // one fails at the next check with max 0.
    if (offset > entry.size) {
        throw ETLInvalidAddress(formatString("Invalid address(got: 0x%x, max in this section: 0x%x)",
                                             static_cast<unsigned>(address),
                                             static_cast<unsigned>(entry.address + entry.size)));
    }
    // For 8 bytes at offset 96 of a 100-byte file, 104 exceeds 100: the call throws with max 4,
    // copies nothing and leaves *piSize at 8.
    if (offset + *piSize > entry.size) {
        throw ETLInvalidParameter(formatString("Too much data requested(asked for: %d, max: %d)",
                                               static_cast<int>(*piSize),
                                               static_cast<int>(entry.size - offset)));
    }
    // One copy, which fills every byte of the request: nothing is left to zero first.
    std::memcpy(pBuffer, entry.text + offset, *piSize);
}

}  // namespace kz
