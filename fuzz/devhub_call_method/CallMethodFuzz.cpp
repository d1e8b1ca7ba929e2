// Method parameters arrive as text from clients: any text and any delimiters give a call with well-formed
// parameter records or an error, never a bad read.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>

#include "platform/devhub/devhub.h"
#include "platform/featstore/featstore.h"

namespace {

// Set once by LLVMFuzzerInitialize and then used for every input.
HOBJ gMethod = DEVHUB_INVALID_HANDLE;

// The method under call: it reads each text parameter to its terminating zero, so that a bad
// pointer or a missing terminator shows up as a bad read. Text arrives as an address held in the
// integer value.
int32_t probe(FeatHandle, int32_t, FeatInfoRecord*, FeatCallContext* context, FeatInfoRecord* params) {
    size_t total = 0;
    for (int32_t i = 0; context && i < context->paramCount; ++i) {
        if (params[i].kind == FEAT_TYPE_TEXT)
            total += std::strlen(reinterpret_cast<const char*>(static_cast<intptr_t>(params[i].value)));
    }
    // The mask keeps the result between 0 and 32767, so it is never negative.
    return static_cast<int32_t>(total & 0x7FFF);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    int32_t list = -1;
    FeatCreateList(&list, "CallMethodFuzz", 0, 1, FEAT_ACCESS_OWNER);
    int32_t slot = FEAT_POS_APPEND;
    FeatDeriveList(0, list, &slot, FEAT_ACCESS_OWNER);
    slot = FEAT_POS_APPEND;
    FeatRegisterMethod(list, "Probe@iiIfsp", probe, nullptr, 0, 1, &slot, FEAT_ACCESS_OWNER);
    // The registration has replaced FEAT_POS_APPEND in slot with the handle that the calls need.
    gMethod = slot;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
    FuzzedDataProvider input(bytes, length);
    const std::string delimiters = input.ConsumeRandomLengthString(4);
    const std::string parameters = input.ConsumeRemainingBytesAsString();
    int32_t result = 0;
    // No delimiters are passed as null, not as an empty string. Both texts end at their first zero
    // byte.
    devhubCallMethod(gMethod, parameters.c_str(), delimiters.empty() ? nullptr : delimiters.c_str(), &result);
    return 0;
}
