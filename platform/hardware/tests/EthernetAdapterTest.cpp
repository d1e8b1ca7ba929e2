/*
 * Drives a simulated network adapter through its request calls, and a tick counter through its
 * manual and real modes. The first argument of a request picks the direction: 0 fills the caller's
 * buffer and reports the bytes written, 1 takes a value from it and reports the bytes read. Status
 * 0 is success, while a short buffer and an unknown request have codes of their own.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/hardware/EthernetAdapter.h"
#include "platform/hardware/PerformanceCounter.h"

namespace {

namespace sim = kz::sim;

constexpr std::uint32_t kCurrentAddress = 0x01010102, kPacketFilter = 0x0001010E, kRssParameters = 0x00010204;
constexpr std::int32_t kNotSupported = static_cast<std::int32_t>(0xC00000BB);
constexpr std::int32_t kBufferTooShort = static_cast<std::int32_t>(0xC0010016);

TEST(EthernetAdapter, AnswersItsRequestsWithTheirCounters) {
    sim::EthernetAdapterConfig config;
    config.rssParameters = {9, 8};
    sim::EthernetAdapter adapter(config);
    EXPECT_EQ("\\DEVICE\\" + config.guid, adapter.baseMiniportName());
    std::uint8_t buffer[64] = {};
    std::uint32_t written, read, needed;
    EXPECT_EQ(0, adapter.answer(0, kCurrentAddress, buffer, 0, 6, &written, &read, &needed));
    EXPECT_EQ(6u, written);
    EXPECT_EQ(0, std::memcmp(buffer, config.mac.data(), 6));
    // One byte less than the address takes: the call fails and reports in needed the size to come
    // back with.
    EXPECT_EQ(kBufferTooShort, adapter.answer(0, kCurrentAddress, buffer, 0, 5, &written, &read, &needed));
    EXPECT_EQ(6u, needed);
    buffer[0] = 0x89;
    // Byte 0 still holds the caller's 0x89 afterwards, and the 8 lands in byte 29, the last of the
    // 30 written.
    EXPECT_EQ(0, adapter.answer(0, kRssParameters, buffer, 0, 64, &written, &read, &needed));
    EXPECT_EQ(30u, written);
    EXPECT_EQ(0x89, buffer[0]);
    EXPECT_EQ(8, buffer[29]);
    const std::uint32_t filter = 0x0B;
    std::memcpy(buffer, &filter, 4);
    EXPECT_EQ(0, adapter.answer(1, kPacketFilter, buffer, 4, 4, &written, &read, &needed));
    EXPECT_EQ(4u, read);
    EXPECT_EQ(0x0Bu, adapter.packetFilter());
    EXPECT_EQ(kNotSupported, adapter.answer(2, 0x12345678, buffer, 4, 4, &written, &read, &needed));
    adapter.recordSent({{1, 2, 3}, 1, 2});
    ASSERT_EQ(1u, adapter.sent().size());
    EXPECT_NE(std::string::npos, adapter.stateDump().find("sent 1 filter 0xb"));
}

TEST(PerformanceCounter, ManualItMovesOnlyWhenAdvancedAndAfterwardsGoesOnFromThere) {
    sim::PerformanceCounter counter;
    counter.setManual(true);
    const std::int64_t at = counter.now();
    EXPECT_EQ(at, counter.now());
    counter.advance(10'000);
    EXPECT_EQ(at + 10'000, counter.now());
    counter.setManual(false);
    EXPECT_GE(counter.now(), at + 10'000);
    // The upper bound catches a jump to another time base when manual mode ends.
    EXPECT_LT(counter.now(), at + 10'000 + sim::PerformanceCounter::kFrequency);
}

}  // namespace
