/*
 * Pins down the property-store behaviour that stage code builds on: creation flags, attributes,
 * handle layout, value limits, dictionaries and change handlers. Each test starts with a fresh
 * "Stage" list under the store root and creates its entries there. Writes go either through the
 * owner's Component and Property objects or through clientWriteInt, because the store treats the
 * two differently. Results are read back as raw attributes with FeatGetInfo.
 */
#include "driver/CreationFlags.h"
#include "driver/tests/DriverTestSupport.h"
#include "foundation/Component.h"
#include "foundation/Property.h"
#include "platform/featstore/featstore.h"

#include <gtest/gtest.h>

#include <string>

// What the stages rely on of the property store, checked against the store itself.
namespace kz::test {
namespace {

class StoreOperationsTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    list_ = Component(kStoreRoot).createList("Stage", 0, 0x3, 0xFFFE);
  }
  int property(const char* name, int flags, uint16_t position, int64_t count = 1) {
    return Component(list_).createProperty(name, FEAT_TYPE_INT, flags, count, "", position);
  }
  // Reads one integer attribute with owner access. A failed read is reported with the attribute's
  // number and yields 0 from the cleared record, so the test goes on.
  static int64_t info(int handle, int attribute) {
    FeatInfoRecord out{};
    EXPECT_EQ(FeatGetInfo(handle, attribute, nullptr, 0, &out, 1, FEAT_ACCESS_OWNER), 0) << attribute;
    return out.value;
  }
  int list_ = -1;
};

TEST_F(StoreOperationsTest, ReadOnlyCreationFlagsRefuseClientWrites) {
  const struct {
    int flags;
    bool writable;
  } cases[] = {{0x7, true}, {0x5, false}, {0x45, false}, {0x47, true}, {0x17, true}};
  uint16_t position = 0;
  for (const auto& c : cases) {
    const int p = property(("P" + std::to_string(position)).c_str(), c.flags, position);
    ++position;
    EXPECT_EQ(clientWriteInt(p, 1) == 0, c.writable) << std::hex << c.flags;
    EXPECT_EQ(Property(p).writeInt(2).handle(), p);  // the owner always writes
  }
}

TEST_F(StoreOperationsTest, FlagSixteenHidesAndShowsAgain) {
  const int p = property("Switch", 0x7, 0);
  // The new state comes first and the mask second: 1 sets the bits of the mask, 0 clears them.
  Component(p).setFlagState(1, 0x10);
  EXPECT_EQ(info(p, FEAT_ATTR_FLAGS) & 0x10, 0x10);
  Component(p).setFlagState(0, 0x10);
  EXPECT_EQ(info(p, FEAT_ATTR_FLAGS) & 0x10, 0);
  // Flags 23 and list values 19 carry it from the start.
  EXPECT_EQ(info(property("Deprecated", 23, 1), FEAT_ATTR_FLAGS) & 0x10, 0x10);
  // 19 is 0x13, the usual list flags 0x3 plus 0x10, just as 23 above is 0x7 plus 0x10.
  const int hiddenList = Component(list_).createList("Hidden", 0, 19, 2);
  EXPECT_EQ(info(hiddenList, FEAT_ATTR_FLAGS) & 0x10, 0x10);
}

TEST_F(StoreOperationsTest, AttributesTheStagesWriteReadBack) {
  const int p = property("Switch", 0x7, 0);
  Component(p).setLevel(2).setDocString("doc").setDisplayText("shown");
  Property(p).setRepresentation(3);
  // The property was created with one value, so this shows that the count can still grow
  // afterwards.
  Component(p).setValueCount(3);
  EXPECT_EQ(info(p, FEAT_ATTR_LEVEL), 2);
  EXPECT_EQ(info(p, FEAT_ATTR_REPRESENTATION), 3);
  EXPECT_EQ(info(p, FEAT_ATTR_VALUE_COUNT), 3);
  EXPECT_EQ(Component(p).readStringInfo(FEAT_ATTR_DOC), "doc");
  EXPECT_EQ(Component(p).readStringInfo(FEAT_ATTR_DISPLAY_TEXT), "shown");
}

TEST_F(StoreOperationsTest, AttributesTheStagesRead) {
  const int sub = Component(list_).createList("Sub", 0, 0x3, 5);
  const int a = Component(sub).createProperty("A", FEAT_TYPE_INT, 0x7, 1, "", 0);
  const int b = Component(sub).createProperty("B", FEAT_TYPE_INT, 0x7, 1, "", 1);
  EXPECT_EQ(info(sub, FEAT_ATTR_TYPE), FEAT_KIND_LIST);
  EXPECT_EQ(info(sub, FEAT_ATTR_FIRST_CHILD), a);
  EXPECT_EQ(info(a, FEAT_ATTR_NEXT), b);
  EXPECT_EQ(info(b, FEAT_ATTR_NEXT), -1);
  EXPECT_EQ(info(a, FEAT_ATTR_OWNER), sub);
  // The low 16 bits of a handle are the entry's position in its list, here the 5 that "Sub" was
  // created with. The high 16 bits are the number of the list it belongs to.
  EXPECT_EQ(uint32_t(info(a, FEAT_ATTR_OWNER)) & 0xFFFFu, 5u);
  EXPECT_EQ(uint32_t(info(sub, FEAT_ATTR_LIST)), uint32_t(a) >> 16);  // the list number of its entries
  // The search starts from an entry and finds its sibling, so any entry of a list can serve as the
  // way in.
  EXPECT_EQ(Component(a).findChild("B"), b);
  EXPECT_TRUE(Component(a).isValidHandle());
  // Positions 0 and 1 are taken; asking for an unused one gives an invalid handle.
  EXPECT_FALSE(Component(Component(a).listEntry(7)).isValidHandle());
  const int64_t stamp = info(b, FEAT_ATTR_STAMP);
  Property(b).writeInt(4);
  EXPECT_GT(info(b, FEAT_ATTR_STAMP), stamp);
}

TEST_F(StoreOperationsTest, DeriveAtTheNextFreePositionAndCheckWithoutWriting) {
  property("Taken", 0x7, 0);
  // 0xFFFF asks for the next free position. "Taken" holds 0, so the list lands at 1 and "Gain"
  // below can use 2.
  const int derived = Component(list_).createList("Next", 0, 0x3, 0xFFFF);
  EXPECT_EQ(uint32_t(derived) & 0xFFFFu, 1u);
  Property p(Component(list_).createProperty("Gain", FEAT_TYPE_DOUBLE, 0x7, 1, "%.3f", 2));
  // With the limits 0.1 and 10, the checks below accept 5 and refuse 11 and 0.05, and the stored 3
  // must survive all of them.
  p.writeDouble(10, kValueIndexMax).writeDouble(0.1, kValueIndexMin);
  p.writeDouble(3);
  EXPECT_TRUE(p.acceptsDouble(5));
  EXPECT_FALSE(p.acceptsDouble(11));
  EXPECT_FALSE(p.acceptsDouble(0.05));
  EXPECT_EQ(p.readDouble(), 3);
}

TEST_F(StoreOperationsTest, DictionaryKeepsCallOrder) {
  Property p(property("Enum", 0x7, 0));
  p.addDictEntryInt("On", 1).addDictEntryInt("Off", 0);
  EXPECT_EQ(info(p.handle(), FEAT_ATTR_DICT_COUNT), 2);
  FeatInfoRecord index{FEAT_REC_INTEGER, 0, 0};
  // Index 0 gives "On" although its value 1 is larger than that of "Off", so entries are kept in
  // the order of the calls and not sorted by value.
  EXPECT_EQ(p.readStringInfo(FEAT_ATTR_DICT_TEXT, &index, 1), "On");
}

// Writes the first call parameter, or -1 without one, to the int whose address travels in the
// binding record. It answers 0 only for kind 3, so it also tells whether the record arrived as it
// was at registration.
int32_t recordingHandler(FeatHandle, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                         FeatInfoRecord* params) {
  auto* seen = reinterpret_cast<int*>(static_cast<intptr_t>(userData->value));
  *seen = context && context->paramCount > 0 ? int(params[0].value) : -1;
  return userData->kind == 3 ? 0 : -1;
}

TEST_F(StoreOperationsTest, HandlerGetsTheChangedHandleAndItsOwnBindingRecord) {
  int seen = 0;
  // The record carries the address of a local variable, so `seen` has to live until the last call
  // of the handler.
  FeatInfoRecord binding{3, 0, static_cast<int64_t>(reinterpret_cast<intptr_t>(&seen))};
  const int method = Component(list_).registerMethod("Handler@ii", &recordingHandler, &binding, 1, 1, 0xFFFF);
  binding.kind = 0;  // the store keeps a copy of the record
  const int p = property("Watched", 0x7, 5);
  Component(p).setChangeHandler(Component(method), 0);
  EXPECT_EQ(clientWriteInt(p, 1), 0);
  EXPECT_EQ(seen, p);
}

}  // namespace
}  // namespace kz::test
