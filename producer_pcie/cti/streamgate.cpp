// The producer library. The GenTL exports are defined in files beside this one; each includes both
// interface headers, so that the compiler holds every definition to its declared signature.
#include "platform/gentl/GenTLApi.h"
#include "producer_pcie/GenTLExtensions.h"
