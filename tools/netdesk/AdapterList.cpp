// The adapter list: the device scan that maps interfaces to serial numbers, the binding list of the
// installed driver, its rows, and the filter switch per binding.
#include <cstring>
#include <exception>

#include "tools/common/Component.h"
#include "tools/common/Exceptions.h"
#include "tools/netdesk/AdapterListCtrl.h"
#include "tools/netdesk/MainFrame.h"

namespace {
// Joins two sources into one list: the device scan fills adapterDevices with serial numbers keyed
// by interface, and the driver's binding list supplies the rows. A row's number is also its
// binding index, so rows and bindings must be rebuilt together. A change to a filter goes to the
// driver first, and the list is then read again. Driver calls go through the functions table, and
// the entry points make them only while resolved is set.
constexpr int kStatusColumn = 1;
constexpr int kDevicesColumn = 2;
constexpr int kDisabledImage = 0;
constexpr int kEnabledImage = 1;
const wxColour kWarningRowColour(255, 0, 0);
}  // namespace

// Adds to adapterDevices without clearing it, which updateDevices does first. The device vector is
// refreshed before it is counted and indexed. An exception may leave the map partly filled.
void MainFrame::scanDevices() {
    deviceManager.updateDeviceList();
    deviceManager.refreshDeviceVector();
    const unsigned count = deviceManager.deviceCount();
    for (unsigned index = 0; index < count; ++index) {
        kzKESTO::acquire::Device* device = deviceManager.getDevice(index);
        const kzKESTO::acquire::ComponentLocator locator(device->hDev());
        const kzKESTO::acquire::HOBJ handle = locator.findComponent("InterfaceGUID");
        // A device without this property names no interface, so it is left out of the map.
        if (!kzKESTO::acquire::isValidHandle(handle))
            continue;
        std::vector<std::pair<std::string, int>> dictionary;
        kzKESTO::acquire::EnumPropertyI<int>(handle).getTranslationDict(dictionary);
        // The entry's text, not its number, becomes the key, because refreshAdapterList looks it
        // up by adapter id. A device with two entries is listed under both.
        for (const auto& entry : dictionary)
            adapterDevices[entry.first].insert(device->serial.valueAsString());
    }
}

void MainFrame::updateDevices() {
    // Clearing first drops devices that have disappeared since the last scan.
    adapterDevices.clear();
    // A failing scan keeps what it mapped so far; the list shows the bindings all the same.
    try {
        scanDevices();
    } catch (const kzKESTO::acquire::KestoZeverivException& e) {
        appendLogError(wxString::FromUTF8(e.errorOrigin() + ": " + e.errorText()) + "\n");
    } catch (const std::exception& e) {
        appendLogError(wxString::FromUTF8(e.what()) + "\n");
    }
    rebuildBindingList();
}

// The old binding list is deleted before a new one is created. kComponentNdis6 takes precedence
// when both components are installed; with neither, count stays 0 and the list is emptied.
void MainFrame::rebuildBindingList() {
    if (resolved) {
        functions.TLIKZ_DeleteBindingList(nullptr, nullptr);
        size_t count = 0;
        GC_ERROR result = GC_ERR_SUCCESS;
        if (isDriverInstalled(kComponentNdis6))
            result = functions.TLIKZ_CreateBindingList(kComponentNdis6, &count, nullptr, nullptr);
        else if (isDriverInstalled(kComponentNdis5))
            result = functions.TLIKZ_CreateBindingList(kComponentNdis5, &count, nullptr, nullptr);
        if (result != GC_ERR_SUCCESS)
            appendLogError(wxString::Format("Error calling 'TLIKZ_CreateBindingList': %d.\n", result));
        refreshAdapterList(count);
    }
    // Determined anew on each rebuild, so the controls follow the current driver state. When
    // resolved is set, either the install pair or the remove pair is enabled; otherwise all four
    // are off.
    const bool installed = isDriverInstalled(kComponentNdis6) || isDriverInstalled(kComponentNdis5);
    installButton->Enable(resolved && !installed);
    installItem->Enable(resolved && !installed);
    removeButton->Enable(resolved && installed);
    removeItem->Enable(resolved && installed);
}

// Must run after the binding list has been created, and with resolved set, since it does not check
// either itself.
void MainFrame::refreshAdapterList(size_t count) {
    adapterList->DeleteAllItems();
    for (size_t i = 0; i < count; ++i) {
        const long row = static_cast<long>(i);
        const wxString name = queryBindingInfo(i, GIGE_BINDING_INFO_ADAPTER_NAME);
        const wxString id = queryBindingInfo(i, GIGE_BINDING_INFO_ADAPTER_ID);
        bool8_t enabled = 0;
        size_t size = sizeof enabled;
        const GC_ERROR result =
            functions.TLIKZ_QueryBindingInfo(i, GIGE_BINDING_INFO_ENABLED, nullptr, &enabled, &size);
        if (result != GC_ERR_SUCCESS) {
            appendLogError(wxString::Format("Error calling 'TLIKZ_QueryBindingInfo': %d(%s).\n", result,
                                            producerErrorText()));
            // A binding whose state cannot be read is shown as disabled.
            enabled = 0;
        }
        adapterList->InsertItem(row, name, enabled ? kEnabledImage : kDisabledImage);
        adapterList->SetItem(row, kStatusColumn, enabled ? "Enabled" : "Disabled");
        adapterList->SetItemData(row, row);
        // The id is compared as UTF-8 bytes and must match the scanned interface text exactly.
        // Without a match the devices column stays empty, which enableAllWithDevices relies on.
        const auto devices = adapterDevices.find(std::string(id.utf8_str()));
        if (devices == adapterDevices.end())
            continue;
        wxString serials;
        // The separator goes before every serial but the first, so "A" and "B" become "A, B".
        for (const std::string& serial : devices->second)
            serials += (serials.empty() ? "" : ", ") + wxString::FromUTF8(serial);
        adapterList->SetItem(row, kDevicesColumn, serials);
        // The warning is limited to disabled adapters that have devices, because the loop has
        // already moved on for the others.
        if (!enabled) {
            appendLogError(
                wxString::Format("Warning: The filter driver for adapter %s is disabled. The following "
                                 "devices won't run with optimal performance: %s.\n",
                                 name, serials));
            appendLogError(
                wxString::Format("It's recommended to enable the filter driver on adapter %s by "
                                 "right-clicking on the corresponding list entry.\n",
                                 name));
            adapterList->SetItemTextColour(row, kWarningRowColour);
        }
    }
}

// Asks for the size first, then fetches into a buffer of that size. A reported size of 0 skips the
// second call and gives an empty string.
wxString MainFrame::queryBindingInfo(size_t index, int32_t infoId) {
    size_t size = 0;
    const GC_ERROR sizeResult = functions.TLIKZ_QueryBindingInfo(index, infoId, nullptr, nullptr, &size);
    // The producer's sizes are outside input: nothing past the bytes allocated is read.
    std::vector<char> buffer(size);
    size_t fetched = size;
    GC_ERROR fetchResult = GC_ERR_SUCCESS;
    if (size > 0)
        fetchResult = functions.TLIKZ_QueryBindingInfo(index, infoId, nullptr, buffer.data(), &fetched);
    // When just one of the calls failed, the combined value is that call's code, as success is 0.
    if (sizeResult != GC_ERR_SUCCESS || fetchResult != GC_ERR_SUCCESS)
        appendLogError(wxString::Format("Failed to query binding info %d on binding %d(result: %d).\n",
                                        infoId, static_cast<int>(index), sizeResult | fetchResult));
    // If 16 bytes were allocated but the second call reports 40, at most 16 are examined. The text
    // also ends at the first null byte, and none is required.
    const size_t length = size > 0 ? strnlen(buffer.data(), std::min(fetched, size)) : 0;
    return wxString::FromUTF8(buffer.data(), length);
}

// False can also mean that the state is unknown: the functions are not resolved or the query
// failed, which is logged.
bool MainFrame::isBindingEnabled(long index) {
    if (!resolved)
        return false;
    bool8_t enabled = 0;
    size_t size = sizeof enabled;
    const GC_ERROR result = functions.TLIKZ_QueryBindingInfo(
        static_cast<size_t>(index), GIGE_BINDING_INFO_ENABLED, nullptr, &enabled, &size);
    if (result != GC_ERR_SUCCESS) {
        appendLogError(wxString::Format("Error calling 'TLIKZ_QueryBindingInfo': %d(%s).\n", result,
                                        producerErrorText()));
        return false;
    }
    return enabled != 0;
}

// Leaves the displayed list untouched, so callers must rebuild it afterwards.
void MainFrame::configureBinding(long index, bool enable) {
    if (!resolved)
        return;
    const uint8_t value = enable ? 1 : 0;
    const GC_ERROR result = functions.TLIKZ_ConfigureBindingPath(
        static_cast<size_t>(index), GIGE_BINDING_COMMAND_ENABLE, &value, sizeof value);
    if (result != GC_ERR_SUCCESS)
        appendLogError(wxString::Format("Error calling 'TLIKZ_ConfigureBindingPath': %d(%s).\n", result,
                                        producerErrorText()));
}

void MainFrame::setBindingEnabled(long index, bool enable) {
    configureBinding(index, enable);
    // Runs even if the switch failed, so the row shows the state the driver reports rather than
    // the one requested.
    rebuildBindingList();
}

// Switches all bindings before a single rebuild. Rebuilding inside the loop would replace the rows
// and the binding list while their indexes are still in use.
void MainFrame::enableAllWithDevices() {
    const int rows = adapterList->GetItemCount();
    for (int i = 0; i < rows; ++i) {
        if (!adapterList->GetItemText(i, kDevicesColumn).empty())
            configureBinding(i, true);
    }
    rebuildBindingList();
}
