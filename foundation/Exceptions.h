/*
 * Defines the exceptions as a three-level tree: a root that carries text and number, groups for
 * catching related failures, and leaves that raisers construct. Macros generate most leaves in
 * three shapes, according to whether the raiser supplies the whole text, a component name or
 * nothing. A leaf passes its message and code up through its group to the root, where handlers
 * read them back. Handlers must go from leaf to group to root, because the first matching catch
 * wins.
 */
#pragma once

#include <cstdint>
#include <string>
#include <utility>

// The exception family of the framework libraries. Every class is thrown by value and caught by reference.
// The root deliberately does not derive from std::exception: handlers name kz::Ekz (or a group) explicitly.
// Groups are never raised themselves; they exist so that a caller can catch a whole kind of failure.
namespace kz {

// Polymorphic through its virtual destructor, so dynamic_cast and typeid work on a caught
// reference. A handler must catch by reference: catching a group or the root by value would slice
// off the concrete type, though message and code would survive.
class Ekz {
public:
    Ekz(std::string message, int32_t code) : message_(std::move(message)), code_(code) {}
    // Declaring the copy operations suppresses the implicit moves, so moving an exception of this
    // family copies its message.
    Ekz(const Ekz&) = default;
    Ekz& operator=(const Ekz&) = default;
    virtual ~Ekz();

    int32_t getErrorCode() const { return code_; }
    const std::string& getErrorString() const { return message_; }

private:
    std::string message_;
    int32_t code_;
};

// The protected constructor is what stops a group from being thrown directly while still letting
// derived classes reach it. The semicolon ending the class comes from the place of use.
#define KZ_EXCEPTION_GROUP(Group, Base)                                              \
    class Group : public Base {                                                      \
    protected:                                                                       \
        Group(std::string message, int32_t code) : Base(std::move(message), code) {} \
    }

// Parent of the three groups that follow, so catching EComponent also covers EProperty,
// EPropertyList and EMethod.
KZ_EXCEPTION_GROUP(EComponent, Ekz);
KZ_EXCEPTION_GROUP(EProperty, EComponent);
KZ_EXCEPTION_GROUP(EPropertyList, EComponent);
KZ_EXCEPTION_GROUP(EMethod, EComponent);
// Sits beside EComponent, not below it. Code that wants to catch both component and
// property-handling failures needs two handlers, or one for Ekz.
KZ_EXCEPTION_GROUP(EPropertyHandling, Ekz);
KZ_EXCEPTION_GROUP(EDriver, Ekz);
KZ_EXCEPTION_GROUP(EFilter, Ekz);
KZ_EXCEPTION_GROUP(EBuffer, Ekz);
#undef KZ_EXCEPTION_GROUP

// Leaf whose message is the raiser's text.
#define KZ_EXCEPTION_TEXT(Name, Base, Code)                                   \
    class Name : public Base {                                                \
    public:                                                                   \
        static constexpr int32_t errorCode = (Code);                          \
        explicit Name(std::string text) : Base(std::move(text), errorCode) {} \
    }

// Leaf whose message is a fixed sentence around the name of the component concerned.
#define KZ_EXCEPTION_NAME(Name, Base, Code, Before, After)                                 \
    class Name : public Base {                                                             \
    public:                                                                                \
        static constexpr int32_t errorCode = (Code);                                       \
        explicit Name(const std::string& name) : Base(Before + name + After, errorCode) {} \
    }

// Leaf with a fixed message.
#define KZ_EXCEPTION_FIXED(Name, Base, Code, Message) \
    class Name : public Base {                        \
    public:                                           \
        static constexpr int32_t errorCode = (Code);  \
        Name() : Base(Message, errorCode) {}          \
    }

// ENotAList("Gain") yields "Component 'Gain' is not a list. Unable to perform list operation."
// with code -2000. The component name goes in bare, since the quotes are part of the fixed text.
KZ_EXCEPTION_NAME(ENotAList, EComponent, -2000, "Component '",
                  "' is not a list. Unable to perform list operation.");
// Derives from EComponent directly, so a handler for EProperty doesn't catch it; the same holds
// for ENotAMethod and EMethod.
KZ_EXCEPTION_NAME(ENotAProperty, EComponent, -2001, "Component '",
                  "' is not a property. Unable to perform property operation.");
KZ_EXCEPTION_NAME(ENotAMethod, EComponent, -2002, "Component '",
                  "' is not a method. Unable to perform function call operation.");
KZ_EXCEPTION_NAME(ENoReadRights, EComponent, -2003, "No read rights for component '", "'");
// Takes a complete message, unlike ENoReadRights just above. Passing a bare component name
// compiles but gives a message that is nothing more than that name.
KZ_EXCEPTION_TEXT(ENoWriteRights, EComponent, -2004);
KZ_EXCEPTION_NAME(ENoModifySizeRights, EComponent, -2005, "Component '",
                  "' size is fixed and therefore can't be modified");
KZ_EXCEPTION_TEXT(EIncompatibleComponents, EComponent, -2006);
// Constructed without arguments, so the text can't tell which parameter was meant.
KZ_EXCEPTION_FIXED(EUnsupportedParameter, EPropertyHandling, -2008, "Unsupported parameter");
KZ_EXCEPTION_TEXT(ESizeMismatch, EPropertyHandling, -2009);
KZ_EXCEPTION_TEXT(EImplementationMissing, EPropertyHandling, -2010);
KZ_EXCEPTION_TEXT(EInvalidValue, EProperty, -2012);
// The empty first part puts the name at the start: "Gain: Translation table corrupted".
KZ_EXCEPTION_NAME(ETranslationTableCorrupted, EProperty, -2013, "", ": Translation table corrupted");
KZ_EXCEPTION_TEXT(EValIDOutOfBounds, EProperty, -2014);
KZ_EXCEPTION_NAME(ETranslationTableNotDefined, EProperty, -2015,
                  "Translation table hasn't been defined for property ", "");
KZ_EXCEPTION_NAME(EInvalidValueType, EProperty, -2016, "Property '", "' does not support this value type");
KZ_EXCEPTION_TEXT(EValTooLarge, EProperty, -2017);
KZ_EXCEPTION_TEXT(EValTooSmall, EProperty, -2018);
// From here the group is EPropertyList, though the text concerns components; what is caught
// depends on the base given here, not on the name.
KZ_EXCEPTION_TEXT(EComponentNotFound, EPropertyList, -2019);
KZ_EXCEPTION_TEXT(EComponentIDInvalid, EPropertyList, -2021);
KZ_EXCEPTION_FIXED(EListEntryOccupied, EPropertyList, -2022, "List entry occupied already");
KZ_EXCEPTION_TEXT(EComponentHasOwnerAlready, EPropertyList, -2023);
KZ_EXCEPTION_TEXT(EComponentAlreadyRegistered, EPropertyList, -2024);
KZ_EXCEPTION_TEXT(ECantAccessData, EPropertyList, -2025);
KZ_EXCEPTION_NAME(EMethodPtrInvalid, EMethod, -2026, "The function pointer for Method '", "' is invalid");
KZ_EXCEPTION_TEXT(EInvalidParameterList, EMethod, -2027);
KZ_EXCEPTION_TEXT(EInvalidInputParameter, EPropertyHandling, -2029);
KZ_EXCEPTION_NAME(EInputBufferTooSmall, EPropertyHandling, -2031,
                  "The user supplied input buffer was too small for the result while accessing component ",
                  "");
KZ_EXCEPTION_TEXT(EWrongParamCount, EPropertyHandling, -2032);
// Names a component, yet belongs to EPropertyHandling, so a handler for EComponent misses it.
KZ_EXCEPTION_NAME(EUnsupportedOperation, EPropertyHandling, -2033, "The component '",
                  "' does not support this operation");
KZ_EXCEPTION_NAME(ECantSerializeData, EPropertyHandling, -2034, "No serialize rights for list '", "'");
KZ_EXCEPTION_TEXT(EInvalidFileContent, EPropertyHandling, -2035);
KZ_EXCEPTION_FIXED(ECantAllocateNewList, EPropertyHandling, -2036,
                   "Cannot allocate a new list until an old one has been deleted");
// Back in EPropertyList, despite its neighbours: the numeric order of the codes doesn't follow the
// groups, so a code range can't stand in for a group.
KZ_EXCEPTION_TEXT(ECantRegisterComponent, EPropertyList, -2037);
KZ_EXCEPTION_NAME(EValidationFailed, EProperty, -2038,
                  "The assigned value doesn't pass the validation test for property '", "'");
// These codes lie within the driver framework's range listed in ErrorCodes.h, so a new constant
// there must not reuse them.
KZ_EXCEPTION_TEXT(EInternalError, EDriver, -2124);
KZ_EXCEPTION_TEXT(ELibraryNotFound, EDriver, -2125);
// The leaves of EFilter and EBuffer have ranges of their own, from -4000 and from -4050.
KZ_EXCEPTION_TEXT(EInvalidInputFormat, EFilter, -4000);
KZ_EXCEPTION_TEXT(EInvalidOutputFormat, EFilter, -4001);
KZ_EXCEPTION_TEXT(EImageProcessing, EFilter, -4002);
KZ_EXCEPTION_FIXED(ENoBufferAvailable, EBuffer, -4050, "No Buffer Available");
KZ_EXCEPTION_TEXT(EInternalMemBlock, EBuffer, -4051);
KZ_EXCEPTION_TEXT(EMaxBufferSizeExceeded, EBuffer, -4052);

#undef KZ_EXCEPTION_TEXT
#undef KZ_EXCEPTION_NAME
#undef KZ_EXCEPTION_FIXED

// Raised with a text, and without one when a list handle that the framework needs is -1.
class EInvalidListID : public EPropertyList {
public:
    // Written out by hand because the macros give a leaf one constructor each. Both constructors
    // report the same code, so a handler can tell them apart by message alone.
    static constexpr int32_t errorCode = -2020;
    EInvalidListID() : EPropertyList("Invalid list ID", errorCode) {}
    explicit EInvalidListID(std::string text) : EPropertyList(std::move(text), errorCode) {}
};

class EExportedSymbolNotFound : public EDriver {
public:
    static constexpr int32_t errorCode = -2109;
    // Needs two names, which no macro offers. Symbol comes first and library second; both are
    // strings, so swapped arguments would compile.
    EExportedSymbolNotFound(const std::string& symbol, const std::string& library)
        : EDriver("The symbol " + symbol + " couldn't be found in " + library, errorCode) {}
};

// Carries whatever code the raiser gives, also outside the driver framework's range.
class ERequest : public EDriver {
public:
    // Has no errorCode constant, because the code varies per object; handlers must read
    // getErrorCode().
    ERequest(std::string text, int32_t code) : EDriver(std::move(text), code) {}
};

// Derives straight from the root, so handlers for EFilter or EBuffer don't see it.
class EImageLayout : public Ekz {
public:
    static constexpr int32_t errorCode = -4070;
    explicit EImageLayout(std::string text) : Ekz(std::move(text), errorCode) {}
};

}  // namespace kz
