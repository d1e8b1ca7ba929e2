#pragma once

// The exports compiled into a test, as a consumer's table.

#include "platform/gentl/GenTLProducer.h"
#include "producer_pcie/GenTLExtensions.h"

inline gentl::GenTLFunctions linkedExports() {
    gentl::GenTLFunctions api;
#define KZ_LINKED_EXPORT(name) api.name = &::name;
    KZ_GENTL_EXPORT_NAMES(KZ_LINKED_EXPORT)
#undef KZ_LINKED_EXPORT
    return api;
}
