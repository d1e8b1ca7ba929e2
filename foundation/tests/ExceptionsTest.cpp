/*
 * Checks the kz exception classes against one table. A row holds a function that throws one
 * exception, together with the code, the text and the set of group base classes that must be able
 * to catch it. The table test calls that function once to compare code and text, then groupsOf
 * calls it again for every group, so a thrower must give the same result however often it runs.
 * The remaining tests cover what the table can't show: copying into the root class, the root's own
 * ancestry and what the text getter returns.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>

#include "foundation/Exceptions.h"

namespace {

// Which groups catch an exception, as a bit set.
namespace grp {
// One bit per group, so a class that sits below several groups is described by or-ing their bits:
// a property exception is also a component exception, 1 | 2 = 3.
constexpr unsigned gComponent = 1u << 0, gProperty = 1u << 1, gPropertyList = 1u << 2, gMethod = 1u << 3,
                   gPropertyHandling = 1u << 4, gDriver = 1u << 5, gFilter = 1u << 6, gBuffer = 1u << 7;
}  // namespace grp
using namespace grp;

struct Case {
    const char* name;
    // Called nine times for one row, once for code and text and eight times by groupsOf, so it
    // must build and throw a fresh exception on each call.
    std::function<void()> raise;
    int32_t code;
    std::string message;
    // Compared for equality, so an extra base class fails the test just as a missing one does. 0
    // means that none of the groups catches the exception and it is reachable through kz::Ekz
    // alone, as with EImageLayout.
    unsigned groups;
};

// The order of the handlers matters: the exceptions thrown here are also kz::Ekz, so with the root
// handler first E would never be tried. A kz exception outside E gives false, as does a raise that
// returns normally, while an exception of a foreign type leaves the function and fails the test.
template <class E>
bool caughtAs(const std::function<void()>& raise) {
    try {
        raise();
    } catch (const E&) {
        return true;
    } catch (const kz::Ekz&) {
        return false;
    }
    return false;
}

// Throws once per group, because a single try block with several handlers would stop at the first
// match and hide the other bases. For EInvalidValue the calls for EComponent and EProperty return
// true, which adds 1 and 2 and gives 3, the value of P.
unsigned groupsOf(const std::function<void()>& raise) {
    unsigned g = 0;
    g |= caughtAs<kz::EComponent>(raise) ? gComponent : 0;
    g |= caughtAs<kz::EProperty>(raise) ? gProperty : 0;
    g |= caughtAs<kz::EPropertyList>(raise) ? gPropertyList : 0;
    g |= caughtAs<kz::EMethod>(raise) ? gMethod : 0;
    g |= caughtAs<kz::EPropertyHandling>(raise) ? gPropertyHandling : 0;
    g |= caughtAs<kz::EDriver>(raise) ? gDriver : 0;
    g |= caughtAs<kz::EFilter>(raise) ? gFilter : 0;
    g |= caughtAs<kz::EBuffer>(raise) ? gBuffer : 0;
    return g;
}

// Wraps the throw in a lambda without captures, so the exception is constructed when the row is
// run and not when the table is built. Commas between constructor arguments do no harm, as they
// stand inside the constructor's own parentheses.
#define RAISE(expr) [] { throw expr; }

// The sets name the whole chain of bases: property, list and method exceptions must be caught as
// component exceptions too, so P = 1 | 2 = 3, L = 1 | 4 = 5 and M = 1 | 8 = 9. The other groups
// stand on their own and have a single bit.
constexpr unsigned C = gComponent, P = gComponent | gProperty, L = gComponent | gPropertyList,
                   M = gComponent | gMethod, H = gPropertyHandling, D = gDriver, F = gFilter, B = gBuffer;

// The argument shows how a class forms its text. Rows with "Gain" expect a sentence built around
// that name, rows with "t" expect the argument back unchanged, and rows without an argument expect
// a fixed text. ERequest takes its code from the caller, so it has a second row with -7 to show
// that the value is passed on as it is.
const Case kCases[] = {
    {"ENotAList", RAISE(kz::ENotAList("Gain")), -2000,
     "Component 'Gain' is not a list. Unable to perform list operation.", C},
    {"ENotAProperty", RAISE(kz::ENotAProperty("Gain")), -2001,
     "Component 'Gain' is not a property. Unable to perform property operation.", C},
    {"ENotAMethod", RAISE(kz::ENotAMethod("Gain")), -2002,
     "Component 'Gain' is not a method. Unable to perform function call operation.", C},
    {"ENoReadRights", RAISE(kz::ENoReadRights("Gain")), -2003, "No read rights for component 'Gain'", C},
    {"ENoWriteRights", RAISE(kz::ENoWriteRights("t")), -2004, "t", C},
    {"ENoModifySizeRights", RAISE(kz::ENoModifySizeRights("Gain")), -2005,
     "Component 'Gain' size is fixed and therefore can't be modified", C},
    {"EIncompatibleComponents", RAISE(kz::EIncompatibleComponents("t")), -2006, "t", C},
    {"EUnsupportedParameter", RAISE(kz::EUnsupportedParameter()), -2008, "Unsupported parameter", H},
    {"ESizeMismatch", RAISE(kz::ESizeMismatch("t")), -2009, "t", H},
    {"EImplementationMissing", RAISE(kz::EImplementationMissing("t")), -2010, "t", H},
    {"EInvalidValue", RAISE(kz::EInvalidValue("t")), -2012, "t", P},
    {"ETranslationTableCorrupted", RAISE(kz::ETranslationTableCorrupted("Gain")), -2013,
     "Gain: Translation table corrupted", P},
    {"EValIDOutOfBounds", RAISE(kz::EValIDOutOfBounds("t")), -2014, "t", P},
    {"ETranslationTableNotDefined", RAISE(kz::ETranslationTableNotDefined("Gain")), -2015,
     "Translation table hasn't been defined for property Gain", P},
    {"EInvalidValueType", RAISE(kz::EInvalidValueType("Gain")), -2016,
     "Property 'Gain' does not support this value type", P},
    {"EValTooLarge", RAISE(kz::EValTooLarge("t")), -2017, "t", P},
    {"EValTooSmall", RAISE(kz::EValTooSmall("t")), -2018, "t", P},
    {"EComponentNotFound", RAISE(kz::EComponentNotFound("t")), -2019, "t", L},
    {"EInvalidListID(text)", RAISE(kz::EInvalidListID("t")), -2020, "t", L},
    {"EInvalidListID()", RAISE(kz::EInvalidListID()), -2020, "Invalid list ID", L},
    {"EComponentIDInvalid", RAISE(kz::EComponentIDInvalid("t")), -2021, "t", L},
    {"EListEntryOccupied", RAISE(kz::EListEntryOccupied()), -2022, "List entry occupied already", L},
    {"EComponentHasOwnerAlready", RAISE(kz::EComponentHasOwnerAlready("t")), -2023, "t", L},
    {"EComponentAlreadyRegistered", RAISE(kz::EComponentAlreadyRegistered("t")), -2024, "t", L},
    {"ECantAccessData", RAISE(kz::ECantAccessData("t")), -2025, "t", L},
    {"EMethodPtrInvalid", RAISE(kz::EMethodPtrInvalid("Gain")), -2026,
     "The function pointer for Method 'Gain' is invalid", M},
    {"EInvalidParameterList", RAISE(kz::EInvalidParameterList("t")), -2027, "t", M},
    {"EInvalidInputParameter", RAISE(kz::EInvalidInputParameter("t")), -2029, "t", H},
    {"EInputBufferTooSmall", RAISE(kz::EInputBufferTooSmall("Gain")), -2031,
     "The user supplied input buffer was too small for the result while accessing component Gain", H},
    {"EWrongParamCount", RAISE(kz::EWrongParamCount("t")), -2032, "t", H},
    {"EUnsupportedOperation", RAISE(kz::EUnsupportedOperation("Gain")), -2033,
     "The component 'Gain' does not support this operation", H},
    {"ECantSerializeData", RAISE(kz::ECantSerializeData("Gain")), -2034,
     "No serialize rights for list 'Gain'", H},
    {"EInvalidFileContent", RAISE(kz::EInvalidFileContent("t")), -2035, "t", H},
    {"ECantAllocateNewList", RAISE(kz::ECantAllocateNewList()), -2036,
     "Cannot allocate a new list until an old one has been deleted", H},
    {"ECantRegisterComponent", RAISE(kz::ECantRegisterComponent("t")), -2037, "t", L},
    {"EValidationFailed", RAISE(kz::EValidationFailed("Gain")), -2038,
     "The assigned value doesn't pass the validation test for property 'Gain'", P},
    {"EExportedSymbolNotFound", RAISE(kz::EExportedSymbolNotFound("FreeImage_Load", "FreeImage.so")), -2109,
     "The symbol FreeImage_Load couldn't be found in FreeImage.so", D},
    {"ERequest", RAISE(kz::ERequest("t", -2118)), -2118, "t", D},
    {"ERequest(outside range)", RAISE(kz::ERequest("t", -7)), -7, "t", D},
    {"EInternalError", RAISE(kz::EInternalError("t")), -2124, "t", D},
    {"ELibraryNotFound", RAISE(kz::ELibraryNotFound("t")), -2125, "t", D},
    {"EInvalidInputFormat", RAISE(kz::EInvalidInputFormat("t")), -4000, "t", F},
    {"EInvalidOutputFormat", RAISE(kz::EInvalidOutputFormat("t")), -4001, "t", F},
    {"EImageProcessing", RAISE(kz::EImageProcessing("t")), -4002, "t", F},
    {"ENoBufferAvailable", RAISE(kz::ENoBufferAvailable()), -4050, "No Buffer Available", B},
    {"EInternalMemBlock", RAISE(kz::EInternalMemBlock("t")), -4051, "t", B},
    {"EMaxBufferSizeExceeded", RAISE(kz::EMaxBufferSizeExceeded("t")), -4052, "t", B},
    {"EImageLayout", RAISE(kz::EImageLayout("t")), -4070, "t", 0},
};

TEST(Exceptions, EachClassHasItsCodeTextAndGroups) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        try {
            c.raise();
            // Reached when raise returns without throwing. For a row that expects no groups
            // nothing else would notice, since groupsOf gives 0 in that case as well.
            ADD_FAILURE() << "nothing thrown";
        } catch (const kz::Ekz& e) {
            EXPECT_EQ(e.getErrorCode(), c.code);
            EXPECT_EQ(e.getErrorString(), c.message);
        }
        EXPECT_EQ(groupsOf(c.raise), c.groups);
    }
}

// Catches by a middle class and copies into a plain kz::Ekz, which cuts off the derived part. Code
// and text must therefore be held by the root, or the copy would lose them.
TEST(Exceptions, CopyKeepsCodeAndMessage) {
    try {
        throw kz::EValidationFailed("Gain");
    } catch (const kz::EProperty& e) {
        const kz::Ekz copy(e);
        EXPECT_EQ(copy.getErrorCode(), -2038);
        EXPECT_EQ(copy.getErrorString(), e.getErrorString());
    }
}

// A handler for std::exception doesn't see these exceptions, so code that calls into kz needs a
// handler for kz::Ekz as well.
TEST(Exceptions, RootIsNotAStandardException) {
    EXPECT_FALSE((std::is_base_of_v<std::exception, kz::Ekz>));
}

// Taking the address compiles only if the getter returns a reference, and equal addresses show
// that both calls refer to the same string instead of building a new one.
TEST(Exceptions, ErrorStringIsAReference) {
    const kz::EInternalError e("t");
    EXPECT_EQ(&e.getErrorString(), &e.getErrorString());
}

}  // namespace
