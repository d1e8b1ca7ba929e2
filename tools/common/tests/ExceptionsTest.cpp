/*
 * Checks how numeric error codes from the device layer turn into typed C++ exceptions. A table
 * pairs codes with the expected class, group and message; one test injects each code as a fault
 * into a property call and compares what is caught with its row, using two helpers that read the
 * exception's dynamic type. The other tests provoke failures through ordinary calls, or call the
 * throwing functions directly. Where a fault is injected, it has to be armed immediately before
 * the call that is meant to hit it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "tools/common/DeviceManager.h"
#include "tools/common/Exceptions.h"
#include "tools/common/tests/TestSession.h"

using namespace kzKESTO::acquire;
using toolscommon_test::originIs;

namespace {

// The value none stands for the fallback, where no group class matches. In the table it goes with
// codes such as -2099 and -2148, which lie just outside the rows for -2100 and -2147 that give
// EDeviceManager.
enum class Group { none, deviceManager, component, property, list, method, handling };

// Some messages are the injected text itself, some embed it, and others are fixed or name the
// component instead. The message column therefore also records which source each class draws on:
// -2012 gives plain "Sim", -2025 wraps it in a sentence, and -2021 ignores it.
struct Row {
    int32_t code;
    const char* type;  // the class's name as typeid gives it, without the namespace
    Group group;
    const char* message;  // for the text "Sim" left by the fault, on the property "Serial"
};

// One row per case of the translation, the injected text being "Sim".
const Row kRows[] = {
    {-2100, "EDeviceManager", Group::deviceManager, "Sim"},
    {-2108, "EDeviceManager", Group::deviceManager, "Sim"},
    {-2147, "EDeviceManager", Group::deviceManager, "Sim"},
    {-2000, "ENotAList", Group::component,
     "Component 'Serial' is not a list. Unable to perform list operation"},
    {-2001, "ENotAProperty", Group::component,
     "Component 'Serial' is not a property. Unable to perform property operation"},
    {-2002, "ENotAMethod", Group::component,
     "Component 'Serial' is not a method. Unable to perform function call operation"},
    {-2003, "ENoReadRights", Group::component, "No read rights for component 'Serial'"},
    {-2004, "ENoWriteRights", Group::component, "No write rights for component 'Serial'"},
    {-2005, "ENoModifySizeRights", Group::component,
     "Component 'Serial's size is fixed and therefore cannot be modified"},
    {-2006, "EIncompatibleComponents", Group::component, "Sim"},
    {-2012, "EInvalidValue", Group::property, "Sim"},
    {-2013, "ETranslationTableCorrupted", Group::property,
     "The translation dictionary of property 'Serial' is corrupted"},
    {-2014, "EValIDOutOfBounds", Group::property, "Sim"},
    {-2015, "ETranslationTableNotDefined", Group::property,
     "Translation dictionary has not been defined for property 'Serial'"},
    {-2016, "EInvalidValueType", Group::property, "Property 'Serial' does not support this value type"},
    {-2017, "EValTooLarge", Group::property, "Sim"},
    {-2018, "EValTooSmall", Group::property, "Sim"},
    {-2038, "EValidationFailed", Group::property,
     "The assigned value doesn't pass the validation test for property 'Sim'"},
    {-2019, "EComponentNotFound", Group::list, "Sim"},
    {-2020, "EInvalidListID", Group::list, "Sim"},
    {-2021, "EComponentIDInvalid", Group::list, "Invalid component ID"},
    {-2022, "EListEntryOccupied", Group::list, "List entry occupied already"},
    {-2025, "ECantAccessData", Group::list, "Cannot access data from 'Sim'"},
    {-2037, "ECantRegisterComponent", Group::list, "Sim"},
    {-2026, "EMethodPtrInvalid", Group::method, "The function pointer for Method 'Serial' is invalid"},
    {-2027, "EInvalidParameterList", Group::method, "Sim"},
    {-2008, "EUnsupportedParameter", Group::handling, "Unsupported parameter"},
    {-2009, "ESizeMismatch", Group::handling, "Sim"},
    {-2010, "EImplementationMissing", Group::handling, "Sim"},
    {-2029, "EInvalidInputParameter", Group::handling, "Sim"},
    {-2031, "EInputBufferTooSmall", Group::handling,
     "The user supplied input buffer was too small for the result"},
    {-2032, "EWrongParamCount", Group::handling, "Sim"},
    {-2033, "EUnsupportedOperation", Group::handling, "This component does not support this operation"},
    {-2034, "ECantSerializeData", Group::handling, "No serialize rights for list 'Serial'"},
    {-2035, "EInvalidFileContent", Group::handling,
     "The file 'Sim' does not contain valid data for this operation"},
    {-2036, "ECantAllocateNewList", Group::handling,
     "Cannot allocate a new list until an old one has been deleted"},
    {-2007, "KestoZeverivException", Group::none, "Unknown error(Sim)"},
    {-2011, "KestoZeverivException", Group::none, "Unknown error(Sim)"},
    {-2023, "KestoZeverivException", Group::none, "Unknown error(Sim)"},
    {-2024, "KestoZeverivException", Group::none, "Unknown error(Sim)"},
    {-2028, "KestoZeverivException", Group::none, "Unknown error(Sim)"},
    {-2030, "KestoZeverivException", Group::none, "Unknown error(Sim)"},
    {-2039, "KestoZeverivException", Group::none, "Unknown error(Sim)"},
    {-2099, "KestoZeverivException", Group::none, "Unknown error(Sim)"},
    {-2148, "KestoZeverivException", Group::none, "Unknown error(Sim)"},
    {-4000, "KestoZeverivException", Group::none, "Unknown error(Sim)"},
    {-1999, "KestoZeverivException", Group::none, "Unknown error(Sim)"},
};

// Finds the group by dynamic_cast, so derived classes count for their group's base. The first four
// groups must exclude each other, which the count checks. EComponent is left out of that count and
// tested after them, so an exception that is both, say, an EProperty and an EComponent is reported
// as the narrower group.
Group groupOf(const KestoZeverivException& e) {
    // Each group class must catch exactly its own codes.
    const int caught = (dynamic_cast<const EDeviceManager*>(&e) != nullptr) +
                       (dynamic_cast<const EProperty*>(&e) != nullptr) +
                       (dynamic_cast<const EPropertyList*>(&e) != nullptr) +
                       (dynamic_cast<const EMethod*>(&e) != nullptr);
    // Zero is allowed here, because exceptions of the component, handling and none groups match
    // none of the four.
    EXPECT_LE(caught, 1);
    if (dynamic_cast<const EDeviceManager*>(&e))
        return Group::deviceManager;
    if (dynamic_cast<const EProperty*>(&e))
        return Group::property;
    if (dynamic_cast<const EPropertyList*>(&e))
        return Group::list;
    if (dynamic_cast<const EMethod*>(&e))
        return Group::method;
    if (dynamic_cast<const EComponent*>(&e))
        return Group::component;
    if (dynamic_cast<const EPropertyHandling*>(&e))
        return Group::handling;
    return Group::none;
}

// Takes the unqualified class name out of the mangled name, which relies on the Itanium C++ ABI
// used by GCC and Clang. For "N7kzKESTO7acquire9ENotAListE" the rest after the prefix is
// "9ENotAListE"; one digit is read, and the nine characters after it give "ENotAList". The length
// is needed to cut off the closing E.
std::string className(const KestoZeverivException& e) {
    // Applied to a reference to a polymorphic object, typeid yields the thrown class and not the
    // declared base.
    std::string mangled = typeid(e).name();
    // "N7kzKESTO7acquire<len><name>E"
    const std::string prefix = "N7kzKESTO7acquire";
    EXPECT_EQ(mangled.rfind(prefix, 0), 0u) << mangled;
    std::string rest = mangled.substr(prefix.size());
    size_t digits = 0;
    // The cast matters because std::isdigit is undefined for negative char values.
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits])))
        ++digits;
    return rest.substr(digits, std::stoul(rest.substr(0, digits)));
}

using ExceptionsTest = toolscommon_test::VirtualCameraTest;

TEST_F(ExceptionsTest, TranslatesEveryCodeToItsClassMessageAndOrigin) {
    // The line is looked up at run time, so the expected origin follows edits to Component.cpp. A
    // result of zero or less ends the test before the loop, since every row would then fail on its
    // origin.
    const int line = toolscommon_test::raisingLine("Component.cpp", "kzKESTO::acquire::Property::dictSize");
    ASSERT_GT(line, 0);
    const std::string origin = "kzKESTO::acquire::Property::dictSize (line: " + std::to_string(line) + ")";
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.code);
        // Armed again for each row, because the fault has to be in place before dictSize makes its
        // underlying call.
        devhubTestFailCall("devhubDictSize", 1, row.code, "Sim");
        try {
            device_->serial.dictSize();
            // ADD_FAILURE lets the loop go on to the next row, where FAIL would leave the test at
            // the first code that raises nothing.
            ADD_FAILURE() << "nothing raised";
        } catch (const KestoZeverivException& e) {
            EXPECT_EQ(className(e), row.type);
            EXPECT_EQ(groupOf(e), row.group);
            EXPECT_STREQ(e.what(), row.message);
            EXPECT_EQ(e.errorText(), row.message);
            EXPECT_EQ(e.errorCode(), row.code);
            EXPECT_EQ(e.errorCodeText(), devhubErrorCodeText(row.code));
            EXPECT_EQ(e.errorOrigin(), origin);
            // Thrown by value: a copy carries all three.
            const KestoZeverivException copy = e;
            // Copying into the base type slices off the derived class, so these checks also show
            // that origin and code do not depend on the derived part.
            EXPECT_EQ(copy.errorOrigin(), e.errorOrigin());
            EXPECT_EQ(copy.errorCode(), e.errorCode());
        }
    }
}

// No fault is injected here: each block makes a call the device manager or a wrapper class refuses
// by itself. FAIL returns from the test, so a missing exception also skips the blocks after it.
TEST_F(ExceptionsTest, TranslatesTheDeviceManagersOwnFailures) {
    try {
        device_->serial.writeS("X");
        FAIL();
    } catch (const ENoWriteRights& e) {
        EXPECT_STREQ(e.what(), "No write rights for component 'Serial'");
        EXPECT_TRUE(originIs(e.errorOrigin(), "kzKESTO::acquire::Property::writeS"));
    }
    try {
        // The handle is valid but belongs to a property of another type, and the constructor
        // already rejects it, before any read or write.
        PropertyS id(device_->deviceID.hObj());
        FAIL();
    } catch (const EInvalidValueType& e) {
        EXPECT_STREQ(e.what(), "Property 'DeviceID' does not support this value type");
        EXPECT_TRUE(originIs(e.errorOrigin(), "kzKESTO::acquire::PropertyS::PropertyS"));
    }
    Device* scenarioCamera = manager_->findDevice(dmdsmSerial, "TARN0001");
    ASSERT_NE(scenarioCamera, nullptr);
    try {
        scenarioCamera->defaultRequestCount.write(0);
        FAIL();
    } catch (const EValTooSmall& e) {
        EXPECT_EQ(e.errorCode(), -2018);
        // The exception must carry the same text the device layer reports as its last error. The
        // comparison has to come before another failing call, which would replace that text.
        EXPECT_EQ(e.errorText(), errorCodeText());
        EXPECT_FALSE(e.errorText().empty());
        EXPECT_TRUE(originIs(e.errorOrigin(), "kzKESTO::acquire::EnumPropertyI<int>::write"));
    }
    try {
        scenarioCamera->defaultRequestCount.write(40000);
        FAIL();
    } catch (const EValTooLarge& e) {
        EXPECT_EQ(e.errorCode(), -2017);
    }
    try {
        // The expected origin is the ComponentAccess constructor, so the handle check happens
        // there and not in Component itself.
        Component none(-1);
        FAIL();
    } catch (const EComponentIDInvalid& e) {
        EXPECT_STREQ(e.what(), "Invalid component ID");
        EXPECT_TRUE(originIs(e.errorOrigin(), "kzKESTO::acquire::ComponentAccess::ComponentAccess"));
    }
}

// The message for -2004 contains the component's name, and asking for the name needs a valid
// handle. With -1 that lookup raises first, so the caller sees -2021 from ComponentAccess in place
// of the code passed in.
TEST_F(ExceptionsTest, ANameCodeForAnInvalidHandleRaisesTheHandleCheck) {
    try {
        throwForErrorCode("kzKESTO::acquire::Property::writeS", 7, -2004, -1);
    } catch (const EComponentIDInvalid& e) {
        EXPECT_EQ(e.errorCode(), -2021);
        EXPECT_TRUE(originIs(e.errorOrigin(), "kzKESTO::acquire::ComponentAccess::ComponentAccess"));
    }
}

// Elsewhere -2031 surfaces as EInputBufferTooSmall, but readS has to absorb it and call again. The
// fault hits one call, so the second attempt returns the real serial number.
TEST_F(ExceptionsTest, ReadSRetriesATooSmallBuffer) {
    devhubTestFailCall("devhubReadStrings", 1, -2031, "Sim");
    EXPECT_EQ(device_->serial.readS(), "VD000001");
}

TEST_F(ExceptionsTest, LayerErrorsCarryTheirOwnMessage) {
    try {
        throwDeviceManagerError("kzKESTO::acquire::Device::validateInterfaceLayout", 12, -2108, "Layout");
    } catch (const EDeviceManager& e) {
        EXPECT_EQ(e.errorOrigin(), "kzKESTO::acquire::Device::validateInterfaceLayout (line: 12)");
        EXPECT_EQ(e.errorCode(), -2108);
        EXPECT_STREQ(e.what(), "Layout");
    }
}

TEST_F(ExceptionsTest, TheLastErrorTextIsTheCallingThreadsAndMayBeEmpty) {
    // With a null function name the fault applies without naming its target, and devhubFirstChild
    // is the call that meets it.
    devhubTestFailCall(nullptr, 1, -2124, "");
    HOBJ h = -1;
    EXPECT_EQ(devhubFirstChild(manager_->deviceListHandle(), &h), -2124);
    // An empty text must come back empty, neither filled in from the code nor left over from an
    // earlier failure. The second round shows that a later failure replaces it.
    EXPECT_EQ(errorCodeText(), "");
    devhubTestFailCall(nullptr, 1, -2124, "a text");
    EXPECT_EQ(devhubFirstChild(manager_->deviceListHandle(), &h), -2124);
    EXPECT_EQ(errorCodeText(), "a text");
}

}  // namespace
