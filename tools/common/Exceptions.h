#pragma once
// The exception family of the tool support layer: every non-zero result of the device manager becomes one of
// these, built by throwForErrorCode. The GUI tools catch KestoZeverivException around device work.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace kzKESTO::acquire {

class KestoZeverivException : public std::runtime_error {
public:
    KestoZeverivException(const std::string& message, const std::string& origin, int32_t code);
    ~KestoZeverivException() override = default;
    const char* what() const noexcept override;

    std::string errorText() const { return what(); }
    int32_t errorCode() const { return errorCode_; }
    // The device manager's static text for the code.
    std::string errorCodeText() const;
    // The raising operation, as "kzKESTO::acquire::Property::readS (line: 42)".
    const std::string& errorOrigin() const { return errorOrigin_; }

private:
    int32_t errorCode_;
    std::string errorOrigin_;
};

// Codes -2147 to -2100, with the code passed in.
class EDeviceManager : public KestoZeverivException {
public:
    EDeviceManager(const std::string& message, const std::string& origin, int32_t code)
        : KestoZeverivException(message, origin, code) {}
};

// The group classes are caught, never raised themselves.
class EPropertyHandling : public KestoZeverivException {
protected:
    using KestoZeverivException::KestoZeverivException;
};
class EComponent : public EPropertyHandling {
protected:
    using EPropertyHandling::EPropertyHandling;
};
class EProperty : public EComponent {
protected:
    using EComponent::EComponent;
};
class EPropertyList : public EComponent {
protected:
    using EComponent::EComponent;
};
class EMethod : public EComponent {
protected:
    using EComponent::EComponent;
};

// Message form: the message is used unchanged.
#define KZ_ACQUIRE_MESSAGE_EXCEPTION(Name, Base, Code)                                               \
    class Name : public Base {                                                                       \
    public:                                                                                          \
        static constexpr int32_t code = Code;                                                        \
        Name(const std::string& message, const std::string& origin) : Base(message, origin, Code) {} \
    }

// Fixed-text form: the message is a constant of the class.
#define KZ_ACQUIRE_FIXED_EXCEPTION(Name, Base, Code, Text)                     \
    class Name : public Base {                                                 \
    public:                                                                    \
        static constexpr int32_t code = Code;                                  \
        explicit Name(const std::string& origin) : Base(Text, origin, Code) {} \
    }

// Name form: with isName the text stands between the class's prefix and suffix, else it is the message.
#define KZ_ACQUIRE_NAME_EXCEPTION(Name, Base, Code, Prefix, Suffix)                                    \
    class Name : public Base {                                                                         \
    public:                                                                                            \
        static constexpr int32_t code = Code;                                                          \
        Name(const std::string& nameOrText, const std::string& origin, bool isName)                    \
            : Base(isName ? std::string(Prefix) + nameOrText + (Suffix) : nameOrText, origin, Code) {} \
    }

KZ_ACQUIRE_NAME_EXCEPTION(ENotAList, EComponent, -2000, "Component '",
                          "' is not a list. Unable to perform list operation");
KZ_ACQUIRE_NAME_EXCEPTION(ENotAProperty, EComponent, -2001, "Component '",
                          "' is not a property. Unable to perform property operation");
KZ_ACQUIRE_NAME_EXCEPTION(ENotAMethod, EComponent, -2002, "Component '",
                          "' is not a method. Unable to perform function call operation");
KZ_ACQUIRE_NAME_EXCEPTION(ENoReadRights, EComponent, -2003, "No read rights for component '", "'");
KZ_ACQUIRE_NAME_EXCEPTION(ENoWriteRights, EComponent, -2004, "No write rights for component '", "'");
KZ_ACQUIRE_NAME_EXCEPTION(ENoModifySizeRights, EComponent, -2005, "Component '",
                          "'s size is fixed and therefore cannot be modified");
KZ_ACQUIRE_NAME_EXCEPTION(
    EIncompatibleComponents, EComponent, -2006, "Component '",
    "' has been compared with an incompatible type (might differ in components, size, etc.)");

KZ_ACQUIRE_NAME_EXCEPTION(EInvalidValue, EProperty, -2012, "Invalid value for property '", "'");
KZ_ACQUIRE_NAME_EXCEPTION(ETranslationTableCorrupted, EProperty, -2013,
                          "The translation dictionary of property '", "' is corrupted");
KZ_ACQUIRE_NAME_EXCEPTION(EValIDOutOfBounds, EProperty, -2014, "Value ID out of bounds for property '", "'");
KZ_ACQUIRE_NAME_EXCEPTION(ETranslationTableNotDefined, EProperty, -2015,
                          "Translation dictionary has not been defined for property '", "'");
KZ_ACQUIRE_NAME_EXCEPTION(EInvalidValueType, EProperty, -2016, "Property '",
                          "' does not support this value type");
KZ_ACQUIRE_MESSAGE_EXCEPTION(EValTooLarge, EProperty, -2017);
KZ_ACQUIRE_MESSAGE_EXCEPTION(EValTooSmall, EProperty, -2018);
KZ_ACQUIRE_NAME_EXCEPTION(EValidationFailed, EProperty, -2038,
                          "The assigned value doesn't pass the validation test for property '", "'");

KZ_ACQUIRE_MESSAGE_EXCEPTION(EComponentNotFound, EPropertyList, -2019);
KZ_ACQUIRE_MESSAGE_EXCEPTION(EInvalidListID, EPropertyList, -2020);
KZ_ACQUIRE_FIXED_EXCEPTION(EComponentIDInvalid, EPropertyList, -2021, "Invalid component ID");
KZ_ACQUIRE_FIXED_EXCEPTION(EListEntryOccupied, EPropertyList, -2022, "List entry occupied already");
KZ_ACQUIRE_NAME_EXCEPTION(ECantAccessData, EPropertyList, -2025, "Cannot access data from '", "'");
KZ_ACQUIRE_MESSAGE_EXCEPTION(ECantRegisterComponent, EPropertyList, -2037);

KZ_ACQUIRE_NAME_EXCEPTION(EMethodPtrInvalid, EMethod, -2026, "The function pointer for Method '",
                          "' is invalid");
KZ_ACQUIRE_MESSAGE_EXCEPTION(EInvalidParameterList, EMethod, -2027);

KZ_ACQUIRE_FIXED_EXCEPTION(EUnsupportedParameter, EPropertyHandling, -2008, "Unsupported parameter");
KZ_ACQUIRE_MESSAGE_EXCEPTION(ESizeMismatch, EPropertyHandling, -2009);
KZ_ACQUIRE_MESSAGE_EXCEPTION(EImplementationMissing, EPropertyHandling, -2010);
KZ_ACQUIRE_MESSAGE_EXCEPTION(EInvalidInputParameter, EPropertyHandling, -2029);
KZ_ACQUIRE_FIXED_EXCEPTION(EInputBufferTooSmall, EPropertyHandling, -2031,
                           "The user supplied input buffer was too small for the result");
KZ_ACQUIRE_MESSAGE_EXCEPTION(EWrongParamCount, EPropertyHandling, -2032);
KZ_ACQUIRE_FIXED_EXCEPTION(EUnsupportedOperation, EPropertyHandling, -2033,
                           "This component does not support this operation");
KZ_ACQUIRE_NAME_EXCEPTION(ECantSerializeData, EPropertyHandling, -2034, "No serialize rights for list '",
                          "'");
KZ_ACQUIRE_NAME_EXCEPTION(EInvalidFileContent, EPropertyHandling, -2035, "The file '",
                          "' does not contain valid data for this operation");
KZ_ACQUIRE_FIXED_EXCEPTION(ECantAllocateNewList, EPropertyHandling, -2036,
                           "Cannot allocate a new list until an old one has been deleted");

#undef KZ_ACQUIRE_MESSAGE_EXCEPTION
#undef KZ_ACQUIRE_FIXED_EXCEPTION
#undef KZ_ACQUIRE_NAME_EXCEPTION

// Raises the exception of a non-zero device manager result. function: the qualified wrapper operation;
// handle: the component the failing call was about (-1 for none), whose name goes into the name-based
// messages.
[[noreturn]] void throwForErrorCode(const std::string& function, int line, int32_t code, int32_t handle);
// Raises EDeviceManager with the layer's own message.
[[noreturn]] void throwDeviceManagerError(const std::string& function, int line, int32_t code,
                                          const std::string& message);
// The text of the last error the device manager recorded for the calling thread (empty when there is none).
std::string errorCodeText();

}  // namespace kzKESTO::acquire
