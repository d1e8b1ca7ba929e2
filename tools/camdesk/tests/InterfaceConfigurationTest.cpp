/*
 * Checks two rules of the interface configuration by tables: whether an interface counts as
 * ignored, and whether a device's network fits a given subnet. Each row goes through the function
 * under test and prints its inputs on a mismatch, so a failing row can be told from the others.
 */
#include "tools/camdesk/InterfaceConfiguration.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace camdesk {
namespace {

TEST(InterfaceConfiguration, IgnoreRule) {
    struct Row {
        bool gevIgnored;
        bool u3vIgnored;
        const char* type;
        const char* setting;
        bool ignored;
    };
    // The interface's own setting goes before the technology flags: ForceIgnore ignores GEV with
    // both flags off, ForceEnumerate keeps it with its flag on. With an empty or NotConfigured
    // setting the flag for its type decides.
    for (const Row& r : std::initializer_list<Row>{
             {true, false, "GEV", "", true},
             {true, false, "GigEVision", "NotConfigured", true},
             {true, false, "GEV", "ForceEnumerate", false},
             {true, false, "gev", "", false},  // the type compares case-sensitively
             {true, false, "U3V", "", false},
             {false, true, "U3V", "", true},
             {false, true, "USB3Vision", "ForceEnumerate", false},
             {false, true, "GEV", "", false},
             {false, false, "GEV", "ForceIgnore", true},
             {false, false, "PCI", "ForceIgnore", true},
             {true, true, "GEV", "ForceIgnore", true},
             {false, false, "GEV", "NotConfigured", false},
             {false, false, "U3V", "", false},
         }) {
        EXPECT_EQ(isInterfaceIgnored(r.gevIgnored, r.u3vIgnored, r.type, r.setting), r.ignored)
            << r.gevIgnored << r.u3vIgnored << " " << r.type << " " << r.setting;
    }
}

constexpr int64_t address(int a, int b, int c, int d) {
    return (int64_t{a} << 24) | (b << 16) | (c << 8) | d;
}

TEST(InterfaceConfiguration, SubnetTest) {
    struct Row {
        int64_t subnetAddress;
        int64_t subnetMask;
        bool matches;
    };
    const int64_t device = address(192, 168, 0, 10);
    const int64_t deviceMask = address(255, 255, 255, 0);
    for (const Row& r : std::initializer_list<Row>{
             {address(10, 0, 0, 1), address(255, 0, 0, 0), false},
             {address(192, 168, 0, 1), address(255, 255, 255, 0), true},
             // The address lies inside, but the masks differ.
             {address(192, 168, 0, 1), address(255, 255, 0, 0), false},
             {address(192, 168, 1, 1), address(255, 255, 255, 0), false},
         }) {
        EXPECT_EQ(subnetMatches(device, deviceMask, r.subnetAddress, r.subnetMask), r.matches)
            << std::hex << r.subnetAddress << "/" << r.subnetMask;
    }
}

}  // namespace
}  // namespace camdesk
