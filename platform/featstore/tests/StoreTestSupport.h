/*
 * Shortens the store's C calls for the tests. Builders and readers check for success themselves
 * and return a handle or value, while the write helpers return the store's code so that a test can
 * expect a refusal. Lists are built in two steps, create and link, and from then on are reached by
 * entry handle, with listOf() giving the number that further entries need.
 */
#pragma once
// Small helpers over the C interface for the store's tests.

#include <gtest/gtest.h>

#include <string>

#include "platform/featstore/StoreSeams.h"
#include "platform/featstore/featstore.h"

namespace storetest {

constexpr int32_t kOwner = FEAT_ACCESS_OWNER;
constexpr int32_t kClient = FEAT_ACCESS_CLIENT;

// Asks for the size first, then for the text. The size includes the terminator, which is cut off
// again: a size of 7 leaves 6 characters.
inline std::string lastText() {
    int64_t size = 0;
    int32_t code = 0;
    FeatGetLastErrorText(&code, nullptr, &size);
    std::string text(static_cast<size_t>(size), '\0');
    FeatGetLastErrorText(&code, text.data(), &size);
    text.resize(static_cast<size_t>(size > 0 ? size - 1 : 0));
    return text;
}

// Does not check the return code. Pass rc where a failure must be told apart from a value of 0.
inline int64_t info(FeatHandle h, int32_t attribute, int32_t* rc = nullptr) {
    FeatInfoRecord out{};
    int32_t r = FeatGetInfo(h, attribute, nullptr, 0, &out, 1, kOwner);
    if (rc != nullptr) {
        *rc = r;
    }
    return out.value;
}

inline std::string infoText(FeatHandle h, int32_t attribute) {
    FeatInfoRecord out{};
    EXPECT_EQ(FeatGetInfo(h, attribute, nullptr, 0, &out, 1, kOwner), 0);
    const char* t = reinterpret_cast<const char*>(out.value);
    return t != nullptr ? t : "";
}

inline int32_t listOf(FeatHandle entry) { return static_cast<int32_t>(info(entry, 1)); }

// A new list linked into `parentList` at `position`; returns the entry handle.
inline FeatHandle makeList(int32_t parentList, const char* name, int32_t position = FEAT_POS_APPEND,
                           int32_t kind = 0x3) {
    int32_t number = -1;
    EXPECT_EQ(FeatCreateList(&number, name, 0, kind, kOwner), 0) << lastText();
    // Carries the wanted position in and the entry's handle out.
    int32_t slot = position;
    EXPECT_EQ(FeatDeriveList(parentList, number, &slot, kOwner), 0) << lastText();
    return slot;
}

inline FeatHandle makeProperty(int32_t list, const char* name, int32_t type, int32_t flags,
                               int32_t position = FEAT_POS_APPEND, int64_t count = 1, const char* format = "") {
    int32_t slot = position;
    EXPECT_EQ(FeatCreateProperty(list, name, type, count, flags, format, &slot, kOwner), 0) << lastText();
    return slot;
}

inline int32_t writeInt(FeatHandle h, int32_t v, int32_t access = kOwner, int32_t index = 0) {
    // Going through uint32_t leaves the upper half of the slot zero: -1 is sent as 0xFFFFFFFF.
    // readInt() narrows it back to -1.
    int64_t slot = static_cast<uint32_t>(v);
    FeatValueRecord rec{FEAT_TYPE_INT, 0, 1, &slot};
    return FeatWriteValues(h, &rec, index, FEAT_WRITE_VALUES, nullptr, 0, access);
}

inline int32_t writeDouble(FeatHandle h, double v, int32_t access = kOwner, int32_t index = 0) {
    FeatValueRecord rec{FEAT_TYPE_DOUBLE, 0, 1, &v};
    return FeatWriteValues(h, &rec, index, FEAT_WRITE_VALUES, nullptr, 0, access);
}

inline int32_t writeText(FeatHandle h, const char* text, int32_t access = kOwner, int32_t index = 0) {
    // The record needs the address of the pointer, not the text itself.
    FeatValueRecord rec{FEAT_TYPE_TEXT, 0, 1, &text};
    return FeatWriteValues(h, &rec, index, FEAT_WRITE_VALUES, nullptr, 0, access);
}

inline int32_t readInt(FeatHandle h, int32_t index = 0) {
    int64_t slot = 0;
    FeatValueRecord rec{FEAT_TYPE_INT, 0, 1, &slot};
    EXPECT_EQ(FeatReadValues(h, &rec, index, kOwner), 0) << lastText();
    return static_cast<int32_t>(slot);
}

inline std::string readText(FeatHandle h, int32_t index = 0) {
    const char* t = nullptr;
    FeatValueRecord rec{FEAT_TYPE_TEXT, 0, 1, &t};
    EXPECT_EQ(FeatReadValues(h, &rec, index, kOwner), 0) << lastText();
    // Copies the text at once, so the result does not depend on the store keeping that pointer
    // valid.
    return t != nullptr ? t : "";
}

inline int32_t addDict(FeatHandle h, const char* text, int64_t value, int32_t type = FEAT_TYPE_INT) {
    FeatValueRecord rec{type, 0, 1, &value};
    return FeatAddDictEntry(h, text, &rec, kOwner);
}

// The calls name no store, so tests share one. Resetting before and after keeps entries from
// leaking between them. A derived SetUp has to call this one.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { FeatTestReset(); }
    void TearDown() override { FeatTestReset(); }
};

}  // namespace storetest
