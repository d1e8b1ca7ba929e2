/*
 * Drives the feature store through its C interface and checks what it keeps, returns and refuses.
 * A test builds a small tree with the helpers, acts on it as owner or client, then reads the
 * result back by handle. A handle packs the number of the containing list into the upper 16 bits
 * and the position in that list into the lower 16, so list numbers and entry handles are different
 * things and listOf() leads from an entry to its list. The change-handler tests also collect what
 * their callbacks saw in globals, which have to be cleared before the write under test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/featstore/tests/StoreTestSupport.h"

using namespace storetest;

namespace {

// Attribute numbers handed unchanged to FeatGetInfo and FeatSetInfo. listOf() in the support
// header spells kAttrList as a literal 1, so the two have to stay equal.
constexpr int32_t kAttrList = 1, kAttrOwner = 3, kAttrCount = 6, kAttrByName = 8, kAttrValid = 9,
                  kAttrName = 11, kAttrEntries = 12, kAttrNext = 13, kAttrFirstSibling = 14, kAttrStamp = 15,
                  kAttrFlags = 20, kAttrType = 21, kAttrHasChild = 22, kAttrDisplayText = 25,
                  kAttrFirstChild = 34, kAttrByteLength = 36, kAttrLastSibling = 43, kAttrChildCount = 44,
                  kAttrLevel = 45;

using StoreBasics = StoreTest;

// Handle 0 names the root's own entry, and its list number is 0 as well. A missing neighbour or
// child reads as -1, because 0 is a real handle.
TEST_F(StoreBasics, RootListIsHandleZero) {
    int32_t rc = -1;
    EXPECT_EQ(info(0, kAttrFirstSibling, &rc), 0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(info(0, kAttrList), 0);
    EXPECT_EQ(info(0, kAttrType), FEAT_KIND_LIST);
    EXPECT_EQ(info(0, kAttrValid), 1);
    EXPECT_EQ(info(0, kAttrFirstChild), -1);
    // Asking whether a handle is valid succeeds even for a bad one: the answer 0 comes in the
    // value and the return code stays 0.
    EXPECT_EQ(info(-1, kAttrValid, &rc), 0);
    EXPECT_EQ(rc, 0);
    // The root's own entry is not one of its children.
    FeatHandle a = makeList(0, "A");
    // The root's entry holds position 0 of list 0, so the first appended child gets (0 << 16) | 1
    // = 1.
    EXPECT_EQ(a, 1);
    EXPECT_EQ(info(0, kAttrFirstChild), a);
    EXPECT_EQ(info(a, kAttrNext), -1);
    EXPECT_EQ(info(a, kAttrOwner), 0);
}

TEST_F(StoreBasics, PositionsAndHandles) {
    FeatHandle top = makeList(0, "Top");
    int32_t list = listOf(top);
    FeatHandle p5 = makeProperty(list, "Five", FEAT_TYPE_INT, 0x7, 5);
    // With list number 1, for instance, position 5 gives 0x10005.
    EXPECT_EQ(p5, (list << 16) | 5);
    // 0xFFFF takes the lowest free position, 0xFFFE the one after the last entry.
    EXPECT_EQ(makeProperty(list, "Any", FEAT_TYPE_INT, 0x7, FEAT_POS_ANY) & 0xFFFF, 0);
    // Positions 0 and 5 are taken by now. Append goes past the highest one, to 6, and leaves the
    // gap at 1 to 4 for the next request for any free position.
    EXPECT_EQ(makeProperty(list, "Append", FEAT_TYPE_INT, 0x7, FEAT_POS_APPEND) & 0xFFFF, 6);
    EXPECT_EQ(makeProperty(list, "Any2", FEAT_TYPE_INT, 0x7, FEAT_POS_ANY) & 0xFFFF, 1);

    // The slot argument works both ways: it carries the wanted position in and, on success, the
    // new entry's handle out. It therefore has to be set again before another call.
    int32_t slot = 5;
    // The name is new here, so the refusal comes from position 5 alone. The next attempt turns
    // this round, with a free position but a name the list already holds.
    EXPECT_EQ(FeatCreateProperty(list, "Again", FEAT_TYPE_INT, 1, 7, "", &slot, kOwner),
              FEAT_E_LIST_ENTRY_OCCUPIED);
    EXPECT_EQ(lastText(), "List entry occupied already");
    slot = FEAT_POS_ANY;
    EXPECT_EQ(FeatCreateProperty(list, "Five", FEAT_TYPE_INT, 1, 7, "", &slot, kOwner),
              FEAT_E_COMPONENT_ALREADY_REGISTERED);

    // Siblings are ordered by position, not by creation. The list now holds 0, 1, 5 and 6, so the
    // entry made first has 0 as its first sibling and 6 as its next.
    EXPECT_EQ(info(top, kAttrFirstChild) & 0xFFFF, 0);
    EXPECT_EQ(info(p5, kAttrFirstSibling) & 0xFFFF, 0);
    EXPECT_EQ(info(p5, kAttrLastSibling) & 0xFFFF, 6);
    EXPECT_EQ(info(p5, kAttrNext) & 0xFFFF, 6);
    EXPECT_EQ(info(top, kAttrEntries), 4);
    // The child count is asked with three parameter records, whereas info() reads kAttrEntries
    // with none. Both come to 4 for this list.
    FeatInfoRecord three[3] = {{8, 0, 0}, {8, 0, 0}, {5, 0, 0}};
    FeatInfoRecord out{};
    EXPECT_EQ(FeatGetInfo(top, kAttrChildCount, three, 3, &out, 1, kOwner), 0);
    EXPECT_EQ(out.value, 4);

    const char* name = "Five";
    FeatInfoRecord byName{4, 0, reinterpret_cast<int64_t>(name)};
    // The name search starts from a sibling, here the entry at position 0, and finds another entry
    // of the same list. kAttrHasChild is asked of the parent's entry instead and answers 1, not a
    // handle.
    EXPECT_EQ(FeatGetInfo(info(top, kAttrFirstChild), kAttrByName, &byName, 1, &out, 1, kOwner), 0);
    EXPECT_EQ(out.value, p5);
    EXPECT_EQ(FeatGetInfo(top, kAttrHasChild, &byName, 1, &out, 1, kOwner), 0);
    EXPECT_EQ(out.value, 1);
    name = "Missing";
    // The record holds the address as a number, so pointing name at other text has no effect on it
    // until the address is stored again.
    byName.value = reinterpret_cast<int64_t>(name);
    EXPECT_EQ(FeatGetInfo(p5, kAttrByName, &byName, 1, &out, 1, kOwner), FEAT_E_COMPONENT_NOT_FOUND);
    EXPECT_NE(lastText().find("Missing"), std::string::npos);
}

// Builds A holding B and D, with C inside B. Deleting B's list must take C and B's own entry in A
// with it and leave D alone, so A's entries drop from 2 to 1.
TEST_F(StoreBasics, DeleteListRemovesEverythingBelowAndItsEntry) {
    FeatHandle a = makeList(0, "A");
    FeatHandle b = makeList(listOf(a), "B");
    FeatHandle c = makeProperty(listOf(b), "C", FEAT_TYPE_INT, 0x7);
    FeatHandle d = makeProperty(listOf(a), "D", FEAT_TYPE_INT, 0x7);
    // A and B make 2, so the root list is not part of this count.
    EXPECT_EQ(FeatTestListCount(), 2);
    EXPECT_EQ(FeatDeleteList(listOf(b), kOwner), 0);
    EXPECT_EQ(info(b, kAttrValid), 0);
    EXPECT_EQ(info(c, kAttrValid), 0);
    EXPECT_EQ(info(d, kAttrValid), 1);
    EXPECT_EQ(info(a, kAttrEntries), 1);
    // The number has to be read before the delete, because the entry it is read through disappears
    // along with the list. It is needed again below to recognise the reused number.
    int32_t aList = listOf(a);
    EXPECT_EQ(FeatDeleteList(aList, kOwner), 0);
    EXPECT_EQ(FeatTestListCount(), 0);
    EXPECT_EQ(info(0, kAttrFirstChild), -1);
    // Numbers are handed out again.
    int32_t again = -1;
    EXPECT_EQ(FeatCreateList(&again, "Again", 0, 3, kOwner), 0);
    EXPECT_EQ(again, aList);
    // The root list cannot be deleted, and that has its own error, distinct from the one for a
    // number that names no list.
    EXPECT_EQ(FeatDeleteList(0, kOwner), FEAT_E_UNSUPPORTED_OPERATION);
    EXPECT_EQ(FeatDeleteList(999, kOwner), FEAT_E_INVALID_LIST_ID);
}

// Creates unlinked lists until the store refuses, which happens after 0xFFFE = 65534 of them. The
// numbers have to fit the 16 bits a handle gives them. Once the store is full, deleting one list
// leaves a single free number, so the next create must return exactly that one.
TEST_F(StoreBasics, RunningOutOfListsIsAnError) {
    std::vector<int32_t> made;
    int32_t number = 0;
    int32_t rc = 0;
    while ((rc = FeatCreateList(&number, "L", 0, 3, kOwner)) == 0) {
        made.push_back(number);
    }
    EXPECT_EQ(rc, FEAT_E_CANT_ALLOCATE_NEW_LIST);
    EXPECT_EQ(lastText(), "Cannot allocate a new list until an old one has been deleted");
    EXPECT_EQ(made.size(), 0xFFFEu);
    EXPECT_EQ(FeatDeleteList(made[100], kOwner), 0);
    EXPECT_EQ(FeatCreateList(&number, "L", 0, 3, kOwner), 0);
    EXPECT_EQ(number, made[100]);
}

// Two different rules stop a cycle. A already hangs in the root, so linking it into B fails
// because it has an owner. The loose list has no owner, so there the store must notice that the
// target lies inside the very list being linked.
TEST_F(StoreBasics, ListCannotContainItself) {
    FeatHandle a = makeList(0, "A");
    FeatHandle b = makeList(listOf(a), "B");
    int32_t slot = FEAT_POS_APPEND;
    EXPECT_EQ(FeatDeriveList(listOf(b), listOf(a), &slot, kOwner), FEAT_E_COMPONENT_HAS_OWNER_ALREADY);
    int32_t loose = -1;
    ASSERT_EQ(FeatCreateList(&loose, "Loose", 0, 3, kOwner), 0);
    FeatHandle inner = makeList(loose, "Inner");
    // Inner sits in the loose list, so this link would make the loose list its own descendant.
    EXPECT_EQ(FeatDeriveList(listOf(inner), loose, &slot, kOwner), FEAT_E_INCOMPATIBLE_COMPONENTS);
}

// The property starts with two values. An owner write of three from index 0 grows it to three, so
// index 2 becomes the last one that can be read.
TEST_F(StoreBasics, ValuesCountsAndLimits) {
    int32_t list = listOf(makeList(0, "A"));
    FeatHandle p = makeProperty(list, "V", FEAT_TYPE_INT64, 0x7, FEAT_POS_APPEND, 2);
    EXPECT_EQ(info(p, kAttrCount), 2);
    int64_t three[3] = {-1, 0, std::numeric_limits<int64_t>::max()};
    FeatValueRecord rec{FEAT_TYPE_INT64, 0, 3, three};
    ASSERT_EQ(FeatWriteValues(p, &rec, 0, FEAT_WRITE_VALUES, nullptr, 0, kOwner), 0);
    EXPECT_EQ(info(p, kAttrCount), 3);
    int64_t back[3] = {};
    FeatValueRecord in{FEAT_TYPE_INT64, 0, 3, back};
    ASSERT_EQ(FeatReadValues(p, &in, 0, kOwner), 0);
    EXPECT_EQ(std::vector<int64_t>(back, back + 3), std::vector<int64_t>(three, three + 3));
    in.count = 2;
    // Two values from index 2 would need indexes 2 and 3, and the last is 2. The read fails as a
    // whole instead of returning the one value that exists.
    EXPECT_EQ(FeatReadValues(p, &in, 2, kOwner), FEAT_E_VAL_ID_OUT_OF_BOUNDS);
    // A record must name the property's own type. A 64-bit integer property is not read through a
    // record of the narrower integer type.
    FeatValueRecord wrongType{FEAT_TYPE_INT, 0, 1, back};
    EXPECT_EQ(FeatReadValues(p, &wrongType, 0, kOwner), FEAT_E_INVALID_VALUE_TYPE);

    // Limits at -1, -2, -3; unset ones read as the type's range.
    in.count = 1;
    ASSERT_EQ(FeatReadValues(p, &in, FEAT_INDEX_MAX, kOwner), 0);
    EXPECT_EQ(back[0], std::numeric_limits<int64_t>::max());
    int64_t min = 10;
    FeatValueRecord minRec{FEAT_TYPE_INT64, 0, 1, &min};
    ASSERT_EQ(FeatWriteValues(p, &minRec, FEAT_INDEX_MIN, 1, nullptr, 0, kOwner), 0);
    ASSERT_EQ(FeatReadValues(p, &in, FEAT_INDEX_MIN, kOwner), 0);
    EXPECT_EQ(back[0], 10);
    // The owner's own values may lie below the minimum.
    EXPECT_EQ(FeatReadValues(p, &in, 0, kOwner), 0);
    EXPECT_EQ(back[0], -1);

    // Setting the count resizes the property without writing values, here from 3 to 7.
    FeatInfoRecord count{5, 0, 7};
    ASSERT_EQ(FeatSetInfo(p, kAttrCount, &count, 1, kOwner), 0);
    EXPECT_EQ(info(p, kAttrCount), 7);
}

TEST_F(StoreBasics, TextValuesPointIntoTheStore) {
    int32_t list = listOf(makeList(0, "A"));
    FeatHandle t = makeProperty(list, "T", FEAT_TYPE_TEXT, 0x7);
    ASSERT_EQ(writeText(t, "hello"), 0);
    EXPECT_EQ(readText(t), "hello");
    // Null is accepted as a text value and reads back as empty. readText() maps a null pointer to
    // an empty string, so the two look alike here.
    ASSERT_EQ(writeText(t, nullptr), 0);
    EXPECT_EQ(readText(t), "");
}

// One client write to a property limited to -12 to 12, with the code it must return. The text in
// what becomes part of the test name, so it has to be unique and made of letters, digits and
// underscores.
struct ClientCase {
    const char* what;
    int32_t flags;
    double value;
    int32_t expected;
};

class ClientWrites : public StoreTest, public ::testing::WithParamInterface<ClientCase> {};

// Sets both limits as owner, then tries the value as client. FeatCheckValues must give the same
// verdict on the value without the client's access, and the owner's write of that value must
// succeed in every case, NaN and infinities included.
TEST_P(ClientWrites, RespectFlagsLimitsAndDictionary) {
    const ClientCase& c = GetParam();
    int32_t list = listOf(makeList(0, "A"));
    FeatHandle p = makeProperty(list, "Gain", FEAT_TYPE_DOUBLE, c.flags);
    double max = 12.0, min = -12.0;
    FeatValueRecord r{FEAT_TYPE_DOUBLE, 0, 1, &max};
    ASSERT_EQ(FeatWriteValues(p, &r, FEAT_INDEX_MAX, 1, nullptr, 0, kOwner), 0);
    r.values = &min;
    ASSERT_EQ(FeatWriteValues(p, &r, FEAT_INDEX_MIN, 1, nullptr, 0, kOwner), 0);
    EXPECT_EQ(writeDouble(p, c.value, kClient), c.expected) << c.what;
    FeatValueRecord check{FEAT_TYPE_DOUBLE, 0, 1, const_cast<double*>(&c.value)};
    // The check runs with owner access, so it does not stand in for the write-rights refusal. The
    // read-only case is left out of this comparison.
    if (c.expected != FEAT_E_NO_WRITE_RIGHTS) {
        EXPECT_EQ(FeatCheckValues(p, &check, 0, 1, nullptr, 0, kOwner), c.expected) << c.what;
    }
    // The plug-in's own writes pass whatever the client may not.
    EXPECT_EQ(writeDouble(p, c.value, kOwner), 0) << c.what;
}

// Flags 0x5 differ from 0x7 by bit 0x2, and without it the client may not write. NaN compares
// false with both limits, so plain less-than and greater-than tests would let it through; the
// store must report it as too large.
INSTANTIATE_TEST_SUITE_P(Store, ClientWrites,
                         ::testing::Values(ClientCase{"in_range", 0x7, 3.0, 0},
                                           ClientCase{"read_only", 0x5, 3.0, FEAT_E_NO_WRITE_RIGHTS},
                                           ClientCase{"above", 0x7, 12.5, FEAT_E_VAL_TOO_LARGE},
                                           ClientCase{"below", 0x7, -13.0, FEAT_E_VAL_TOO_SMALL},
                                           ClientCase{"nan", 0x7, std::nan(""), FEAT_E_VAL_TOO_LARGE},
                                           ClientCase{"inf", 0x7, INFINITY, FEAT_E_VAL_TOO_LARGE},
                                           ClientCase{"minus_inf", 0x7, -INFINITY, FEAT_E_VAL_TOO_SMALL}),
                         [](const ::testing::TestParamInfo<ClientCase>& p) {
                             return std::string(p.param.what);
                         });

TEST_F(StoreBasics, ClientReadOnlyWriteHasText) {
    int32_t list = listOf(makeList(0, "A"));
    FeatHandle p = makeProperty(list, "State", FEAT_TYPE_INT, 0x5);
    EXPECT_EQ(writeInt(p, 1, kClient), FEAT_E_NO_WRITE_RIGHTS);
    int32_t code = 0;
    int64_t size = 0;
    // Asking for code and size with a null buffer does not use up the error, so lastText() can
    // still fetch the message afterwards.
    FeatGetLastErrorText(&code, nullptr, &size);
    EXPECT_EQ(code, FEAT_E_NO_WRITE_RIGHTS);
    EXPECT_EQ(lastText(), "Component 'State' is read-only");
    // Flags 0x2 deny the client a read, while the owner reads the same property without an error.
    FeatHandle hidden = makeProperty(list, "NoRead", FEAT_TYPE_INT, 0x2);
    int64_t slot = 0;
    FeatValueRecord rec{FEAT_TYPE_INT, 0, 1, &slot};
    EXPECT_EQ(FeatReadValues(hidden, &rec, 0, kClient), FEAT_E_NO_READ_RIGHTS);
    EXPECT_EQ(FeatReadValues(hidden, &rec, 0, kOwner), 0);
}

// A dictionary limits what a client may store in an integer property, and it also lets text be
// written there: "Off" is looked up and stored as 0. Text without an entry is refused, just like
// the unlisted number 2.
TEST_F(StoreBasics, DictionaryAndTextWrites) {
    int32_t list = listOf(makeList(0, "A"));
    FeatHandle mode = makeProperty(list, "Mode", FEAT_TYPE_INT, 0x7);
    ASSERT_EQ(addDict(mode, "Off", 0), 0);
    ASSERT_EQ(addDict(mode, "On", 1), 0);
    EXPECT_EQ(writeInt(mode, 2, kClient), FEAT_E_INVALID_VALUE);
    EXPECT_EQ(writeInt(mode, 1, kClient), 0);
    EXPECT_EQ(writeText(mode, "Off", kClient), 0);
    EXPECT_EQ(readInt(mode), 0);
    EXPECT_EQ(writeText(mode, "Maybe", kClient), FEAT_E_INVALID_VALUE);

    // Flags 0x27 are 0x7 plus 0x20, which makes the entries combinable as bits. 9 is 1 + 8 and
    // passes as Apple with Kiwi, while 4 is covered by no entry and fails.
    FeatHandle fruit = makeProperty(list, "Fruit", FEAT_TYPE_INT, 0x27);
    for (auto [t, v] : {std::pair{"Apple", 1}, {"Orange", 2}, {"Kiwi", 8}}) {
        ASSERT_EQ(addDict(fruit, t, v), 0);
    }
    EXPECT_EQ(writeText(fruit, "Kiwi"), 0);
    EXPECT_EQ(readInt(fruit), 8);
    EXPECT_EQ(writeInt(fruit, 9, kClient), 0);
    EXPECT_EQ(writeInt(fruit, 4, kClient), FEAT_E_INVALID_VALUE);
    char text[64];
    int64_t size = sizeof text;
    // The refused write of 4 left 9 in place, so the text joins the names of 1 and 8.
    ASSERT_EQ(FeatGetValueAsString(fruit, nullptr, text, &size, 0, kOwner), 0);
    EXPECT_STREQ(text, "Apple | Kiwi");
}

// A null format means the property's own, and a format given in the call replaces it for that
// call. The size goes in as the buffer's capacity and comes back as the room needed.
TEST_F(StoreBasics, ValueAsStringFormatsAndAsksForRoom) {
    int32_t list = listOf(makeList(0, "A"));
    FeatHandle gain = makeProperty(list, "Gain", FEAT_TYPE_DOUBLE, 0x7, FEAT_POS_APPEND, 1, "%0.3f dB");
    ASSERT_EQ(writeDouble(gain, 1.5), 0);
    char text[16];
    int64_t size = sizeof text;
    ASSERT_EQ(FeatGetValueAsString(gain, nullptr, text, &size, 0, kOwner), 0);
    EXPECT_STREQ(text, "1.500 dB");
    size = 4;
    EXPECT_EQ(FeatGetValueAsString(gain, nullptr, text, &size, 0, kOwner), FEAT_E_INPUT_BUFFER_TOO_SMALL);
    // "1.500 dB" has 8 characters, and the terminator makes 9.
    EXPECT_EQ(size, 9);
    // The failed call left the needed size in this variable, so the real capacity is put back
    // before the buffer is used again.
    size = sizeof text;
    ASSERT_EQ(FeatGetValueAsString(gain, "%.1f", text, &size, 0, kOwner), 0);
    EXPECT_STREQ(text, "1.5");
    // A format that does not suit the value is refused, never handed to printf.
    EXPECT_EQ(FeatGetValueAsString(gain, "%s%s", text, &size, 0, kOwner), FEAT_E_INVALID_INPUT_PARAMETER);
    EXPECT_EQ(FeatGetValueAsString(gain, "%*d", text, &size, 0, kOwner), FEAT_E_INVALID_INPUT_PARAMETER);
    int32_t slot = FEAT_POS_APPEND;
    // The format is checked when the property is created too: "%s" would treat an integer as a
    // pointer.
    EXPECT_EQ(FeatCreateProperty(list, "Bad", FEAT_TYPE_INT, 1, 7, "%s", &slot, kOwner),
              FEAT_E_INVALID_INPUT_PARAMETER);
    FeatHandle hex = makeProperty(list, "Hex", FEAT_TYPE_INT64, 0x7, FEAT_POS_APPEND, 1, "0x%llx");
    // The value is above the 32-bit signed maximum of 2147483647, so it has to pass through
    // formatting with its full 64-bit width to print as 0xc0a80000.
    int64_t v = 0xC0A80000;
    FeatValueRecord rec{FEAT_TYPE_INT64, 0, 1, &v};
    ASSERT_EQ(FeatWriteValues(hex, &rec, 0, 1, nullptr, 0, kOwner), 0);
    size = sizeof text;
    ASSERT_EQ(FeatGetValueAsString(hex, nullptr, text, &size, 0, kOwner), 0);
    EXPECT_STREQ(text, "0xc0a80000");
}

// Flags 0x807 add 0x800 to the usual 0x7 for a text property that holds raw bytes. The data has a
// zero in the middle, so its length of 4 must be passed along; counting to the terminator would
// stop at 2.
TEST_F(StoreBasics, BinaryValues) {
    int32_t list = listOf(makeList(0, "A"));
    FeatHandle b = makeProperty(list, "Blob", FEAT_TYPE_TEXT, 0x807);
    const char data[] = {'D', 'E', 0, 'B'};
    const char* ptr = data;
    // The record points at the pointer, not at the bytes, as it does for ordinary text.
    FeatValueRecord rec{FEAT_TYPE_TEXT, 0, 1, &ptr};
    FeatInfoRecord length{5, 0, 4};
    ASSERT_EQ(FeatWriteValues(b, &rec, 0, FEAT_WRITE_BINARY, &length, 1, kOwner), 0);
    FeatInfoRecord index{1, 0, 0};
    FeatInfoRecord out{};
    ASSERT_EQ(FeatGetInfo(b, kAttrByteLength, &index, 1, &out, 1, kOwner), 0);
    EXPECT_EQ(out.value, 4);
    char back[4] = {};
    // A buffer of 3 bytes for a 4-byte value is refused rather than filled with a shortened copy.
    EXPECT_EQ(FeatReadBlock(b, back, 3, 0, kOwner), FEAT_E_INPUT_BUFFER_TOO_SMALL);
    ASSERT_EQ(FeatReadBlock(b, back, 4, 0, kOwner), 0);
    EXPECT_EQ(std::memcmp(back, data, 4), 0);
    // With attribute 49 set to 2, the client's 4-byte write is too large.
    FeatInfoRecord max{1, 0, 2};
    ASSERT_EQ(FeatSetInfo(b, 49, &max, 1, kOwner), 0);
    EXPECT_EQ(FeatWriteValues(b, &rec, 0, FEAT_WRITE_BINARY, &length, 1, kClient), FEAT_E_VAL_TOO_LARGE);
}

// Bit 0x40, present in 0x47, lets a client change the number of values. Without it, three values
// into a property of two are refused, while a write to the existing index 1 passes and keeps the
// count at 2.
TEST_F(StoreBasics, ClientsKeepTheSizeOfFixedProperties) {
    int32_t list = listOf(makeList(0, "A"));
    FeatHandle fixed = makeProperty(list, "Fixed", FEAT_TYPE_INT, 0x7, FEAT_POS_APPEND, 2);
    FeatHandle vec = makeProperty(list, "Vec", FEAT_TYPE_INT, 0x47, FEAT_POS_APPEND, 2);
    // Integer values travel in 64-bit slots even when the type is the narrower one, hence the
    // int64_t array.
    int64_t three[3] = {1, 2, 3};
    FeatValueRecord rec{FEAT_TYPE_INT, 0, 3, three};
    EXPECT_EQ(FeatWriteValues(fixed, &rec, 0, 1, nullptr, 0, kClient), FEAT_E_NO_MODIFY_SIZE_RIGHTS);
    EXPECT_EQ(FeatWriteValues(vec, &rec, 0, 1, nullptr, 0, kClient), 0);
    EXPECT_EQ(info(vec, kAttrCount), 3);
    EXPECT_EQ(writeInt(fixed, 5, kClient, 1), 0);
    EXPECT_EQ(info(fixed, kAttrCount), 2);
}

TEST_F(StoreBasics, AttributesAndStamps) {
    FeatHandle a = makeList(0, "A");
    FeatHandle b = makeList(listOf(a), "B");
    FeatHandle p = makeProperty(listOf(b), "P", FEAT_TYPE_INT, 0x7);
    // Stamps are taken before the write because the test relies on their growing, not on
    // particular numbers. A write to P must raise them on both lists above it.
    int64_t before = info(a, kAttrStamp);
    int64_t bBefore = info(b, kAttrStamp);
    ASSERT_EQ(writeInt(p, 3), 0);
    EXPECT_GT(info(a, kAttrStamp), before);
    EXPECT_GT(info(b, kAttrStamp), bBefore);
    // One write gives the property and its outermost list the same stamp.
    EXPECT_EQ(info(p, kAttrStamp), info(a, kAttrStamp));

    // The first record says whether to set (1) or clear (0), the second which flag. Setting it
    // turns 0x7 into 0x17, and clearing it brings 0x7 back with the other bits untouched.
    FeatInfoRecord flags[2] = {{5, 0, 1}, {4, 0, FEAT_FLAG_HIDDEN}};
    ASSERT_EQ(FeatSetInfo(p, kAttrFlags, flags, 2, kOwner), 0);
    EXPECT_EQ(info(p, kAttrFlags), 0x17);
    flags[0].value = 0;
    ASSERT_EQ(FeatSetInfo(p, kAttrFlags, flags, 2, kOwner), 0);
    EXPECT_EQ(info(p, kAttrFlags), 0x7);
    const char* text = "shown";
    FeatInfoRecord rec{4, 0, reinterpret_cast<int64_t>(text)};
    ASSERT_EQ(FeatSetInfo(b, kAttrDisplayText, &rec, 1, kOwner), 0);
    EXPECT_EQ(infoText(b, kAttrDisplayText), "shown");
    FeatInfoRecord level{11, 0, 2};
    ASSERT_EQ(FeatSetInfo(p, kAttrLevel, &level, 1, kOwner), 0);
    EXPECT_EQ(info(p, kAttrLevel), 2);
    EXPECT_EQ(infoText(p, kAttrName), "P");
    EXPECT_EQ(infoText(b, kAttrName), "B");
    // The owner of an entry is the handle of the list's entry, not the list's number.
    EXPECT_EQ(info(p, kAttrOwner), b);
    EXPECT_EQ(FeatSetInfo(p, 77, &rec, 1, kOwner), FEAT_E_UNSUPPORTED_PARAMETER);
    // Flags 0x7 let a client write P's value, but that right does not extend to this attribute.
    EXPECT_EQ(FeatSetInfo(p, kAttrLevel, &level, 1, kClient), FEAT_E_NO_WRITE_RIGHTS);
    FeatInfoRecord out{};
    // The handle points into list 0x7FFF, which was not created. Asking for a name there is an
    // error, unlike asking for validity.
    EXPECT_EQ(FeatGetInfo(0x7FFF0001, kAttrName, nullptr, 0, &out, 1, kOwner), FEAT_E_COMPONENT_ID_INVALID);
}

// Change handlers: each call records (method, subject).
struct Seen {
    FeatHandle method;
    FeatHandle subject;
};
// Calls in the order they happened. The callbacks are plain functions that capture nothing, so
// they report through this global, and tests empty it before the write they want to observe.
std::vector<Seen> gSeen;

// Takes the subject from the first parameter and records -1 if there is none. It also checks that
// the user data given at registration arrives with its kind intact.
int32_t recordCall(FeatHandle method, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                   FeatInfoRecord* params) {
    EXPECT_NE(context, nullptr);
    EXPECT_EQ(userData[0].kind, 3);
    gSeen.push_back({method, context->paramCount > 0 ? static_cast<FeatHandle>(params[0].value) : -1});
    return 0;
}

class ChangeHandlers : public StoreTest {
protected:
    // Registers recordCall at the lowest free position and returns the method's handle, which the
    // store writes back into slot. The fixture's address just serves as user data and is not
    // dereferenced by the callback.
    FeatHandle registerHandler(int32_t list, const char* name) {
        FeatInfoRecord data{3, 0, reinterpret_cast<int64_t>(this)};
        int32_t slot = FEAT_POS_ANY;
        EXPECT_EQ(FeatRegisterMethod(list, name, &recordCall, &data, 1, 1, &slot, kOwner), 0) << lastText();
        return slot;
    }
    void SetUp() override {
        // The store is reset before the record is emptied, so each test starts with no entries and
        // no recorded calls.
        StoreTest::SetUp();
        gSeen.clear();
    }
};

// Handlers sit on the property and on the list two levels up, with none on Inner between them. A
// write must call the property's own handler first and the list's after it, each with the entry it
// was attached to as subject.
TEST_F(ChangeHandlers, FireOnOwnAndClientWritesNotOnAttributes) {
    int32_t callbacks = listOf(makeList(0, "Callbacks"));
    FeatHandle onProp = registerHandler(callbacks, "OnProp@ii");
    FeatHandle onList = registerHandler(callbacks, "OnList@ii");
    FeatHandle tmpl = makeList(0, "Template");
    FeatHandle inner = makeList(listOf(tmpl), "Inner");
    FeatHandle mode = makeProperty(listOf(inner), "Mode", FEAT_TYPE_INT, 0x7);
    ASSERT_EQ(FeatSetChangeHandler(mode, onProp, 0, kOwner), 0);
    ASSERT_EQ(FeatSetChangeHandler(tmpl, onList, 0, kOwner), 0);

    ASSERT_EQ(writeInt(mode, 1), 0);
    ASSERT_EQ(gSeen.size(), 2u);
    EXPECT_EQ(gSeen[0].method, onProp);
    EXPECT_EQ(gSeen[0].subject, mode);
    EXPECT_EQ(gSeen[1].method, onList);
    EXPECT_EQ(gSeen[1].subject, tmpl);

    gSeen.clear();
    // The value is 1 already, and both handlers still fire: a successful write counts, not a
    // difference in value.
    ASSERT_EQ(writeInt(mode, 1, kClient), 0);
    EXPECT_EQ(gSeen.size(), 2u);
    gSeen.clear();
    FeatInfoRecord level{11, 0, 1};
    ASSERT_EQ(FeatSetInfo(mode, kAttrLevel, &level, 1, kOwner), 0);
    EXPECT_TRUE(gSeen.empty());
    // Index 5 lies outside this one-value property, so the client's write is refused, and a
    // refused write must not reach the handlers.
    EXPECT_EQ(writeInt(mode, 1, kClient, 5), FEAT_E_NO_MODIFY_SIZE_RIGHTS);
    EXPECT_TRUE(gSeen.empty());
}

// A handler on any one level fires for a write of a property below it, whichever level holds it.
TEST_F(ChangeHandlers, FireFromEachLevelAboveAOneValueWrite) {
    int32_t callbacks = listOf(makeList(0, "Callbacks"));
    FeatHandle onChange = registerHandler(callbacks, "OnChange@ii");
    FeatHandle outer = makeList(0, "Outer");
    FeatHandle inner = makeList(listOf(outer), "Inner");
    FeatHandle p = makeProperty(listOf(inner), "P", FEAT_TYPE_INT64, 0x7);
    // Six rounds: three places for the handler, each with owner and client access. The handler is
    // detached at the end of a round, otherwise the next place would record two calls instead of
    // one.
    for (FeatHandle watched : {p, inner, outer}) {
        for (int32_t access : {kOwner, kClient}) {
            ASSERT_EQ(FeatSetChangeHandler(watched, onChange, 0, kOwner), 0);
            gSeen.clear();
            int64_t v = 5;
            FeatValueRecord rec{FEAT_TYPE_INT64, 0, 1, &v};
            ASSERT_EQ(FeatWriteValues(p, &rec, 0, FEAT_WRITE_VALUES, nullptr, 0, access), 0);
            ASSERT_EQ(gSeen.size(), 1u) << watched << " " << access;
            EXPECT_EQ(gSeen[0].subject, watched);
            ASSERT_EQ(FeatSetChangeHandler(watched, FEAT_NO_HANDLE, 0, kOwner), 0);
        }
    }
    // With every handler gone, the write fires nothing.
    gSeen.clear();
    int64_t v = 6;
    FeatValueRecord rec{FEAT_TYPE_INT64, 0, 1, &v};
    ASSERT_EQ(FeatWriteValues(p, &rec, 0, FEAT_WRITE_VALUES, nullptr, 0, kOwner), 0);
    EXPECT_TRUE(gSeen.empty());
}

// Copies a list whose entry and property both carry handlers, links the copy elsewhere and writes
// to it. The handlers must come along and report the copy's handles, while the original keeps its
// value.
TEST_F(ChangeHandlers, CopiesKeepTheirHandlers) {
    int32_t callbacks = listOf(makeList(0, "Callbacks"));
    FeatHandle onProp = registerHandler(callbacks, "OnProp@ii");
    FeatHandle onList = registerHandler(callbacks, "OnList@ii");
    FeatHandle tmpl = makeList(0, "Aoi");
    FeatHandle x = makeProperty(listOf(tmpl), "X", FEAT_TYPE_INT, 0x7);
    ASSERT_EQ(FeatSetChangeHandler(x, onProp, 0, kOwner), 0);
    ASSERT_EQ(FeatSetChangeHandler(tmpl, onList, 0, kOwner), 0);

    FeatHandle dest = makeList(0, "Dest");
    int32_t copy = -1;
    ASSERT_EQ(FeatCreateListCopyEx(&copy, listOf(tmpl), nullptr, kOwner), 0);
    int32_t slot = FEAT_POS_ANY;
    // The copy starts out with a list number alone. Linking it creates its entry, whose handle
    // comes back in slot and is the subject the list handler later reports.
    ASSERT_EQ(FeatDeriveList(listOf(dest), copy, &slot, kOwner), 0);
    EXPECT_EQ(infoText(slot, kAttrName), "Aoi");
    // X was the first entry of the original, at position 0, and the copy keeps positions. Its
    // handle can therefore be built from the new list number.
    FeatHandle copiedX = (copy << 16) | 0;
    ASSERT_EQ(writeInt(copiedX, 640, kClient), 0);
    ASSERT_EQ(gSeen.size(), 2u);
    EXPECT_EQ(gSeen[0].subject, copiedX);
    EXPECT_EQ(gSeen[1].subject, slot);
    EXPECT_EQ(readInt(x), 0);
}

int32_t gDepth = 0;
// Writes to the property that triggered it, which triggers it again. It has no stopping condition
// of its own, so the nesting ends only if the store ends it.
int32_t writeAgain(FeatHandle, int32_t, FeatInfoRecord*, FeatCallContext*, FeatInfoRecord* params) {
    ++gDepth;
    writeInt(static_cast<FeatHandle>(params[0].value), gDepth);
    return 0;
}

TEST_F(ChangeHandlers, AHandlerWritingWhatItWatchesEnds) {
    int32_t list = listOf(makeList(0, "A"));
    int32_t slot = FEAT_POS_ANY;
    FeatInfoRecord data{3, 0, 0};
    ASSERT_EQ(FeatRegisterMethod(list, "Again@ii", &writeAgain, &data, 1, 1, &slot, kOwner), 0);
    FeatHandle p = makeProperty(list, "P", FEAT_TYPE_INT, 0x7);
    ASSERT_EQ(FeatSetChangeHandler(p, slot, 0, kOwner), 0);
    gDepth = 0;
    ASSERT_EQ(writeInt(p, 0), 0);
    // The first write starts call 1, whose own write starts call 2, and so on. The write made by
    // call 8 starts no ninth.
    EXPECT_EQ(gDepth, 8);
}

// Without parameters it sets an error text and returns -2112. Otherwise it hands its user data
// back through the context's result and returns twice the first parameter, so a test can tell the
// two return channels apart.
int32_t failingMethod(FeatHandle, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                      FeatInfoRecord* params) {
    if (context->paramCount < 1) {
        FeatSetErrorText(-2112, "No parameters specified");
        return -2112;
    }
    context->result = FeatInfoRecord{3, 0, userData[0].value};
    return static_cast<int32_t>(params[0].value) * 2;
}

TEST_F(StoreBasics, MethodsCallAndReportErrors) {
    int32_t list = listOf(makeList(0, "Methods"));
    FeatInfoRecord data{3, 0, 0x1234};
    int32_t slot = 4;
    ASSERT_EQ(FeatRegisterMethod(list, "Twice@ii", &failingMethod, &data, 1, 1, &slot, kOwner), 0);
    EXPECT_EQ(info(slot, kAttrType), FEAT_KIND_METHOD);
    FeatInfoRecord object{};
    // The object pointer is the user data record given at registration, returned without calling
    // the method.
    ASSERT_EQ(FeatGetObjectPointer(slot, 0, 0, &object, kOwner), 0);
    EXPECT_EQ(object.kind, 3);
    EXPECT_EQ(object.value, 0x1234);

    FeatInfoRecord param{1, 0, 21};
    int32_t result = 0;
    FeatInfoRecord resultRecord{};
    // The store's return code tells whether the call took place; the method's own code comes back
    // in result, here 21 * 2 = 42.
    ASSERT_EQ(FeatCallMethod(slot, &param, 1, &result, &resultRecord, kClient), 0);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(resultRecord.value, 0x1234);
    // The method fails, yet the call itself returns 0. The failure shows in result and in the text
    // the method set. The result record may be null.
    ASSERT_EQ(FeatCallMethod(slot, nullptr, 0, &result, nullptr, kClient), 0);
    EXPECT_EQ(result, -2112);
    EXPECT_EQ(lastText(), "No parameters specified");

    int32_t bad = FEAT_POS_ANY;
    // A method name needs a signature after an @ sign. The next name has one, so there the null
    // function pointer is what gets refused.
    EXPECT_EQ(FeatRegisterMethod(list, "NoSignature", &failingMethod, &data, 1, 1, &bad, kOwner),
              FEAT_E_INVALID_PARAMETER_LIST);
    EXPECT_EQ(FeatRegisterMethod(list, "Null@i", nullptr, &data, 1, 1, &bad, kOwner),
              FEAT_E_METHOD_PTR_INVALID);
    EXPECT_EQ(FeatCallMethod(0, nullptr, 0, &result, nullptr, kClient), FEAT_E_NOT_A_METHOD);
}

TEST_F(StoreBasics, LastErrorTextTwoCallsAndPerThread) {
    FeatSetErrorText(-2012, "twelve");
    int64_t size = 0;
    int32_t code = 0;
    ASSERT_EQ(FeatGetLastErrorText(&code, nullptr, &size), 0);
    // Six letters and the terminator.
    EXPECT_EQ(size, 7);
    EXPECT_EQ(code, -2012);
    char small[3];
    size = sizeof small;
    // A buffer that is too small yields an error and the needed size, but that error does not
    // replace the stored text: "twelve" is still there at the end.
    EXPECT_EQ(FeatGetLastErrorText(&code, small, &size), FEAT_E_INPUT_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 7);
    std::string other;
    // Error texts are kept per thread. The join makes it sound to read other afterwards, and this
    // thread's text must have survived the other's.
    std::thread t([&] {
        FeatSetErrorText(-2000, "other thread");
        other = lastText();
    });
    t.join();
    EXPECT_EQ(other, "other thread");
    EXPECT_EQ(lastText(), "twelve");
}

// Locks nest on one thread: two locks need two unlocks, and a third unlock is an error. Building
// and reading the tree works while the lock is held. The lookup lock keeps a balance of its own.
TEST_F(StoreBasics, LocksAreReentrantAndBalanced) {
    ASSERT_EQ(FeatLockTree(0), 0);
    ASSERT_EQ(FeatLockTree(1), 0);
    FeatHandle a = makeList(0, "A");
    EXPECT_EQ(info(a, kAttrValid), 1);
    EXPECT_EQ(FeatUnlockTree(), 0);
    EXPECT_EQ(FeatUnlockTree(), 0);
    EXPECT_NE(FeatUnlockTree(), 0);
    ASSERT_EQ(FeatLockLookup(-1), 0);
    ASSERT_EQ(FeatLockLookup(0), 0);
    EXPECT_EQ(FeatUnlockLookup(), 0);
    EXPECT_EQ(FeatUnlockLookup(), 0);
    EXPECT_NE(FeatUnlockLookup(), 0);
}

TEST_F(StoreBasics, SeamsFailCountAndDump) {
    int32_t list = listOf(makeList(0, "A"));
    FeatHandle p = makeProperty(list, "P", FEAT_TYPE_INT, 0x7, 3);
    // Arms the second call from here on to fail with -2030. Arming also restarts the call count,
    // which is why it reads 3 below although the tree was built before.
    FeatTestFailCall(2, -2030);
    EXPECT_EQ(writeInt(p, 1), 0);
    EXPECT_EQ(writeInt(p, 2), -2030);
    EXPECT_EQ(writeInt(p, 3), 0);
    EXPECT_EQ(FeatTestCallCount(), 3);
    FeatTestFailCall(0, 0);
    EXPECT_EQ(readInt(p), 3);
    // The failed write of 2 was counted as a call but not as a write, and it did not reach the
    // value.
    EXPECT_EQ(FeatTestWriteCount(p), 2);
    ASSERT_EQ(addDict(p, "Three", 3), 0);
    int64_t size = 0;
    // The first call, with a null buffer, reports the size; the second fills a string of that
    // length.
    ASSERT_EQ(FeatTestDumpTree(nullptr, &size), 0);
    std::string dump(static_cast<size_t>(size), '\0');
    ASSERT_EQ(FeatTestDumpTree(dump.data(), &size), 0);
    EXPECT_NE(dump.find("[1] A list flags=0x3"), std::string::npos) << dump;
    // A property is indented below its list and shown with its position, 3 here, then its flags,
    // values and dictionary.
    EXPECT_NE(dump.find("    [3] P int flags=0x7 values=[3] dict={Three=3}"), std::string::npos) << dump;
}

// Spoils the arguments one at a time, so that the code returned belongs to that fault.
TEST_F(StoreBasics, BadArgumentsAreErrors) {
    EXPECT_EQ(FeatCreateList(nullptr, "x", 0, 3, kOwner), FEAT_E_INVALID_INPUT_PARAMETER);
    int32_t n;
    EXPECT_EQ(FeatCreateList(&n, "", 0, 3, kOwner), FEAT_E_INVALID_INPUT_PARAMETER);
    EXPECT_EQ(FeatCreateList(&n, "x", 0, 3, 7), FEAT_E_UNSUPPORTED_PARAMETER);
    EXPECT_EQ(FeatReadValues(0, nullptr, 0, kOwner), FEAT_E_NOT_A_PROPERTY);
    // 0x12345 does not fit into the 16 bits of a position. The slot is put right before the next
    // calls so that their own bad argument decides the outcome.
    int32_t slot = 0x12345;
    EXPECT_EQ(FeatCreateProperty(0, "x", 1, 1, 7, "", &slot, kOwner), FEAT_E_INVALID_INPUT_PARAMETER);
    slot = FEAT_POS_ANY;
    EXPECT_EQ(FeatCreateProperty(0, "x", 9, 1, 7, "", &slot, kOwner), FEAT_E_INVALID_VALUE_TYPE);
    EXPECT_EQ(FeatCreateProperty(0, "x", 1, -1, 7, "", &slot, kOwner), FEAT_E_INVALID_INPUT_PARAMETER);
    EXPECT_EQ(FeatGetInfo(0, 1, nullptr, 0, nullptr, 0, kOwner), FEAT_E_INVALID_INPUT_PARAMETER);
}

}  // namespace
