// The GC port exports. Reads and writes leave the process lock while they hold the module's guard shared.
// A write's after-write work runs after the guard is left, under the process lock, and only while the
// registry still holds the module that the handle check saw: work that takes the process lock under the
// guard would wait for ever on a TLClose that holds the process lock and waits for the guard.
#include <cstring>
#include <string>

#include "foundation/StringHelpers.h"
#include "platform/gentl/GenTLApi.h"
#include "producer_pcie/CopyOut.h"
#include "producer_pcie/ExportFrame.h"
#include "producer_pcie/GenTLNames.h"
#include "producer_pcie/HandleChecks.h"
#include "producer_pcie/PortAccessHooks.h"
#include "producer_pcie/ProducerExceptions.h"
#include "producer_pcie/SystemModule.h"
#include "producer_pcie/TransportLayerPort.h"

using namespace kz;

namespace {

// Made once: a successful access allocates nothing.
const std::string portAccessName = "GenTL::portAccess";
// Shared by the stacked read and the stacked write, so the name in an error does not show which of
// the two failed.
const std::string stackedPortAccessName = "GenTL::stackedPortAccess";
const std::string portURLName = "GenTL::GCGetPortURL";

// Does not return. The message prints all the pointers so that the null one can be seen; the value
// after iSize is the address of the size, not the size.
void refuseNullPortArguments(const void* port, const void* pBuffer, const void* piSize) {
    throw ETLInvalidParameter(
        formatString("Invalid input parameter(s)(NULL) passed to port 0x%p(pBuffer: 0x%p, iSize: 0x%p)", port,
                     pBuffer, piSize));
}

// Under the process lock: the after-write work of one entry, when the module is still the one checked.
void runAfterWrite(const PortRecord& record, const AfterWrite& after) {
    // This must come before record.port is used, because the module may have been closed while the
    // process lock was free. The address alone proves nothing, since a new module can be given the
    // same one; the serial tells them apart. If serial 7 was checked and the registry now has 9
    // for that address, the work is refused.
    if (findPort(record.port).serial != record.serial) {
        refuseStalePort(record.port);
    }
    // Write decides through this flag whether any work follows; if it is not set, the entry ends
    // here.
    if (after.due) {
        record.port->OnRegisterWrite(after.address, after.length);
    }
}

// One entry's write under the guard (held by the caller); its failure is kept for after the work.
ExportOutcome writeEntry(TransportLayerBasePort& port, uint64_t address, const void* pBuffer, size_t* piSize,
                         AfterWrite& after) {
    // The failure is returned instead of thrown because the caller must still leave the guard and
    // run the after-write work before it acts on the error.
    ExportOutcome failure;
    try {
        // Tested inside the try block, so a null argument reaches the caller in the same form as a
        // failed write.
        if (pBuffer == nullptr || piSize == nullptr) {
            refuseNullPortArguments(&port, pBuffer, piSize);
        }
        // The after-write record is passed by reference, so what Write has put into it survives an
        // exception.
        port.Write(address, pBuffer, piSize, after);
    } catch (...) {
        outcomeOfCurrentException(failure);
    }
    return failure;
}

// A read-side access: the handle is checked under the process lock, the access runs under the module's
// guard alone, and the frame ends under the process lock again.
template <class Check, class Access>
GC_ERROR sharedAccess(const std::string& name, PORT_HANDLE hPort, Check&& check, Access&& access) {
    // Locked by hand because the lock is given up in the middle of the function. The rule to keep
    // is that every path reaches finishExport with the process lock held and the guard released.
    processLock().lock();
    ExportOutcome outcome;
    try {
        requireInitialised(name);
        // If the check throws, neither lock has changed hands yet, so the outer catch still runs
        // under the process lock.
        const PortRecord record = check(hPort);
        // Taken before the process lock is released. In the other order another thread could close
        // the module between the two steps.
        record.port->moduleLock().lockShared();
        processLock().unlock();
        try {
            // The inner try keeps an exception from skipping the two steps after it; the guard
            // would stay taken and finishExport would run without the process lock.
            access(*record.port);
        } catch (...) {
            outcomeOfCurrentException(outcome);
        }
        // The guard goes first and the process lock is taken afterwards; waiting for the process
        // lock with the guard still held could deadlock with a close.
        record.port->moduleLock().unlock();
        processLock().lock();
    } catch (...) {
        outcomeOfCurrentException(outcome);
    }
    const GC_ERROR code = finishExport(name, outcome);
    processLock().unlock();
    return code;
}

void refuseNullEntries(const void* port, const void* pEntries, const void* piNumEntries) {
    throw ETLInvalidParameter(formatString(
        "Invalid input parameter(s)(NULL) passed to port 0x%p(pEntries: 0x%p, piNumEntries: 0x%p)", port,
        pEntries, piNumEntries));
}

// One write in the form writeAccess needs, built from the arguments of a single write or from an
// element of a stack. The pointers are borrowed from the caller, and piSize refers to the caller's
// own size variable.
struct WriteEntry {
    uint64_t address;
    const void* pBuffer;
    size_t* piSize;
};

// The write side, entry by entry: each entry is written under the module's guard, which is then left;
// its after-write work runs under the process lock, also after a partial write, and only while the module
// is still the one checked. A failure stops the loop there. The guard for the next entry is taken under
// the process lock (the lock order), so each entry's work runs before the next entry is written.
template <class Check, class Count, class Entry>
GC_ERROR writeAccess(const std::string& name, PORT_HANDLE hPort, Check&& check, Count&& count,
                     Entry&& entryAt) {
    processLock().lock();
    ExportOutcome outcome;
    try {
        requireInitialised(name);
        const PortRecord record = check(hPort);
        // Asked only after the check has passed: the stacked write reads the caller's count here,
        // and its check has by then ruled out a null pointer. The number is fixed for the whole
        // loop, and 0 leads to success with nothing written.
        const size_t entries = count();
        for (size_t i = 0; i < entries; ++i) {
            // Fetched with the process lock held, at the start of the first round and again after
            // each relock.
            const WriteEntry entry = entryAt(i);
            record.port->moduleLock().lockShared();
            processLock().unlock();
            // Fresh for each entry, so work that was due for one entry cannot run again for the
            // next.
            AfterWrite after;
            const ExportOutcome failure =
                writeEntry(*record.port, entry.address, entry.pBuffer, entry.piSize, after);
            record.port->moduleLock().unlock();
            // Called with neither lock held, which is the gap in which another thread can close
            // the module.
            portAccessHooks().beforeAfterWriteLock();
            processLock().lock();
            // A stale module throws from here, and the lines below are then skipped, so the
            // stale-port error replaces a failure of the write itself.
            runAfterWrite(record, after);
            // If the second of three entries fails, the first is written with its work done, the
            // second has had its own due work run, and the third is not tried.
            if (failure.code != GC_ERR_SUCCESS) {
                outcome = failure;
                break;
            }
        }
    } catch (...) {
        outcomeOfCurrentException(outcome);
    }
    const GC_ERROR code = finishExport(name, outcome);
    processLock().unlock();
    return code;
}

}  // namespace

extern "C" {

GC_ERROR GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize) {
    return sharedAccess(portAccessName, hPort, checkPortHandle, [&](TransportLayerBasePort& port) {
        // Tested only after the handle check, so a bad handle is reported ahead of null arguments.
        if (pBuffer == nullptr || piSize == nullptr) {
            refuseNullPortArguments(&port, pBuffer, piSize);
        }
        port.Read(iAddress, pBuffer, piSize);
    });
}

GC_ERROR GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize) {
    // A single write is a stack of one entry, so it shares the locking and after-write rules; the
    // index is always 0 and is ignored.
    return writeAccess(
        portAccessName, hPort, checkPortHandle, [] { return size_t{1}; },
        [&](size_t) {
            return WriteEntry{iAddress, pBuffer, piSize};
        });
}

GC_ERROR GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) {
    // Adds the array test to the handle check, so null arrays are refused under the process lock,
    // before the guard is taken.
    auto check = [&](PORT_HANDLE handle) {
        const PortRecord record = checkPortHandle(handle);
        if (pEntries == nullptr || piNumEntries == nullptr) {
            refuseNullEntries(handle, pEntries, piNumEntries);
        }
        return record;
    };
    return sharedAccess(stackedPortAccessName, hPort, check, [&](TransportLayerBasePort& port) {
        // A failing entry throws and ends the loop; what earlier entries have read stays in the
        // caller's buffers.
        for (size_t i = 0; i < *piNumEntries; ++i) {
            PORT_REGISTER_STACK_ENTRY& entry = pEntries[i];
            // Only the buffer needs a test, because the size is a member of the entry and its
            // address cannot be null.
            if (entry.pBuffer == nullptr) {
                refuseNullPortArguments(&port, entry.pBuffer, &entry.Size);
            }
            port.Read(entry.Address, entry.pBuffer, &entry.Size);
        }
    });
}

GC_ERROR GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) {
    // The null test must stay in the check, since the count and entry lambdas below use both
    // pointers without testing them.
    auto check = [&](PORT_HANDLE handle) {
        const PortRecord record = checkPortHandle(handle);
        if (pEntries == nullptr || piNumEntries == nullptr) {
            refuseNullEntries(handle, pEntries, piNumEntries);
        }
        return record;
    };
    return writeAccess(
        stackedPortAccessName, hPort, check, [&] { return *piNumEntries; },
        [&](size_t i) {
            // Points at the size inside the caller's array, not at a copy, so Write works on the
            // caller's own element.
            return WriteEntry{pEntries[i].Address, pEntries[i].pBuffer, &pEntries[i].Size};
        });
}

GC_ERROR GCGetPortURL(PORT_HANDLE hPort, char* sURL, size_t* piSize) {
    auto check = [](PORT_HANDLE handle) {
        const PortRecord record = checkPortHandleChecked(handle);
        // The table is built under the process lock and only read afterwards.
        descriptionTable();
        return record;
    };
    // The output pointers are not tested here; GetURLs receives them as they came.
    return sharedAccess(portURLName, hPort, check,
                        [&](TransportLayerBasePort& port) { port.GetURLs(sURL, piSize); });
}

GC_ERROR GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                       size_t* piSize) {
    return runExport("GCGetPortInfo", false, [&](ExportOutcome&) {
        TransportLayerBasePort& port = *checkPortHandleChecked(hPort).port;
        CheckInfoPointers(piType, piSize);
        // Works in two sections: first the type, then the value. The ranges rely on the numeric
        // order of the PORT_INFO values, with version and port name tested apart from the first
        // range. A new command has to be added to both sections.
        if ((iInfoCmd >= PORT_INFO_ID && iInfoCmd <= PORT_INFO_MODULE) || iInfoCmd == PORT_INFO_VERSION ||
            iInfoCmd == PORT_INFO_PORTNAME) {
            *piType = INFO_DATATYPE_STRING;
        } else if (iInfoCmd >= PORT_INFO_LITTLE_ENDIAN && iInfoCmd <= PORT_INFO_ACCESS_NI) {
            *piType = INFO_DATATYPE_BOOL8;
        } else {
            // Thrown before anything is written, so an unknown command leaves the caller's type
            // untouched.
            throw ETLInvalidParameter(formatString("Unsupported value for iInfoCmd(%d(%s)) in type section",
                                                   iInfoCmd, portInfoCmdName(iInfoCmd)));
        }
        switch (iInfoCmd) {
            case PORT_INFO_ID:
                return CopyOutString(port.GetPortID(), pBuffer, piSize);
            case PORT_INFO_VENDOR:
                return CopyOutString(makerName, pBuffer, piSize);
            case PORT_INFO_MODEL:
                // Joins maker, transport layer type and module type: types T and M give the maker
                // name followed by _T_M_Port.
                return CopyOutString(formatString("%s_%s_%s_Port", makerName, port.GetTLType().c_str(),
                                                  port.GetModuleType().c_str()),
                                     pBuffer, piSize);
            case PORT_INFO_TLTYPE:
                return CopyOutString(port.GetTLType(), pBuffer, piSize);
            case PORT_INFO_MODULE:
                return CopyOutString(port.GetModuleType(), pBuffer, piSize);
            case PORT_INFO_LITTLE_ENDIAN:
                // Both endianness answers come from IsBigEndian, so they are always opposite.
                return CopyOutBool8(!port.IsBigEndian(), pBuffer, piSize);
            case PORT_INFO_BIG_ENDIAN:
                return CopyOutBool8(port.IsBigEndian(), pBuffer, piSize);
            case PORT_INFO_ACCESS_READ:
                return CopyOutBool8(port.IsReadable(), pBuffer, piSize);
            case PORT_INFO_ACCESS_WRITE:
                return CopyOutBool8(port.IsWritable(), pBuffer, piSize);
            case PORT_INFO_ACCESS_NA:
                // The NA and NI commands ask for the negative, hence the inverted result: true
                // means that the port is not available or not implemented.
                return CopyOutBool8(!port.IsAvailable(), pBuffer, piSize);
            case PORT_INFO_ACCESS_NI:
                return CopyOutBool8(!port.IsImplemented(), pBuffer, piSize);
            case PORT_INFO_VERSION: {
                // The version belongs to the system module, not to the port. Without an open
                // system a temporary one answers and is destroyed on return.
                SystemModule* system = currentSystemModule();
                if (system != nullptr) {
                    return system->GetInfo(TL_INFO_VERSION, piType, pBuffer, piSize);
                }
                SystemModule temporary(CreateInterfaceEnumerators());
                return temporary.GetInfo(TL_INFO_VERSION, piType, pBuffer, piSize);
            }
            case PORT_INFO_PORTNAME:
                return CopyOutString(port.GetPortName(), pBuffer, piSize);
            default:
                // Reached when the type section lets a value through that has no case here.
                throw ETLInvalidParameter(
                    formatString("Unsupported value for iInfoCmd(%d(%s)) in value section", iInfoCmd,
                                 portInfoCmdName(iInfoCmd)));
        }
    });
}

GC_ERROR GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t* piNumURLs) {
    return runExport("GCGetNumPortURLs", false, [&](ExportOutcome&) {
        // Tested before the handle, so a call with both a null pointer and a bad handle reports
        // the pointer.
        if (piNumURLs == nullptr) {
            throw ETLInvalidParameter("Invalid piNumURLs parameter(NULL)");
        }
        *piNumURLs = checkPortHandleChecked(hPort).port->GetNumURLs();
    });
}

GC_ERROR GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                          void* pBuffer, size_t* piSize) {
    return runExport("GCGetPortURLInfo", false, [&](ExportOutcome& outcome) {
        CheckInfoPointers(piType, piSize);
        const PortRecord record = checkPortHandle(hPort);
        TransportLayerBasePort& port = *record.port;
        const uint32_t count = port.GetNumURLs();
        // With a count of 2 the indices 0 and 1 pass; a count of 0 refuses any index. The message
        // names the count, not the highest valid index.
        if (iURLIndex >= count) {
            throw ETLInvalidIndex(formatString(
                "The max. URL index for this port is %u while the URL for index %d has been requested", count,
                static_cast<int>(iURLIndex)));
        }
        // The type is written before it is known whether the entry has the value, so a caller may
        // receive a type together with a no-data code.
        switch (iInfoCmd) {
            case URL_INFO_URL:
            case URL_INFO_FILENAME:
                *piType = INFO_DATATYPE_STRING;
                break;
            case URL_INFO_SCHEMA_VER_MAJOR:
            case URL_INFO_SCHEMA_VER_MINOR:
            case URL_INFO_FILE_VER_MAJOR:
            case URL_INFO_FILE_VER_MINOR:
            case URL_INFO_FILE_VER_SUBMINOR:
            case URL_INFO_SCHEME:
                *piType = INFO_DATATYPE_INT32;
                break;
            case URL_INFO_FILE_SHA1_HASH:
                *piType = INFO_DATATYPE_BUFFER;
                break;
            case URL_INFO_FILE_REGISTER_ADDRESS:
            case URL_INFO_FILE_SIZE:
                *piType = INFO_DATATYPE_UINT64;
                break;
            default:
                throw ETLInvalidParameter(formatString(
                    "Invalid or unsupported iInfoCmd parameter(%d) in data type section", iInfoCmd));
        }
        const DescriptionEntry entry = port.GetURLInfo(iURLIndex);
        // The code for a missing version or hash depends on the port: a remote device answers that
        // there is no data, other kinds that the item is not implemented.
        const GC_ERROR notAvailable =
            record.kind == PortKind::remoteDevice ? GC_ERR_NO_DATA : GC_ERR_NOT_IMPLEMENTED;
        // A SHA-1 digest is 20 bytes long.
        constexpr size_t sha1Size = 20;
        switch (iInfoCmd) {
            case URL_INFO_URL:
                return CopyOutString(entry.url, pBuffer, piSize);
            case URL_INFO_SCHEMA_VER_MAJOR:
            case URL_INFO_SCHEMA_VER_MINOR:
                // Absence is passed on as a bare code without a message, instead of an exception.
                if (!entry.schemaVersionPresent) {
                    outcome.code = notAvailable;
                    return;
                }
                // The command's distance from the major one is the array index, major 0 and minor
                // 1, so these enumerators must stay consecutive.
                return CopyOutInt32(
                    static_cast<int32_t>(entry.schemaVersion[iInfoCmd - URL_INFO_SCHEMA_VER_MAJOR]), pBuffer,
                    piSize);
            case URL_INFO_FILE_VER_MAJOR:
            case URL_INFO_FILE_VER_MINOR:
            case URL_INFO_FILE_VER_SUBMINOR:
                if (!entry.fileVersionPresent) {
                    outcome.code = notAvailable;
                    return;
                }
                // Same scheme with three parts: the subminor command gives index 2.
                return CopyOutInt32(
                    static_cast<int32_t>(entry.fileVersion[iInfoCmd - URL_INFO_FILE_VER_MAJOR]), pBuffer,
                    piSize);
            case URL_INFO_FILE_SHA1_HASH:
                // A stored hash of any other length, including an empty one, counts as missing.
                // This also guarantees the 20 bytes that the copy below reads.
                if (entry.sha1.size() != sha1Size) {
                    outcome.code = notAvailable;
                    return;
                }
                // A null buffer is a size query and just returns 20. A buffer of 16 bytes throws,
                // and *piSize then stays 16.
                if (pBuffer != nullptr) {
                    if (*piSize < sha1Size) {
                        throw ETLBufferTooSmall(formatString(
                            "Buffer too small. Got %zu bytes while %zu were needed", *piSize, sha1Size));
                    }
                    std::memcpy(pBuffer, entry.sha1.data(), sha1Size);
                }
                *piSize = sha1Size;
                return;
            case URL_INFO_FILE_REGISTER_ADDRESS:
            case URL_INFO_FILE_SIZE:
                // Address and size are given only for entries with the local scheme. Others get
                // GC_ERR_NOT_AVAILABLE on any kind of port, not the code chosen above.
                if (entry.scheme != URL_SCHEME_LOCAL) {
                    outcome.code = GC_ERR_NOT_AVAILABLE;
                    return;
                }
                return CopyOutSizeT(iInfoCmd == URL_INFO_FILE_SIZE ? entry.size : entry.address, pBuffer,
                                    piSize);
            case URL_INFO_SCHEME:
                return CopyOutInt32(static_cast<int32_t>(entry.scheme), pBuffer, piSize);
            case URL_INFO_FILENAME:
                return CopyOutString(entry.fileName, pBuffer, piSize);
            default:
                throw ETLInvalidParameter(
                    formatString("Invalid or unsupported iInfoCmd parameter(%d) in value section", iInfoCmd));
        }
    });
}

}  // extern "C"
