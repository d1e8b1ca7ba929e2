#pragma once
// What the stand-in keeps between calls: the initialised flag, the binding list, the injected faults and
// the calling thread's last error. Thread-safe: every export runs under one process-wide lock.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/devhub/ClientSeams.h"
#include "platform/gige_producer/NetworkConfiguration.h"

namespace gige {

struct LastError {
    int32_t code = 0;
    std::string text;
};
// The calling thread's.
LastError& lastError();

class ProducerState {
public:
    static ProducerState& instance();

    // Logs the call with its arguments and result, answers an injected fault instead of running body, and
    // turns a ProducerError (or any exception) into its code and the thread's last error. requireInit:
    // the call answers -1002 unless GCInitLib has run.
    int32_t call(const char* exportName, const std::string& arguments, bool requireInit,
                 const std::function<void()>& body);

    // Guarded by the lock that call() holds while body runs.
    bool initialised = false;
    std::vector<Binding> bindingList;
    std::vector<std::string> bindingNames;  // adapter names of bindingList, same order

    // The error of a malformed faults variable, if any.
    const std::optional<std::string>& faultsError() const { return faultsError_; }

private:
    ProducerState();
    void log(const std::string& line);

    std::mutex lock_;
    std::vector<kz::devhub::InjectedFault> faults_;
    std::optional<std::string> faultsError_;
};

// Argument texts of the call log.
std::string quoted(const char* text);
std::string pointer(const void* p);

}  // namespace gige
