#pragma once

// The two capture drivers as test types: what holds for both runs as a typed test on each rig.

#include <gtest/gtest.h>

#include <string>

#include "GigEVision/NDIS6FilterDriver/tests/NetgrabRig.h"
#include "GigEVision/ndisfilterdriver/tests/IntermediateRig.h"

namespace netgrabtest {

using CaptureDrivers = ::testing::Types<NetgrabRig, IntermediateRig>;

struct DriverName {
    template <class Rig>
    static std::string GetName(int) {
        return Rig::kService;
    }
};

}  // namespace netgrabtest
