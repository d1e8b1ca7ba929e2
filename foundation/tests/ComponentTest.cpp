/*
 * Exercises Component and Property against the store: the tree they build, the order in which it
 * is walked, what removal and failed creation leave behind, and how store codes turn into
 * exceptions. The tests share one store within the process, so each starts and ends with a reset.
 * FeatTestListCount exposes leftover lists, and FeatTestFailCall makes a chosen later store call
 * fail with a given code, which reaches errors that are hard to provoke otherwise.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "foundation/Component.h"
#include "foundation/ComponentAttributeScope.h"
#include "foundation/Exceptions.h"
#include "foundation/Property.h"
#include "platform/featstore/StoreSeams.h"

using kz::Component;
using kz::Property;

namespace {

class ComponentTest : public ::testing::Test {
protected:
    // A test that fails halfway leaves its lists in the store. Resetting on both sides keeps them
    // out of the next test, whose list counts and root entries would otherwise be off.
    void SetUp() override { FeatTestReset(); }
    void TearDown() override { FeatTestReset(); }
};

// Root "Fixture" (flags 0x3) holding "Gain_dB" (0), "Mode" (1), the list "Sub" (3) with "X" (0).
struct Fixture {
    Component top;
    Property gain;
    Property mode;
    Component sub;
    Property x;
    // Nothing here deletes the tree again: the members are handles into the store, and the lists
    // live until a test deletes them or TearDown resets the store. Entry 2 is left free on
    // purpose, so that entry numbers and sibling order differ.
    Fixture() {
        top = Component(Component(0).createList("Fixture", 0, 0x3, kz::kEntryAppend));
        gain = Property(top.createProperty("Gain_dB", FEAT_TYPE_DOUBLE, 0x7, 1, "%0.3f dB", 0));
        gain.writeDouble(12.0, kz::kValueIndexMax).writeDouble(-12.0, kz::kValueIndexMin).writeDouble(1.5);
        mode = Property(top.createProperty("Mode", FEAT_TYPE_INT, 0x5, 1, "", 1));
        mode.addDictEntryInt("Off", 0).addDictEntryInt("On", 1).writeInt(1);
        sub = Component(top.createList("Sub", 0, 0x81, 3));
        x = Property(sub.createProperty("X", FEAT_TYPE_INT, 0x17, 1, "", 0));
    }
};

TEST_F(ComponentTest, FixtureTreeAttributeByAttribute) {
    Fixture f;
    EXPECT_EQ(f.top.name(), "Fixture");
    EXPECT_EQ(f.top.type(), kz::kComponentTypeList);
    EXPECT_EQ(f.top.flags(), 0x3);
    EXPECT_EQ(f.top.owner(), 0);
    // Three children are counted although the last one sits at entry 3, because the empty entry 2
    // is not a child. For the same reason the next sibling of Mode is Sub, with the gap skipped.
    EXPECT_EQ(f.top.childCount(), 3);
    EXPECT_EQ(f.top.readAttribute12(), 3);
    EXPECT_EQ(f.top.firstChild(), f.gain.handle());
    int32_t list = Component::readListHandle(f.top.handle());
    // A handle carries the list number in its upper 16 bits and the entry index below it. Gain_dB
    // is entry 0, so its handle is the shifted list number alone; in list 5 it would be 0x50000.
    EXPECT_EQ(f.gain.handle(), list << 16);
    EXPECT_EQ(f.gain.listEntry(3), f.sub.handle());
    EXPECT_EQ(f.gain.nextSibling(), f.mode.handle());
    EXPECT_EQ(f.mode.nextSibling(), f.sub.handle());
    EXPECT_EQ(f.sub.nextSibling(), FEAT_NO_HANDLE);
    EXPECT_EQ(f.sub.firstSibling(), f.gain.handle());
    EXPECT_EQ(f.gain.lastSibling(), f.sub.handle());
    EXPECT_EQ(f.x.owner(), f.sub.handle());
    EXPECT_EQ(f.gain.type(), 0x10002);
    EXPECT_EQ(f.mode.type(), 0x10001);
    EXPECT_EQ(f.gain.valueCount(), 1);
    EXPECT_EQ(f.x.flags(), 0x17);
    EXPECT_TRUE(f.top.containsChild("Mode"));
    EXPECT_FALSE(f.top.containsChild("Nothing"));
    // The search starts here from an entry, not from the list, and finds a sibling by name. A
    // missing name raises an exception, whereas containsChild, asked on the list itself, just
    // answers false.
    EXPECT_EQ(Component(f.top.firstChild()).findChild("Sub"), f.sub.handle());
    EXPECT_THROW(f.gain.findChild("Nothing"), kz::EComponentNotFound);
    EXPECT_EQ(f.gain.readDouble(kz::kValueIndexMax), 12.0);
    // The text comes from the property's own format, so 1.5 becomes "1.500 dB". Mode has a
    // dictionary, so its value 1 reads as the entry "On".
    EXPECT_EQ(f.gain.readValueAsString(), "1.500 dB");
    EXPECT_EQ(f.mode.readValueAsString(), "On");

    f.sub.setDocString("doc").setDisplayText("text").setDisplayName("Sub list").setLevel(2);
    f.gain.setRepresentation(3).setUserPointer(&f);
    // Reading back by raw attribute number ties each setter to the attribute it must write; a
    // setter that used the wrong number would fail here.
    EXPECT_EQ(f.sub.readStringInfo(24), "doc");
    EXPECT_EQ(f.sub.readStringInfo(25), "text");
    EXPECT_EQ(f.sub.readStringInfo(48), "Sub list");
    EXPECT_EQ(f.sub.readInfo(45), 2);
    EXPECT_EQ(f.gain.readInfo(52), 3);
    EXPECT_EQ(f.gain.readInfo(42), reinterpret_cast<intptr_t>(&f));
    // State 0 clears the flag and leaves the others alone: 0x17 without 0x10 is 0x7.
    f.x.setFlagState(0, kz::kFlagInvisible);
    EXPECT_EQ(f.x.flags(), 0x7);
    // Writing a value two levels down must change the stamp of the top list, and afterwards the
    // top list and the nested list report the same stamp. The stamp is compared only for being
    // different, not for a particular step.
    int32_t stamp = f.top.changeStamp();
    f.x.writeInt(5);
    EXPECT_NE(f.top.changeStamp(), stamp);
    EXPECT_EQ(f.top.changeStamp(), f.sub.changeStamp());
    {
        // The scope sets attribute 26 to 1 for its lifetime, and its destructor puts back the 0,
        // which is why the inner braces matter.
        kz::ComponentAttributeScope scope(f.x, 0);
        EXPECT_EQ(f.x.readInfo(26), 1);
    }
    EXPECT_EQ(f.x.readInfo(26), 0);
}

TEST_F(ComponentTest, HandlesThatNameNothing) {
    Fixture f;
    // A default Component names nothing, while handle 0 is the store's root: valid, yet refused by
    // deleteListIfValid.
    EXPECT_FALSE(Component().isValidHandle());
    EXPECT_FALSE(Component().removeIfValid());
    EXPECT_FALSE(Component(0).deleteListIfValid());
    EXPECT_TRUE(Component(0).isValidHandle());
    Component sub = f.sub;
    // Removing a list takes its entries along, so the handle of X goes stale without X being
    // touched. Repeating the removal on the stale handle answers false and does not throw.
    EXPECT_TRUE(sub.removeIfValid());
    EXPECT_FALSE(f.x.isValidHandle());
    EXPECT_FALSE(sub.removeIfValid());
    EXPECT_TRUE(f.top.deleteListIfValid());
    // Zero also shows that removing Sub freed its list, since only the top list was deleted
    // explicitly.
    EXPECT_EQ(FeatTestListCount(), 0);
}

// Callback for the walk. The argument must point to a vector of strings, and the flag must arrive
// exactly as it was given to forEachComponent.
void collect(Component& c, uint8_t flag, void* argument) {
    EXPECT_EQ(flag, 7);
    static_cast<std::vector<std::string>*>(argument)->push_back(c.name());
}

TEST_F(ComponentTest, TreeWalkVisitsEntriesBeforeTheirList) {
    Component a(Component(0).createList("A", 0, 3, kz::kEntryAppend));
    Component b(a.createList("B", 0, 3, 0));
    b.createList("C", 0, 3, 0);
    a.createProperty("D", FEAT_TYPE_INT, 7, 1, "", 1);
    std::vector<std::string> seen;
    // Starting at the first child covers that entry and its later siblings, but not their owner A.
    // B is reported after its own entry C, then D follows. Starting at A itself adds A as the last
    // name.
    Component::forEachComponent(a.firstChild(), &collect, 7, &seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"C", "B", "D"}));
    seen.clear();
    Component::forEachComponent(a.handle(), &collect, 7, &seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"C", "B", "D", "A"}));
}

TEST_F(ComponentTest, FailedListCreationLeavesNoOrphan) {
    Fixture f;
    int lists = FeatTestListCount();
    // Entry 3 already holds Sub, and in the next call the name Sub is already taken. Both failures
    // concern placing the new list in its owner, so an unchanged list count shows that no
    // unattached list stays behind.
    EXPECT_THROW(f.top.createList("Taken", 0, 3, 3), kz::EListEntryOccupied);
    EXPECT_THROW(f.top.createListCopy(f.sub, "Sub", kz::kEntryAny), kz::EComponentAlreadyRegistered);
    EXPECT_EQ(FeatTestListCount(), lists);
    EXPECT_THROW(Component::deriveList(-1, 5, 0), kz::EInvalidListID);
    Component other(Component(0).createList("Other", 0, 3, kz::kEntryAppend));
    // An empty name makes the copy keep the name of its source. This works in a different owner,
    // where Sub is not yet in use.
    EXPECT_EQ(Component(other.createListCopyEx(f.sub, "", kz::kEntryAny)).name(), "Sub");
}

// Every store code of the family, raised by a failing read of a property named Gain.
struct Translation {
    int32_t code;
    std::function<bool(const kz::Ekz&)> isClass;
    std::string message;  // "@" stands for the store's last error text
};

// Accepts E and classes derived from it.
template <typename E>
std::function<bool(const kz::Ekz&)> is() {
    return [](const kz::Ekz& e) { return dynamic_cast<const E*>(&e) != nullptr; };
}

// Demands the base class exactly. A dynamic_cast would accept every derived exception too, and so
// miss a code that wrongly got a class of its own.
std::function<bool(const kz::Ekz&)> plain() {
    return [](const kz::Ekz& e) { return typeid(e) == typeid(kz::Ekz); };
}

TEST_F(ComponentTest, EveryStoreCodeBecomesItsException) {
    Property gain(Component(Component(0).createList("L", 0, 3, kz::kEntryAppend))
                      .createProperty("Gain", FEAT_TYPE_INT, 7, 1, "", 0));
    const std::string unknown = "unknown errorCode occurred during processing of component Gain";
    const std::vector<Translation> table = {
        {-2000, is<kz::ENotAList>(), "Component 'Gain' is not a list. Unable to perform list operation."},
        {-2001, is<kz::ENotAProperty>(), "Component 'Gain' is not a property. Unable to perform property operation."},
        {-2002, is<kz::ENotAMethod>(), "Component 'Gain' is not a method. Unable to perform function call operation."},
        {-2003, is<kz::ENoReadRights>(), "No read rights for component 'Gain'"},
        {-2004, is<kz::ENoWriteRights>(), "@"},
        {-2005, is<kz::ENoModifySizeRights>(), "Component 'Gain' size is fixed and therefore can't be modified"},
        {-2006, is<kz::EIncompatibleComponents>(), "@"},
        {-2007, plain(), unknown},
        {-2008, is<kz::EUnsupportedParameter>(), "Unsupported parameter"},
        {-2009, is<kz::ESizeMismatch>(), "@"},
        {-2010, is<kz::EImplementationMissing>(), "@"},
        {-2011, plain(), unknown},
        {-2012, is<kz::EInvalidValue>(), "@"},
        {-2013, is<kz::ETranslationTableCorrupted>(), "Gain: Translation table corrupted"},
        {-2014, is<kz::EValIDOutOfBounds>(), "@"},
        {-2015, is<kz::ETranslationTableNotDefined>(), "Translation table hasn't been defined for property Gain"},
        {-2016, is<kz::EInvalidValueType>(), "Property 'Gain' does not support this value type"},
        {-2017, is<kz::EValTooLarge>(), "@"},
        {-2018, is<kz::EValTooSmall>(), "@"},
        {-2019, is<kz::EComponentNotFound>(), "@"},
        {-2020, is<kz::EInvalidListID>(), "@"},
        {-2021, is<kz::EComponentIDInvalid>(), "@"},
        {-2022, is<kz::EListEntryOccupied>(), "List entry occupied already"},
        {-2023, is<kz::EComponentHasOwnerAlready>(), "@"},
        {-2024, is<kz::EComponentAlreadyRegistered>(), "@"},
        {-2025, is<kz::ECantAccessData>(), "@"},
        {-2026, is<kz::EMethodPtrInvalid>(), "The function pointer for Method 'Gain' is invalid"},
        {-2027, is<kz::EInvalidParameterList>(), "@"},
        {-2028, plain(), unknown},
        {-2029, is<kz::EInvalidInputParameter>(), "@"},
        {-2030, plain(), unknown},
        {-2031, is<kz::EInputBufferTooSmall>(),
         "The user supplied input buffer was too small for the result while accessing component Gain"},
        {-2032, is<kz::EWrongParamCount>(), "@"},
        {-2033, is<kz::EUnsupportedOperation>(), "The component 'Gain' does not support this operation"},
        {-2034, is<kz::ECantSerializeData>(), "No serialize rights for list 'Gain'"},
        {-2035, is<kz::EInvalidFileContent>(), "@"},
        {-2036, is<kz::ECantAllocateNewList>(), "Cannot allocate a new list until an old one has been deleted"},
        {-2037, is<kz::ECantRegisterComponent>(), "@"},
        {-2038, is<kz::EValidationFailed>(),
         "The assigned value doesn't pass the validation test for property 'Gain'"},
        {-1, plain(), unknown},
    };
    for (const Translation& t : table) {
        // Call numbers count from this point, so 1 is the first store call made by readInt,
        // however many calls came before. Each row disarms the failure at its end, so that it
        // cannot hit a later call.
        FeatTestFailCall(1, t.code);
        try {
            gain.readInt();
            ADD_FAILURE() << t.code << " raised nothing";
        } catch (const kz::Ekz& e) {
            EXPECT_TRUE(t.isClass(e)) << t.code << " raised " << typeid(e).name();
            EXPECT_EQ(e.getErrorCode(), t.code);
            // For "@" rows the exception must carry the store's own text, which the injected
            // failure sets to "Injected failure of store call 1". The other rows expect a text
            // composed from the component name.
            EXPECT_EQ(e.getErrorString(), t.message == "@" ? "Injected failure of store call 1" : t.message)
                << t.code;
        }
        FeatTestFailCall(0, 0);
    }
}

TEST_F(ComponentTest, StoreTextsReachTheException) {
    Fixture f;
    try {
        // Here the store itself refuses, without injection: Mode holds integers and rejects a
        // double.
        Property(f.mode).writeDouble(1.0);
        ADD_FAILURE();
    } catch (const kz::EInvalidValueType& e) {
        EXPECT_EQ(e.getErrorString(), "Property 'Mode' does not support this value type");
    }
    EXPECT_THROW(Component(0x7FFF0000).name(), kz::EComponentIDInvalid);
    // The store's error text is still readable after the exception was caught. The handle would
    // name entry 0 of list 0x7FFF, which does not exist.
    EXPECT_EQ(Component::lastErrorText(), "Invalid component handle 0x7fff0000");
}

}  // namespace
