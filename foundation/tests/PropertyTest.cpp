/*
 * Tests Property and ValBuffer against the store: typed values, vectors, binary data,
 * dictionaries, limits and long texts. The fixture resets the store and creates one list, and
 * make() adds the properties to it. Writes through Property count as the program's own; the last
 * test sets them against a write with client access, which the store does check.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "foundation/Component.h"
#include "foundation/Exceptions.h"
#include "foundation/Property.h"
#include "foundation/ValBuffer.h"
#include "platform/featstore/StoreSeams.h"

using kz::Component;
using kz::Property;

namespace {

class PropertyTest : public ::testing::Test {
protected:
    void SetUp() override {
        FeatTestReset();
        // Has to follow the reset, which clears the store the list is created in.
        list = Component(Component(0).createList("Values", 0, 3, kz::kEntryAppend));
    }
    void TearDown() override { FeatTestReset(); }
    Property make(const char* name, int32_t type, int64_t count = 1, const char* format = "", int32_t flags = 7) {
        return Property(list.createProperty(name, type, flags, count, format, kz::kEntryAppend));
    }
    Component list;
};

TEST_F(PropertyTest, ValBufferIsTheStoresValueRecord) {
    kz::ValBuffer one(FEAT_TYPE_INT64, 1);
    kz::ValBuffer three(FEAT_TYPE_DOUBLE, 3);
    EXPECT_EQ(one.record()->type, FEAT_TYPE_INT64);
    EXPECT_EQ(one.record()->count, 1);
    // The record points at the buffer's own array, so values written there are what the store
    // sees.
    EXPECT_EQ(one.record()->values, one.values);
    EXPECT_EQ(three.record()->count, 3);
    // Slots start at zero, the last one included.
    EXPECT_EQ(three.values[2], 0u);
    kz::ValBuffer none(FEAT_TYPE_TEXT, 0);
    // With no values there is no array at all, so the pointer must not be followed.
    EXPECT_EQ(none.values, nullptr);
}

TEST_F(PropertyTest, TypedValuesRoundTrip) {
    Property i = make("I", FEAT_TYPE_INT);
    Property l = make("L", FEAT_TYPE_INT64);
    Property d = make("D", FEAT_TYPE_DOUBLE);
    Property p = make("P", FEAT_TYPE_PTR);
    Property s = make("S", FEAT_TYPE_TEXT);
    i.writeInt(-5);
    // The smallest 64-bit value would not survive a detour through 32 bits.
    l.writeInt64(std::numeric_limits<int64_t>::min());
    d.writeDouble(0.25);
    p.writePtr(this);
    s.writeString("text");
    EXPECT_EQ(i.readInt(), -5);
    EXPECT_EQ(l.readInt64(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(d.readDouble(), 0.25);
    EXPECT_EQ(p.readPtr(), this);
    EXPECT_EQ(s.readString(), "text");
    // Reading with the wrong type throws and does not convert, and so does an index beyond the
    // single value.
    EXPECT_THROW(i.readDouble(), kz::EInvalidValueType);
    EXPECT_THROW(i.readInt(3), kz::EValIDOutOfBounds);
}

TEST_F(PropertyTest, VectorsSetTheValueCount) {
    Property v = make("V", FEAT_TYPE_INT64, 1, "", 0x45);
    v.writeInt64Vector({4, 5, 6});
    EXPECT_EQ(v.valueCount(), 3);
    EXPECT_EQ(v.readInt64(2), 6);
    // An empty vector is a valid write and leaves the property with no values.
    v.writeInt64Vector({});
    EXPECT_EQ(v.valueCount(), 0);
    Property s = make("S", FEAT_TYPE_TEXT, 1, "", 0x41);
    s.writeStringVector({"a", "bb", "ccc"});
    // Starts longer than the result, so the read has to shrink the vector and replace the old
    // entries.
    std::vector<std::string> back{"stale", "stale", "stale", "stale"};
    s.readStringVector(back);
    EXPECT_EQ(back, (std::vector<std::string>{"a", "bb", "ccc"}));
    // The arguments are the first index and the number of values. Without the number, as below,
    // the read runs to the end.
    s.readStringVector(back, 1, 1);
    EXPECT_EQ(back, (std::vector<std::string>{"bb"}));
    s.readStringVector(back, 1);
    EXPECT_EQ(back, (std::vector<std::string>{"bb", "ccc"}));
}

TEST_F(PropertyTest, BinaryValues) {
    Property b = make("Pattern", FEAT_TYPE_TEXT, 1, "", 0x807);
    // Contains a zero byte, so the length has to come from the size given and not from a
    // terminator.
    const unsigned char bytes[] = {0xDE, 0x00, 0xBE, 0xEF};
    b.writeBinary(bytes, sizeof bytes);
    EXPECT_EQ(b.binaryDataSize(), 4);
    unsigned char back[4] = {};
    b.readBinary(back, sizeof back);
    EXPECT_EQ(std::memcmp(back, bytes, 4), 0);
    // A buffer one byte short is refused as a whole.
    EXPECT_THROW(b.readBinary(back, 3), kz::EInputBufferTooSmall);
    b.setMaxBinaryDataSize(512);
    EXPECT_EQ(b.readInfo(49), 512);
}

TEST_F(PropertyTest, DictionariesAndAcceptance) {
    Property mode = make("Mode", FEAT_TYPE_INT);
    mode.addDictEntryInt("Manual", 0).addDictEntryInt("Live", 1);
    Property big = make("DataType", FEAT_TYPE_INT64);
    big.addDictEntryInt64("GenDC-2DImage", 0x4200).writeInt64(0x4200);
    // The value has a dictionary entry, so its name is returned and not the number.
    EXPECT_EQ(big.readValueAsString(), "GenDC-2DImage");
    Property pi = make("Pi", FEAT_TYPE_DOUBLE, 1, "%.4f");
    pi.addDictEntryDouble("Pi", 3.1416).writeDouble(3.1416);
    // For this double the text comes from the "%.4f" format, although the entry is named "Pi".
    EXPECT_EQ(pi.readValueAsString(), "3.1416");
    EXPECT_TRUE(pi.acceptsDouble(3.1416));
    // Once entries exist, only their values are accepted.
    EXPECT_FALSE(pi.acceptsDouble(2.0));
    Property gain = make("Gain", FEAT_TYPE_DOUBLE);
    // The index selects the upper limit instead of a value. The limit itself is accepted, and 12.5
    // is above it.
    gain.writeDouble(12.0, kz::kValueIndexMax);
    EXPECT_TRUE(gain.acceptsDouble(12.0));
    EXPECT_FALSE(gain.acceptsDouble(12.5));
}

TEST_F(PropertyTest, LongTextsDoubleTheBufferFromItsOwnSize) {
    Property s = make("Long", FEAT_TYPE_TEXT);
    // With its terminator the text needs 20000 bytes: more than 16384 but less than 32768, hence
    // the three calls counted below.
    s.writeString(std::string(19999, 'x'));
    // The call number to fail is out of reach, so nothing fails; the line is here for the call
    // count.
    FeatTestFailCall(std::numeric_limits<int64_t>::max(), 0);
    std::string text = s.readValueAsString();
    EXPECT_EQ(FeatTestCallCount(), 3);  // 8192, 16384, 32768 bytes
    FeatTestFailCall(0, 0);
    EXPECT_EQ(text.size(), 19999u);
    EXPECT_EQ(s.readValueAsString("%s!", 0).size(), 20000u);
}

TEST_F(PropertyTest, OwnWritesPassClientChecks) {
    Property count = make("ImageCount", FEAT_TYPE_INT, 1, "", 0x17);
    // Sets the minimum to 1. The program's own write of 0 below is still stored.
    count.writeInt(1, kz::kValueIndexMin);
    count.writeInt(0);  // below the minimum, as the plug-in creates it
    EXPECT_EQ(count.readInt(), 0);
    Property state = make("State", FEAT_TYPE_INT, 1, "", 0x5);
    state.writeInt(1);
    EXPECT_EQ(state.readInt(), 1);
    int64_t slot = 2;
    FeatValueRecord rec{FEAT_TYPE_INT, 0, 1, &slot};
    // The same property that took an own write just before refuses a client, and the value stays
    // 1.
    int32_t rc = FeatWriteValues(state.handle(), &rec, 0, 1, nullptr, 0, FEAT_ACCESS_CLIENT);
    EXPECT_EQ(rc, kz::ENoWriteRights::errorCode);
    try {
        // Turns the code into the matching exception type, with the component's name in the
        // message.
        Component::throwException(state, rc);
    } catch (const kz::ENoWriteRights& e) {
        EXPECT_EQ(e.getErrorString(), "Component 'State' is read-only");
    }
    EXPECT_EQ(state.readInt(), 1);
}

}  // namespace
