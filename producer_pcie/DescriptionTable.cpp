/*
 * Builds and keeps the one table of embedded description files. The constructor registers one file
 * for each port type, and add works out its address, size and URL. The table is created by the
 * first descriptionTable call; deleteDescriptionTable invalidates references handed out before,
 * and a later call builds a new table.
 */
#include "producer_pcie/DescriptionTable.h"

#include <cstring>
#include <memory>

#include "foundation/StringHelpers.h"

namespace kz {

namespace {

std::unique_ptr<DescriptionTable>& tableHolder() {
    static std::unique_ptr<DescriptionTable> table;
    return table;
}

// The table reports schema 1.0 although the texts are written for 1.1.
constexpr uint32_t reportedSchemaVersion[2] = {1, 0};

}  // namespace

DescriptionTable::DescriptionTable() {
    // Joined before the add calls, because an entry keeps only the character pointer:
    // interfaceText_ must stay unchanged as long as the table lives.
    interfaceText_ = std::string(interfaceDescriptionTextStart) + interfaceDescriptionTextEnd;
    add(0, "HOLVENT_GenTL_System_10_1_0.xml", {10, 1, 0}, systemDescriptionText);
    add(1, "HOLVENT_GenTL_Interface_15_0_0.xml", {15, 0, 0}, interfaceText_.c_str());
    add(2, "HOLVENT_GenTL_Device_8_0_0.xml", {8, 0, 0}, deviceDescriptionText);
    add(3, "HOLVENT_GenTL_DataStream_13_0_0.xml", {13, 0, 0}, dataStreamDescriptionText);
    add(4, "HOLVENT_GenTL_Buffer_3_0_0.xml", {3, 0, 0}, bufferDescriptionText);
}

void DescriptionTable::add(uint32_t portType, const char* fileName, const uint32_t (&fileVersion)[3],
                           const char* text) {
    std::vector<DescriptionEntry>& list = entries_[portType];
    DescriptionEntry entry;
    // Counted within this port type's own list: its first file gets 0x100000000, a second would
    // get 0x101000000. Port types therefore share addresses.
    entry.address = descriptionBaseAddress + list.size() * descriptionFileStride;
    entry.size = std::strlen(text);
    // Address and size are written in hexadecimal without a 0x prefix.
    entry.url = formatString("Local:%s;%llx;%x", fileName, static_cast<unsigned long long>(entry.address),
                             static_cast<unsigned>(entry.size));
    entry.fileVersionPresent = 1;
    std::memcpy(entry.fileVersion, fileVersion, sizeof entry.fileVersion);
    entry.schemaVersionPresent = 1;
    std::memcpy(entry.schemaVersion, reportedSchemaVersion, sizeof entry.schemaVersion);
    entry.text = text;
    list.push_back(entry);
}

const DescriptionTable& descriptionTable() {
    std::unique_ptr<DescriptionTable>& table = tableHolder();
    if (!table) {
        table = std::make_unique<DescriptionTable>();
    }
    return *table;
}

void deleteDescriptionTable() {
    tableHolder().reset();
}

}  // namespace kz
