#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/featstore/tests/StoreTestSupport.h"

using namespace storetest;

namespace {

std::atomic<int> gHandlerRuns{0};

// A handler that itself reads and writes the store while other threads do the same.
int32_t busyHandler(FeatHandle, int32_t, FeatInfoRecord* userData, FeatCallContext*, FeatInfoRecord* params) {
    auto counter = static_cast<FeatHandle>(userData[0].value);
    FeatHandle changed = static_cast<FeatHandle>(params[0].value);
    int64_t v = 0;
    FeatValueRecord rec{FEAT_TYPE_INT, 0, 1, &v};
    FeatReadValues(changed, &rec, 0, FEAT_ACCESS_OWNER);
    // Handlers of two writers run at once; the tree lock makes the increment one step.
    FeatLockTree(1);
    FeatReadValues(counter, &rec, 0, FEAT_ACCESS_OWNER);
    ++v;
    FeatWriteValues(counter, &rec, 0, 1, nullptr, 0, FEAT_ACCESS_OWNER);
    FeatUnlockTree();
    gHandlerRuns.fetch_add(1);
    std::this_thread::yield();
    return 0;
}

TEST(StoreThreads, ReadsWritesAndListsWhileAHandlerRuns) {
    FeatTestReset();
    int32_t list = listOf(makeList(0, "Shared"));
    FeatHandle watched = makeProperty(list, "Watched", FEAT_TYPE_INT, 0x7);
    FeatHandle counter = makeProperty(list, "Counter", FEAT_TYPE_INT, 0x7);
    FeatHandle text = makeProperty(list, "Text", FEAT_TYPE_TEXT, 0x7);
    FeatInfoRecord data{3, 0, counter};
    int32_t method = FEAT_POS_ANY;
    ASSERT_EQ(FeatRegisterMethod(list, "Busy@ii", &busyHandler, &data, 1, 1, &method, kOwner), 0);
    ASSERT_EQ(FeatSetChangeHandler(watched, method, 0, kOwner), 0);

    constexpr int kRounds = 300;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                failures += writeInt(watched, i, t == 0 ? kOwner : kClient) != 0;
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            failures += writeText(text, i % 2 ? "odd" : "even") != 0;
            // Text stays valid while the tree lock is held.
            FeatLockTree(0);
            const char* t = nullptr;
            FeatValueRecord rec{FEAT_TYPE_TEXT, 0, 1, &t};
            failures += FeatReadValues(text, &rec, 0, kOwner) != 0;
            std::string copy = t;
            FeatUnlockTree();
            failures += copy != "odd" && copy != "even";
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            int32_t number = -1;
            std::string name = "L" + std::to_string(i);
            failures += FeatCreateList(&number, name.c_str(), 0, 3, kOwner) != 0;
            int32_t slot = FEAT_POS_ANY;
            failures += FeatDeriveList(list, number, &slot, kOwner) != 0;
            makeProperty(number, "P", FEAT_TYPE_INT, 0x7);
            int32_t copy = -1;
            failures += FeatCreateListCopy(&copy, number, nullptr, kOwner) != 0;
            failures += FeatDeleteList(copy, kOwner) != 0;
            failures += FeatDeleteList(number, kOwner) != 0;
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Entries come and go meanwhile: a walk may meet one that was just deleted, and stops there.
            FeatInfoRecord out{};
            int32_t rc = FeatGetInfo(list << 16 | 0, 14, nullptr, 0, &out, 1, kOwner);
            while (rc == 0 && out.value != -1) {
                FeatHandle h = static_cast<FeatHandle>(out.value);
                rc = FeatGetInfo(h, 15, nullptr, 0, &out, 1, kOwner);
                if (rc == 0) {
                    rc = FeatGetInfo(h, 13, nullptr, 0, &out, 1, kOwner);
                }
            }
            failures += rc != 0 && rc != FEAT_E_COMPONENT_ID_INVALID;
        }
    });
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(gHandlerRuns.load(), 2 * kRounds);
    EXPECT_EQ(readInt(counter), 2 * kRounds);
    EXPECT_EQ(FeatTestListCount(), 1);
    FeatTestReset();
}

// Lock-free reads of value 0 while the entries they name are deleted and their memory reused: a read
// answers the value of the property the handle names at that moment, or that the handle names nothing.
TEST(StoreThreads, ReadsStayRightWhileEntriesComeAndGo) {
    FeatTestReset();
    int32_t list = listOf(makeList(0, "Churn"));
    FeatHandle stable = makeProperty(list, "Stable", FEAT_TYPE_INT, 0x7, 0);
    ASSERT_EQ(writeInt(stable, 7), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread churn([&] {
        for (int i = 0; i < 2000; ++i) {
            FeatHandle p = makeProperty(list, "Moving", FEAT_TYPE_INT, 0x7, 1);
            writeInt(p, 1000 + i);
            FeatReleaseComponent(p, kOwner);
            FeatHandle q = makeProperty(list, "Other", FEAT_TYPE_DOUBLE, 0x7, 1);
            FeatReleaseComponent(q, kOwner);
        }
        stop = true;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!stop) {
                int64_t slot = 0;
                FeatValueRecord rec{FEAT_TYPE_INT, 0, 1, &slot};
                wrong += FeatReadValues(stable, &rec, 0, kClient) != 0 || slot != 7;
                int32_t rc = FeatReadValues((list << 16) | 1, &rec, 0, kClient);
                int32_t v = static_cast<int32_t>(slot);
                wrong += rc == 0 ? (v != 0 && (v < 1000 || v >= 3000))
                                 : (rc != FEAT_E_COMPONENT_ID_INVALID && rc != FEAT_E_INVALID_VALUE_TYPE);
            }
        });
    }
    churn.join();
    for (std::thread& t : readers) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    FeatTestReset();
}

// One-value writes take the lock's short hold: they must wait for a thread that holds the tree lock, never
// tear a value that a lock-free read sees, and raise the stamps of the lists above on every write.
TEST(StoreThreads, ShortWritesRespectTheTreeLock) {
    FeatTestReset();
    FeatHandle outer = makeList(0, "Outer");
    FeatHandle innerEntry = makeList(listOf(outer), "Inner");
    int32_t inner = listOf(innerEntry);
    FeatHandle wide = makeProperty(inner, "Wide", FEAT_TYPE_INT64, 0x7);
    FeatHandle counter = makeProperty(inner, "Counter", FEAT_TYPE_INT, 0x7);
    constexpr int kWrites = 4000;
    constexpr int kIncrements = 300;
    // Both halves of a value say the same number, so that a torn value shows.
    auto pattern = [](int64_t i) {
        return static_cast<int64_t>(static_cast<uint64_t>(i) * 0x0000000100000001ull);
    };
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int64_t i = 1; i <= kWrites; ++i) {
                int64_t v = pattern(i);
                FeatValueRecord rec{FEAT_TYPE_INT64, 0, 1, &v};
                wrong += FeatWriteValues(wide, &rec, 0, 1, nullptr, 0, t == 0 ? kOwner : kClient) != 0;
            }
        });
    }
    // Holds the tree lock across a read and a write: no other write may come between them.
    threads.emplace_back([&] {
        for (int i = 0; i < kIncrements; ++i) {
            FeatLockTree(1);
            int64_t before = 0;
            FeatValueRecord rec{FEAT_TYPE_INT64, 0, 1, &before};
            FeatReadValues(wide, &rec, 0, kOwner);
            int64_t n = readInt(counter);
            std::this_thread::yield();
            int64_t after = 0;
            FeatValueRecord again{FEAT_TYPE_INT64, 0, 1, &after};
            FeatReadValues(wide, &again, 0, kOwner);
            wrong += before != after;
            wrong += writeInt(counter, static_cast<int32_t>(n + 1)) != 0;
            FeatUnlockTree();
        }
    });
    threads.emplace_back([&] {
        while (!stop) {
            int64_t v = 0;
            FeatValueRecord rec{FEAT_TYPE_INT64, 0, 1, &v};
            wrong += FeatReadValues(wide, &rec, 0, kClient) != 0;
            wrong += static_cast<uint32_t>(v) != static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32);
        }
    });
    for (size_t t = 0; t < 3; ++t) {
        threads[t].join();
    }
    stop = true;
    threads[3].join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(readInt(counter), kIncrements);
    EXPECT_EQ(FeatTestWriteCount(wide), 2 * kWrites);
    // A write raises the stamps of the property and of both lists above it to one new value.
    int64_t old = info(outer, FEAT_ATTR_STAMP);
    int64_t v = pattern(1);
    FeatValueRecord rec{FEAT_TYPE_INT64, 0, 1, &v};
    ASSERT_EQ(FeatWriteValues(wide, &rec, 0, 1, nullptr, 0, kOwner), 0);
    int64_t stamp = info(wide, FEAT_ATTR_STAMP);
    EXPECT_NE(stamp, old);
    EXPECT_EQ(info(innerEntry, FEAT_ATTR_STAMP), stamp);
    EXPECT_EQ(info(outer, FEAT_ATTR_STAMP), stamp);
    FeatTestReset();
}

}  // namespace
