/*
 * Exercises the component wrappers against the simulated device of the shared fixture: walking the
 * tree, type checks at construction, dictionaries and limits, lookup by name and the small string
 * and buffer helpers. Failures are injected into a named driver call just before the wrapper call
 * that should report them, and the tests then check the exception's type, code or origin text. The
 * origin texts are compared as literals, so renaming a wrapper method or changing its template
 * spelling shows up here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tools/common/ByteArrayHolder.h"
#include "tools/common/DeviceManager.h"
#include "tools/common/NarrowString.h"
#include "tools/common/tests/TestSession.h"

using namespace kzKESTO::acquire;
using toolscommon_test::originIs;

namespace {

using ComponentTest = toolscommon_test::VirtualCameraTest;

// The loop ends on the iterator itself: stepping past the last sibling yields an invalid
// component, not an exception. The number of steps must equal the size the list reports, which
// catches skipped and repeated siblings.
TEST_F(ComponentTest, WalksTheDriverTreeToTheInvalidHandle) {
    device_->open();
    const ComponentList driver(device_->hDrv());
    EXPECT_EQ(driver.name(), "DriverData");
    std::vector<std::string> names;
    Component it = driver.firstChild();
    for (; it.isValid(); ++it) {
        names.push_back(it.name());
        EXPECT_EQ(it.parent().hObj(), driver.hObj());
    }
    EXPECT_EQ(it.hObj(), INVALID_ID);
    EXPECT_EQ(names.size(), driver.size());
    ASSERT_GE(names.size(), 3u);
    EXPECT_NE(std::find(names.begin(), names.end(), "Methods"), names.end());
    // A failing step keeps the object where it was.
    Component last(driver.firstChild().hObj());
    // Armed only now, because the walk above uses sibling steps too.
    devhubTestFailCall("devhubNextSibling", 1, -2124, "Sim");
    EXPECT_THROW(++last, EDeviceManager);
    EXPECT_EQ(last.hObj(), driver.firstChild().hObj());
    device_->close();
}

// The serial is a string property and the device list is a list, so between them they offer each
// wrapper a handle of the wrong kind. A wrong kind of component and a wrong value type raise
// different exceptions.
TEST_F(ComponentTest, TypedConstructorsCheckTheComponentType) {
    const HOBJ serial = device_->serial.hObj();
    const HOBJ list = manager_->deviceListHandle();
    EXPECT_NO_THROW(PropertyS{serial});
    EXPECT_NO_THROW(ComponentList{list});
    EXPECT_THROW(ComponentList{serial}, ENotAList);
    EXPECT_THROW(Property{list}, ENotAProperty);
    EXPECT_THROW(Method{serial}, ENotAMethod);
    EXPECT_THROW(EnumPropertyI<int>{serial}, EInvalidValueType);
    EXPECT_THROW(EnumPropertyI64{serial}, EInvalidValueType);
    EXPECT_THROW(EnumPropertyF{serial}, EInvalidValueType);
    EXPECT_THROW(PropertyPtr{serial}, EInvalidValueType);
    // The 64-bit wrapper also accepts the device ID, which is otherwise held as a plain int
    // property.
    EXPECT_NO_THROW(EnumPropertyI64{device_->deviceID.hObj()});
    try {
        EnumPropertyI<TBoolean> wrong(serial);
    } catch (const EInvalidValueType& e) {
        // The constructor reports int although the wrapper is made for TBoolean; the methods in
        // the next test spell their real type argument.
        EXPECT_TRUE(originIs(e.errorOrigin(), "kzKESTO::acquire::EnumPropertyI<int>::EnumPropertyI"));
    }
}

// An enumeration argument appears in the origin as the word enum and the qualified name, and the
// 64-bit wrapper as __int64. Each failure is armed right before the call it is meant for.
TEST_F(ComponentTest, EnumPropertyOriginsSpellTheTypeArgument) {
    devhubTestFailCall("devhubWriteInts", 1, -2124, "Sim");
    try {
        device_->allowUnrecommendedFeatures.write(bTrue);
        FAIL();
    } catch (const EDeviceManager& e) {
        EXPECT_TRUE(originIs(e.errorOrigin(),
                             "kzKESTO::acquire::EnumPropertyI<enum kzKESTO::acquire::TBoolean>::write"));
    }
    devhubTestFailCall("devhubDictIntValues", 1, -2124, "Sim");
    try {
        device_->interfaceLayout.getTranslationDictValues();
        FAIL();
    } catch (const EDeviceManager& e) {
        EXPECT_TRUE(originIs(e.errorOrigin(),
                             "kzKESTO::acquire::EnumPropertyI<enum "
                             "kzKESTO::acquire::TDeviceInterfaceLayout>::getTranslationDictValues"));
    }
    devhubTestFailCall("devhubReadInt64s", 1, -2124, "Sim");
    try {
        EnumPropertyI64(device_->deviceID.hObj()).read();
        FAIL();
    } catch (const EDeviceManager& e) {
        EXPECT_TRUE(originIs(e.errorOrigin(), "kzKESTO::acquire::EnumPropertyI64<__int64>::read"));
    }
}

TEST_F(ComponentTest, IsAllowedValueFollowsTheDictionaryOrTheLimits) {
    struct Case {
        const EnumPropertyI<int>* property;
        int value;
        bool allowed;
    };
    // Wrapped as int so that values outside the enumeration can be tried and all three properties
    // fit one table.
    const EnumPropertyI<int> state(device_->state.hObj());              // dictionary 0..4
    const EnumPropertyI<int>& requests = device_->defaultRequestCount;  // 1..32767
    const EnumPropertyI<int>& id = device_->deviceID;                   // no dictionary, no limits
    const Case cases[] = {
        {&state, 0, true},      {&state, 4, true},    {&state, 5, false},       {&state, -1, false},
        {&requests, 0, false},  {&requests, 1, true}, {&requests, 32767, true}, {&requests, 32768, false},
        {&id, INT32_MIN, true}, {&id, 0, true},       {&id, INT32_MAX, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property->name() + " " + std::to_string(c.value));
        EXPECT_EQ(c.property->isAllowedValue(c.value), c.allowed);
    }
}

// The near misses differ in case, lack the last letter or have a trailing blank. The empty text is
// not contained either, so a prefix comparison would fail here.
TEST_F(ComponentTest, ContainsDictStringComparesWholeTexts) {
    struct Case {
        const char* text;
        bool contained;
    };
    const Case cases[] = {{"Absent", true}, {"PowerDown", true}, {"absent", false},
                          {"Absen", false}, {"Absent ", false},  {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(device_->state.containsDictString(c.text), c.contained);
    }
    EXPECT_FALSE(device_->deviceID.containsDictString("0"));  // no dictionary
    EXPECT_EQ(device_->state.getTranslationDictStrings(),
              (std::vector<std::string>{"Absent", "Present", "Initializing", "Unreachable", "PowerDown"}));
    EXPECT_EQ(device_->state.getTranslationDictValues(),
              (std::vector<TDeviceState>{dsAbsent, dsPresent, dsInitializing, dsUnreachable, dsPowerDown}));
}

TEST_F(ComponentTest, LocatorsFindByNameAndAnswerMissingWithTheInvalidHandle) {
    ComponentLocator locator(device_->hDev());
    EXPECT_EQ(locator.findComponent("Serial"), device_->serial.hObj());
    EXPECT_EQ(locator.findComponent("NoSuchThing"), INVALID_ID);
    // Default-constructed, so its handle is invalid from the start and must still be so after the
    // failed binding.
    PropertyS target;
    EXPECT_FALSE(locator.bindComponent(target, "NoSuchThing"));
    EXPECT_EQ(target.hObj(), INVALID_ID);
    EXPECT_TRUE(locator.bindComponent(target, "Product"));
    EXPECT_EQ(target.readS(), "VirtualDevice");
}

TEST_F(ComponentTest, SmallHelpers) {
    // A holder of size 0 has no memory and returns null, while the last of five bytes must read as
    // zero.
    const ByteArrayHolder none(0);
    EXPECT_EQ(none.data(), nullptr);
    const ByteArrayHolder some(5);
    EXPECT_EQ(some.size(), 5u);
    EXPECT_EQ(some.data()[4], 0);
    // The literal is split because a hexadecimal escape takes in all hex digits that follow;
    // unsplit, the final e would become part of the escape before it.
    const wxString text = wxString::FromUTF8(
        "Gr\xC3\xBC\xC3\x9F"
        "e");
    EXPECT_EQ(toNarrowString(text), text);
    EXPECT_EQ(device_->serial.valueAsString(), "VD000001");
    EXPECT_EQ(device_->deviceClass.compGetStringParam(dmspTypeName, 0, 0), "int");
}

}  // namespace

namespace {

TEST_F(ComponentTest, TranslationDictionaryWithTextsPastTheFirstBuffer) {
    Device* tarn = manager_->findDevice(dmdsmSerial, "TARN0001");
    ASSERT_NE(tarn, nullptr);
    const EnumPropertyI<int> dictionary(ComponentLocator(tarn->hDev()).findComponent("LongDictionary"));
    // The stale entry must be gone afterwards: the call replaces the vector's contents and does
    // not append.
    std::vector<std::pair<std::string, int>> entries{{"stale", 9}};
    dictionary.getTranslationDict(entries);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], std::make_pair(std::string("Short"), 1));
    EXPECT_EQ(entries[1], std::make_pair(std::string(9000, 'D'), 2));
    EXPECT_EQ(entries[2].second, 3);
    EXPECT_EQ(entries[2].first.size(), 12000u);
    std::vector<std::pair<std::string, TDeviceState>> states;
    device_->state.getTranslationDict(states);
    ASSERT_EQ(states.size(), 5u);
    EXPECT_EQ(states[4], std::make_pair(std::string("PowerDown"), dsPowerDown));

    // Both failures keep the lines they have always been reported with.
    struct Case {
        const char* failing;
        const char* origin;
    };
    // The first case fails when the size is asked and the second when the values are read, so both
    // error paths of one call are covered.
    const Case cases[] = {
        {"devhubDictSize", "kzKESTO::acquire::Property::dictSize (line: 3137)"},
        {"devhubDictIntValues", "kzKESTO::acquire::EnumPropertyI<int>::getTranslationDict (line: 4015)"}};
    for (const Case& c : cases) {
        devhubTestFailCall(c.failing, 1, -2124, "Simulated dictionary failure");
        try {
            dictionary.getTranslationDict(entries);
            ADD_FAILURE() << c.failing;
        } catch (const KestoZeverivException& e) {
            // Compared as a whole text, line number included, where the other tests go through
            // originIs.
            EXPECT_EQ(e.errorOrigin(), c.origin);
            EXPECT_EQ(e.errorCode(), -2124);
        }
    }
}

}  // namespace
