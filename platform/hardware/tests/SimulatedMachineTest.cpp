// The machine file: its two kinds of line, and the refusal of any other.

#include <gtest/gtest.h>

#include "platform/hardware/SimulatedMachine.h"

namespace {

// The four camera lines between them show each optional word both present and absent, so every
// default is checked next to its set value.
TEST(SimulatedMachine, ReadsCamerasAndDrivers) {
    kz::sim::SimulatedMachine machine;
    std::string error;
    // The comment and the blank line produce no entry, which leaves four cameras and one driver.
    // Vendor, device and serial are read as hexadecimal without a prefix, and leading zeros do not
    // count: 00A1B2 is 0xA1B2.
    ASSERT_TRUE(
        kz::sim::parseSimulatedMachine("# a comment\n\ncamera 4B5A 7024 1 00A1B2 nodriver\n"
                                       "camera 1234 7014 4 ffffffffffffffff driver chunks\n"
                                       "camera 4B5A 7014 4 A0 driver frameperiod 5000 chunks\n"
                                       "camera 4B5A 7014 4 B0 driver gradient 50\n"
                                       "driver kzOrbaQUILL /x/kzOrbaQUILL.so PCI\\VEN_4B5A&DEV_7014 B\n",
                                       machine, &error))
        << error;
    ASSERT_EQ(machine.cameras.size(), 4u);
    EXPECT_EQ(machine.cameras[0].config.vendorId, 0x4B5A);
    EXPECT_EQ(machine.cameras[0].config.deviceId, 0x7024);
    EXPECT_EQ(machine.cameras[0].config.boardFamily, 1);
    EXPECT_EQ(machine.cameras[0].config.serialNumber, 0xA1B2u);
    EXPECT_FALSE(machine.cameras[0].driverRuns);
    EXPECT_FALSE(machine.cameras[0].chunkFlag);
    EXPECT_TRUE(machine.cameras[1].driverRuns);
    EXPECT_TRUE(machine.cameras[1].chunkFlag);
    // Sixteen f digits fill all 64 bits, so the serial number must not pass through a narrower or
    // signed type.
    EXPECT_EQ(machine.cameras[1].config.serialNumber, ~0ull);
    EXPECT_FALSE(machine.cameras[1].config.sensorFramePeriodNs);
    // The file gives the period in microseconds and the config keeps nanoseconds: 5000 becomes
    // 5'000'000.
    EXPECT_EQ(machine.cameras[2].config.sensorFramePeriodNs, 5'000'000);
    EXPECT_TRUE(machine.cameras[2].chunkFlag);
    EXPECT_FALSE(machine.cameras[1].gradient);
    EXPECT_EQ(machine.cameras[3].gradient, 50u);  // the image sensor's scene
    EXPECT_FALSE(machine.cameras[3].chunkFlag);
    ASSERT_EQ(machine.drivers.size(), 1u);
    EXPECT_EQ(machine.drivers[0].serviceName, "kzOrbaQUILL");
    EXPECT_EQ(machine.drivers[0].modulePath, "/x/kzOrbaQUILL.so");
    // Everything after the module path is a hardware ID, kept in file order. The doubled backslash
    // is C++ escaping; the parsed text holds one.
    EXPECT_EQ(machine.drivers[0].hardwareIds, (std::vector<std::string>{"PCI\\VEN_4B5A&DEV_7014", "B"}));
}

TEST(SimulatedMachine, RefusesMalformedLines) {
    // Most entries spoil one thing in an otherwise good line: a missing or repeated word, a value
    // out of range, a sign, a prefix or trailing letters. The signs matter because the standard
    // conversion functions would accept them, and an unsigned one would wrap -1 to the largest
    // value. A driver line with a path but no hardware ID is refused too.
    for (const char* line :
         {"camera 4B5A 7014 4 A0", "camera 4B5A 7014 4 A0 driver extra",
          "camera 4B5A 7014 4 A0 driver chunks extra", "camera 14B5A 7014 4 A0 driver",
          "camera 4B5A 7014 4 A0 driver gradient", "camera 4B5A 7014 4 A0 driver gradient -5",
          "camera 4B5A 7014 4 A0 driver gradient 70000", "camera 4B5A 7014 4 A0 driver chunks chunks",
          "camera 4B5A 7014 256 A0 driver", "camera 4B5A 7014 4x A0 driver", "camera 4B5A 7014 4 G0 driver",
          "camera 4B5A 7014 4 A0 maybe", "camera 4B5A 7014 4 +A0 driver", "camera 4B5A 7014 4 -1 driver",
          "camera 0x4B5A 7014 4 A0 driver", "camera 4B5A 7014 +4 A0 driver", "camera 4B5A 7014 -0 A0 driver",
          "camera 4B5A 7014 4 A0 driver frameperiod", "camera 4B5A 7014 4 A0 driver frameperiod 0",
          "camera 4B5A 7014 4 A0 driver frameperiod -5", "camera 4B5A 7014 4 A0 driver frameperiod 5ms",
          "camera 4B5A 7014 4 A0 driver frameperiod 60000001",
          "camera 4B5A 7014 4 A0 driver frameperiod 99999999999999999999",
          "camera 4B5A 7014 4 A0 driver frameperiod 10 frameperiod 10", "driver name", "driver name /x.so",
          "bus 3"}) {
        kz::sim::SimulatedMachine machine;
        std::string error;
        EXPECT_FALSE(kz::sim::parseSimulatedMachine(std::string("# first\n") + line + "\n", machine, &error))
            << line;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The number is 2 because the comment line before the bad one counts as a line.
        EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
    }
    // A NUL inside a field is a character of it, which no field may hold.
    using namespace std::string_literals;
    // The s suffix keeps the text beyond the NUL; a plain literal converted to a string would end
    // there.
    for (const std::string& line :
         {"camera 4B5A 7014 4 A0\0Z driver"s, "camera 4B\0 7014 4 A0 driver"s, "camera 4B5A 7014 4\0 A0 driver"s}) {
        kz::sim::SimulatedMachine machine;
        // A null error pointer is allowed, and the line must still be refused. The length names
        // the failing case without printing a NUL: 30, 27 and 29 characters.
        EXPECT_FALSE(kz::sim::parseSimulatedMachine(line, machine, nullptr)) << line.size();
    }
}

}  // namespace
