// The producer's exports. Built three times: the whole set, one without TLIKZ_ConfigureBindingPath
// (KZ_GIGE_WITHOUT_CONFIGURE) and one without GCInitLib (KZ_GIGE_WITHOUT_INIT), for the consumers' roads
// of a producer that lacks a function.
#include <cstring>
#include <string>

#include "platform/gige_producer/GigEProducer.h"
#include "platform/gige_producer/ProducerState.h"

namespace {

using gige::NetworkConfiguration;
using gige::ProducerError;
using gige::ProducerState;

// The checks of the exports throw, and they run inside the callable given to ProducerState::call,
// whose GC_ERROR the export returns.
void require(bool condition, const char* what) {
    if (!condition)
        throw ProducerError(GC_ERR_INVALID_PARAMETER, what);
}

// Null is tested first, because isKnownComponent takes a std::string and building one from a null
// pointer is undefined.
std::string requireComponent(const char* componentId) {
    require(componentId != nullptr, "The component id is null");
    if (!gige::isKnownComponent(componentId))
        throw ProducerError(GC_ERR_INVALID_PARAMETER,
                            "Unknown component id '" + std::string(componentId) + "'");
    return componentId;
}

// Short form for the argument texts. TLIKZ_ConfigureBindingPath has a parameter of the same name
// that hides it, so that function calls std::to_string itself.
std::string size(size_t value) {
    return std::to_string(value);
}

// Shows the value that the caller passed in, such as "&64". It is evaluated before the export
// runs, so the text holds the size from before answer changes it.
std::string sizePointer(const size_t* p) {
    return p ? "&" + std::to_string(*p) : std::string("null");
}

// Copies an answer of `bytes` bytes, or tells its size.
void answer(const void* bytes, size_t count, void* buffer, size_t* size) {
    // The size pointer is needed in both uses: it receives the length, and with a buffer it also
    // tells the capacity.
    require(size != nullptr, "The size pointer is null");
    if (buffer == nullptr) {
        *size = count;
        return;
    }
    // The needed size is stored before the throw, so the caller can allocate and retry. For a text
    // "eth0" count is 5 with its zero: a capacity of 4 becomes 5, the call fails and the buffer is
    // untouched.
    if (*size < count) {
        *size = count;
        throw ProducerError(GC_ERR_BUFFER_TOO_SMALL,
                            "The buffer is too small: " + std::to_string(count) + " bytes are needed");
    }
    std::memcpy(buffer, bytes, count);
    *size = count;
}

}  // namespace

extern "C" {

#ifndef KZ_GIGE_WITHOUT_INIT
GC_ERROR GCInitLib(void) {
    ProducerState& state = ProducerState::instance();
    return state.call("GCInitLib", "", false, [&] {
        // A fault list that could not be taken in is reported here, before initialised is set, so
        // the producer stays closed.
        if (state.faultsError())
            throw ProducerError(GC_ERR_INVALID_PARAMETER, *state.faultsError());
        // Initialising is not counted: a second call without a close in between fails, and a
        // single GCCloseLib undoes the first.
        if (state.initialised)
            throw ProducerError(GC_ERR_RESOURCE_IN_USE, "The producer is initialised already");
        state.initialised = true;
    });
}
#endif

// Drops the binding snapshot together with the flag, so a later GCInitLib does not start with an
// old list. The configuration file is not touched: installed drivers and bindings outlast the
// close.
GC_ERROR GCCloseLib(void) {
    ProducerState& state = ProducerState::instance();
    return state.call("GCCloseLib", "", true, [&] {
        state.initialised = false;
        state.bindingList.clear();
        state.bindingNames.clear();
    });
}

// The last error is copied first and put back after the call, whether that succeeded or failed.
// Reading it twice therefore gives the same answer.
GC_ERROR GCGetLastError(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize) {
    // Its own failures leave the error it reports alone.
    const gige::LastError kept = gige::lastError();
    const GC_ERROR result = ProducerState::instance().call(
        "GCGetLastError",
        gige::pointer(piErrorCode) + ", " + gige::pointer(sErrText) + ", " + sizePointer(piSize), false, [&] {
            // A null code pointer is allowed only while the text buffer is null too, that is, for
            // a pure size query.
            require(piErrorCode != nullptr || sErrText == nullptr, "The code pointer is null");
            // Comes before the code is stored: when the text buffer is too small, answer throws
            // and *piErrorCode keeps its old value.
            answer(kept.text.c_str(), kept.text.size() + 1, sErrText, piSize);
            if (piErrorCode)
                *piErrorCode = kept.code;
        });
    gige::lastError() = kept;
    return result;
}

// Checks the component id before the answer pointer, so a call with both wrong reports the id. The
// configuration is loaded on each call, so a change made by another process is seen.
GC_ERROR TLIKZ_IsDriverInstalled(const char* componentId, bool8_t* pInstalled, void* reserved1,
                                 void* reserved2) {
    return ProducerState::instance().call(
        "TLIKZ_IsDriverInstalled",
        gige::quoted(componentId) + ", " + gige::pointer(pInstalled) + ", " + gige::pointer(reserved1) +
            ", " + gige::pointer(reserved2),
        true, [&] {
            const std::string component = requireComponent(componentId);
            require(pInstalled != nullptr, "The answer pointer is null");
            *pInstalled = gige::loadNetworkConfiguration().isInstalled(component) ? 1 : 0;
        });
}

GC_ERROR TLIKZ_InstallDriver(const char* mainInfPath, const char* const* additionalInfPaths,
                             size_t additionalInfCount, void* reserved1, void* reserved2) {
    // The argument text is built before the arguments are checked, hence the test for a null array
    // in the loop condition.
    std::string additional;
    for (size_t i = 0; additionalInfPaths && i < additionalInfCount; ++i)
        additional += (i ? ", " : "") + gige::quoted(additionalInfPaths[i]);
    return ProducerState::instance().call(
        "TLIKZ_InstallDriver",
        gige::quoted(mainInfPath) + ", " + (additionalInfPaths ? "{" + additional + "}" : "null") + ", " +
            size(additionalInfCount) + ", " + gige::pointer(reserved1) + ", " + gige::pointer(reserved2),
        true, [&] {
            require(mainInfPath != nullptr, "The main INF path is null");
            // A null array is accepted when the count is 0, so a driver with a single INF needs no
            // dummy array.
            require(additionalInfPaths != nullptr || additionalInfCount == 0, "The INF path array is null");
            for (size_t i = 0; i < additionalInfCount; ++i)
                require(additionalInfPaths[i] != nullptr, "An additional INF path is null");
            // Every INF is read before the configuration is loaded, so an unreadable file or an
            // unknown component leaves the machine as it was.
            const std::string component = gige::readInfComponent(mainInfPath);
            for (size_t i = 0; i < additionalInfCount; ++i)
                gige::checkInfReadable(additionalInfPaths[i]);
            NetworkConfiguration configuration = gige::loadNetworkConfiguration();
            // Installing an installed driver is no error: the component is not added again, since
            // the parser refuses one that is listed twice.
            if (!configuration.isInstalled(component))
                configuration.components.push_back(component);
            for (const gige::Adapter& adapter : configuration.adapters) {
                // A binding that exists is switched on, even if it had been disabled, and a
                // missing one is added enabled. With two adapters and one disabled binding, both
                // end up enabled. The pointer is used before push_back, which may move the
                // bindings.
                if (gige::Binding* binding = configuration.findBinding(component, adapter.id))
                    binding->enabled = true;
                else
                    configuration.bindings.push_back({component, adapter.id, true});
            }
            gige::saveNetworkConfiguration(configuration);
        });
}

GC_ERROR TLIKZ_RemoveDriver(const char* componentId, void* reserved1, void* reserved2) {
    return ProducerState::instance().call(
        "TLIKZ_RemoveDriver",
        gige::quoted(componentId) + ", " + gige::pointer(reserved1) + ", " + gige::pointer(reserved2), true,
        [&] {
            const std::string component = requireComponent(componentId);
            NetworkConfiguration configuration = gige::loadNetworkConfiguration();
            if (!configuration.isInstalled(component))
                throw ProducerError(GC_ERR_NOT_AVAILABLE, "The driver '" + component + "' is not installed");
            // The component and its bindings go together, because a binding of a component that is
            // not installed breaks the rule that the parser enforces. A binding list created
            // earlier stays in memory; configuring through it then ends in GC_ERR_NOT_AVAILABLE.
            std::erase(configuration.components, component);
            std::erase_if(configuration.bindings,
                          [&](const gige::Binding& binding) { return binding.component == component; });
            gige::saveNetworkConfiguration(configuration);
        });
}

// There is one list for the whole producer, so creating one for another component replaces the
// first. The list is a copy: later changes to the file do not show in it.
GC_ERROR TLIKZ_CreateBindingList(const char* componentId, size_t* pCount, void* reserved1, void* reserved2) {
    ProducerState& state = ProducerState::instance();
    return state.call(
        "TLIKZ_CreateBindingList",
        gige::quoted(componentId) + ", " + gige::pointer(pCount) + ", " + gige::pointer(reserved1) + ", " +
            gige::pointer(reserved2),
        true, [&] {
            const std::string component = requireComponent(componentId);
            require(pCount != nullptr, "The count pointer is null");
            const NetworkConfiguration configuration = gige::loadNetworkConfiguration();
            if (!configuration.isInstalled(component))
                throw ProducerError(GC_ERR_NOT_AVAILABLE, "The driver '" + component + "' is not installed");
            // Replaced only after the arguments, the file and the driver have passed, so a call
            // that fails on those leaves the previous list in place.
            state.bindingList = configuration.bindingsOf(component);
            state.bindingNames.clear();
            // Names are kept beside the list under the same index, since a Binding holds only the
            // adapter id. findAdapter cannot give null here, as bindingsOf returns only bindings
            // whose adapter is listed.
            for (const gige::Binding& binding : state.bindingList)
                state.bindingNames.push_back(configuration.findAdapter(binding.adapterId)->name);
            *pCount = state.bindingList.size();
        });
}

GC_ERROR TLIKZ_DeleteBindingList(void* reserved1, void* reserved2) {
    ProducerState& state = ProducerState::instance();
    return state.call("TLIKZ_DeleteBindingList", gige::pointer(reserved1) + ", " + gige::pointer(reserved2),
                      true, [&] {
                          // Without a list this changes nothing and still succeeds. Afterwards
                          // every index is out of range until a new list is created.
                          state.bindingList.clear();
                          state.bindingNames.clear();
                      });
}

// Answers from the snapshot, not from the file, so TLIKZ_CreateBindingList must come first; with
// an empty list even index 0 is refused.
GC_ERROR TLIKZ_QueryBindingInfo(size_t index, int32_t infoId, void* reserved, void* pBuffer, size_t* piSize) {
    ProducerState& state = ProducerState::instance();
    return state.call(
        "TLIKZ_QueryBindingInfo",
        size(index) + ", " + std::to_string(infoId) + ", " + gige::pointer(reserved) + ", " +
            gige::pointer(pBuffer) + ", " + sizePointer(piSize),
        true, [&] {
            if (index >= state.bindingList.size())
                throw ProducerError(GC_ERR_INVALID_INDEX, "Binding " + size(index) + " is past the list of " +
                                                              size(state.bindingList.size()));
            const gige::Binding& binding = state.bindingList[index];
            switch (infoId) {
                case GIGE_BINDING_INFO_ADAPTER_NAME: {
                    const std::string& name = state.bindingNames[index];
                    // The length includes the terminating zero, here and for the adapter id.
                    answer(name.c_str(), name.size() + 1, pBuffer, piSize);
                    break;
                }
                case GIGE_BINDING_INFO_ENABLED: {
                    // Reduced to exactly 0 or 1 and answered as a single byte, so a caller needs a
                    // capacity of at least 1.
                    const bool8_t enabled = binding.enabled ? 1 : 0;
                    answer(&enabled, 1, pBuffer, piSize);
                    break;
                }
                case GIGE_BINDING_INFO_ADAPTER_ID:
                    answer(binding.adapterId.c_str(), binding.adapterId.size() + 1, pBuffer, piSize);
                    break;
                default:
                    throw ProducerError(GC_ERR_INVALID_PARAMETER,
                                        "Unknown binding info " + std::to_string(infoId));
            }
        });
}

#ifndef KZ_GIGE_WITHOUT_CONFIGURE
GC_ERROR TLIKZ_ConfigureBindingPath(size_t index, int32_t command, const void* pBuffer, size_t size) {
    ProducerState& state = ProducerState::instance();
    // Puts the byte itself in the argument text instead of its address. This happens before the
    // checks below, so it reads only when there is a pointer and at least one byte.
    const std::string value =
        pBuffer && size >= 1 ? std::to_string(*static_cast<const uint8_t*>(pBuffer)) : gige::pointer(pBuffer);
    return state.call(
        "TLIKZ_ConfigureBindingPath",
        std::to_string(index) + ", " + std::to_string(command) + ", " + value + ", " + std::to_string(size),
        true, [&] {
            require(command == GIGE_BINDING_COMMAND_ENABLE, "Unknown binding command");
            // The size must be exactly 1: a caller that passes a four-byte integer is refused.
            require(pBuffer != nullptr && size == 1, "The command takes one byte");
            if (index >= state.bindingList.size())
                throw ProducerError(GC_ERR_INVALID_INDEX, "Binding " + std::to_string(index) +
                                                              " is past the list of " +
                                                              std::to_string(state.bindingList.size()));
            gige::Binding& listed = state.bindingList[index];
            NetworkConfiguration configuration = gige::loadNetworkConfiguration();
            // Looked up by component and adapter in the freshly loaded file, not by index, because
            // the file may have changed since the snapshot. A binding that has gone in the
            // meantime is reported, not created again.
            gige::Binding* binding = configuration.findBinding(listed.component, listed.adapterId);
            if (!binding)
                throw ProducerError(GC_ERR_NOT_AVAILABLE,
                                    "The binding on '" + listed.adapterId + "' no longer exists");
            binding->enabled = *static_cast<const uint8_t*>(pBuffer) != 0;
            gige::saveNetworkConfiguration(configuration);
            // The snapshot follows only after the save, so a failed write leaves it as it was.
            // Without this line a query on the same list would still answer the old state.
            listed.enabled = binding->enabled;
        });
}
#endif

}  // extern "C"
