// Any boot record (and any backup record after it) validates to a full-length record with a serial that
// passes the test, and a validated record needs no second write.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "firmware/core/NvRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    NonVolatileData record, backup;
    std::memset(&record, 0, sizeof record);
    std::memset(&backup, 0, sizeof backup);
    std::memcpy(&record, data, size < sizeof record ? size : sizeof record);
    const bool withBackup = size > sizeof record;
    if (withBackup) {
        const std::size_t rest = size - sizeof record;
        std::memcpy(&backup, data + sizeof record, rest < sizeof backup ? rest : sizeof backup);
    }
    const std::uint32_t lengthBefore = record.length;
    fw::nv::validate(record, withBackup ? &backup : nullptr);
    char serial[sizeof record.serialNumber + 1] = {};
    std::memcpy(serial, record.serialNumber, sizeof record.serialNumber);
    if (!IsSerNr(serial))
        std::abort();
    if (record.length < fw::nv::kRecordLength)
        std::abort();
    if (record.length > fw::nv::kRecordLength && record.length != lengthBefore)
        std::abort();
    if (fw::nv::validate(record, withBackup ? &backup : nullptr).writeBoot)
        std::abort();
    return 0;
}
