// Cost of one property read and one write at the store and through the access layer, next to a plain
// hash-map look-up of a value.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "foundation/Property.h"
#include "platform/featstore/StoreSeams.h"
#include "platform/featstore/featstore.h"

namespace {

// Both sides walk the same 4096 keys, so that neither is measured on one hot key only.
constexpr int kProperties = 4096;

// Builds the store's content once for all benchmarks: a "Bench" list under list 0 holding 4096 int
// properties, and a chain of lists below it with a single property at its end.
struct Fixture {
    std::vector<FeatHandle> properties;
    FeatHandle property = -1;
    FeatHandle deep = -1;  // four lists down: a write raises five stamps
    Fixture() {
        FeatTestReset();
        int32_t list = -1;
        FeatCreateList(&list, "Bench", 0, 3, FEAT_ACCESS_OWNER);
        // This variable carries the position asked for into a call and the new handle out of it.
        // It is therefore set back to FEAT_POS_ANY before each use; otherwise the last handle
        // would go in as the position.
        int32_t slot = FEAT_POS_ANY;
        FeatDeriveList(0, list, &slot, FEAT_ACCESS_OWNER);
        for (int i = 0; i < kProperties; ++i) {
            slot = FEAT_POS_ANY;
            char name[16];
            // The longest name here is "P4095", six bytes with its terminator, so the 16-byte
            // buffer never truncates one.
            std::snprintf(name, sizeof name, "P%d", i);
            FeatCreateProperty(list, name, FEAT_TYPE_INT, 1, 0x7, "", &slot, FEAT_ACCESS_OWNER);
            properties.push_back(slot);
        }
        property = properties.back();
        // Each round hangs a new list below the previous one, so parent ends at the third "Level".
        // "Deep" then lies under Bench and three Levels, while the other properties lie directly
        // under Bench.
        int32_t parent = list;
        for (int depth = 0; depth < 3; ++depth) {
            int32_t below = -1;
            FeatCreateList(&below, "Level", 0, 3, FEAT_ACCESS_OWNER);
            slot = FEAT_POS_ANY;
            FeatDeriveList(parent, below, &slot, FEAT_ACCESS_OWNER);
            parent = below;
        }
        slot = FEAT_POS_ANY;
        FeatCreateProperty(parent, "Deep", FEAT_TYPE_INT, 1, 0x7, "", &slot, FEAT_ACCESS_OWNER);
        deep = slot;
    }
};

// Built on the first call, which each benchmark makes ahead of its loop, so the set-up is not
// timed. All benchmarks share the one store, and a value written by one is still there for the
// next.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void HashMapLookup(benchmark::State& state) {
    const std::vector<FeatHandle>& keys = fixture().properties;
    std::unordered_map<FeatHandle, int64_t> map;
    // Every key walked below is inserted here, so the find in the loop always hits and its result
    // can be dereferenced without a check.
    for (FeatHandle h : keys) {
        map[h] = h;
    }
    size_t i = 0;
    for (auto _ : state) {
        // The mask replaces a modulo and works only because kProperties is a power of two: i =
        // 4096 gives 4096 & 4095 = 0, the first key again.
        int64_t v = map.find(keys[i++ & (kProperties - 1)])->second;
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(HashMapLookup);

void StoreRead(benchmark::State& state) {
    const std::vector<FeatHandle>& keys = fixture().properties;
    int64_t slot = 0;
    // The record points at slot, so one record serves all iterations and the value read arrives in
    // slot.
    FeatValueRecord rec{FEAT_TYPE_INT, 0, 1, &slot};
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FeatReadValues(keys[i++ & (kProperties - 1)], &rec, 0, FEAT_ACCESS_OWNER));
        benchmark::DoNotOptimize(slot);
    }
}
BENCHMARK(StoreRead);

void StoreReadOneKey(benchmark::State& state) {
    // Same read as StoreRead but with a fixed handle: the difference between the two is what
    // walking the keys costs.
    FeatHandle h = fixture().property;
    int64_t slot = 0;
    FeatValueRecord rec{FEAT_TYPE_INT, 0, 1, &slot};
    for (auto _ : state) {
        benchmark::DoNotOptimize(FeatReadValues(h, &rec, 0, FEAT_ACCESS_OWNER));
        benchmark::DoNotOptimize(slot);
    }
}
BENCHMARK(StoreReadOneKey);

void StoreWrite(benchmark::State& state) {
    FeatHandle h = fixture().property;
    int64_t slot = 0;
    FeatValueRecord rec{FEAT_TYPE_INT, 0, 1, &slot};
    for (auto _ : state) {
        // The record points at slot, so raising it changes the value of the next write; no
        // iteration repeats the one before.
        ++slot;
        benchmark::DoNotOptimize(
            FeatWriteValues(h, &rec, 0, FEAT_WRITE_VALUES, nullptr, 0, FEAT_ACCESS_OWNER));
    }
}
BENCHMARK(StoreWrite);

void StoreWriteDeep(benchmark::State& state) {
    // Only the handle differs from StoreWrite, so the gap between the two times comes from the
    // property's depth.
    FeatHandle h = fixture().deep;
    int64_t slot = 0;
    FeatValueRecord rec{FEAT_TYPE_INT, 0, 1, &slot};
    for (auto _ : state) {
        ++slot;
        benchmark::DoNotOptimize(
            FeatWriteValues(h, &rec, 0, FEAT_WRITE_VALUES, nullptr, 0, FEAT_ACCESS_OWNER));
    }
}
BENCHMARK(StoreWriteDeep);

void StoreClientWrite(benchmark::State& state) {
    FeatHandle h = fixture().property;
    int64_t slot = 0;
    FeatValueRecord rec{FEAT_TYPE_INT, 0, 1, &slot};
    for (auto _ : state) {
        // Keeps the value within 0 to 255 (255 + 1 = 256, masked to 0) while still changing it on
        // each write.
        slot = (slot + 1) & 0xFF;
        benchmark::DoNotOptimize(
            FeatWriteValues(h, &rec, 0, FEAT_WRITE_VALUES, nullptr, 0, FEAT_ACCESS_CLIENT));
    }
}
BENCHMARK(StoreClientWrite);

void LayerRead(benchmark::State& state) {
    const std::vector<FeatHandle>& keys = fixture().properties;
    size_t i = 0;
    for (auto _ : state) {
        // The Property is made from its handle in every iteration, so its construction is part of
        // the time. LayerWrite makes its one ahead of the loop.
        benchmark::DoNotOptimize(kz::Property(keys[i++ & (kProperties - 1)]).readInt());
    }
}
BENCHMARK(LayerRead);

void LayerWrite(benchmark::State& state) {
    kz::Property p(fixture().property);
    int32_t v = 0;
    for (auto _ : state) {
        p.writeInt(++v);
    }
}
BENCHMARK(LayerWrite);

}  // namespace
