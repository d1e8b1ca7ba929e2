/*
 * Turns the result codes of the device manager library into the tools' exception classes. A
 * failing wrapper passes its name, line, code and component handle to throwForErrorCode, which
 * builds the origin, picks a class by the code and fills the message from the component's name,
 * the library's last error text or a constant of the class. The last error belongs to the calling
 * thread, so the throw has to happen on the thread that failed, before another library call can
 * replace the text.
 */
#include "tools/common/Exceptions.h"

#include <memory>

#include "platform/devhub/devhub.h"
#include "tools/common/Component.h"

namespace kzKESTO::acquire {

namespace {

// Both ends belong to the range, and the first is the lower number: -2120 lies inside and becomes
// EDeviceManager, while -2038 lies above it and goes on to the switch.
constexpr int32_t kDeviceManagerFirst = -2147;
constexpr int32_t kDeviceManagerLast = -2100;

std::string originText(const std::string& function, int line) {
    return function + " (line: " + std::to_string(line) + ")";
}

// The name behind the handle; a handle that fails the check raises that check's exception instead.
std::string componentName(int32_t handle) {
    return Component(handle).name();
}

}  // namespace

KestoZeverivException::KestoZeverivException(const std::string& message, const std::string& origin,
                                             int32_t code)
    : std::runtime_error(message), errorCode_(code), errorOrigin_(origin) {}

const char* KestoZeverivException::what() const noexcept {
    return std::runtime_error::what();
}

// Looks up the code stored in this object; the free function of the same name reads the thread's
// last error instead.
std::string KestoZeverivException::errorCodeText() const {
    const char* text = devhubErrorCodeText(errorCode_);
    // A std::string must not be built from a null pointer, so a code without a text gives an empty
    // string.
    return text ? text : "";
}

std::string errorCodeText() {
    size_t size = 0;
    int32_t code = 0;
    // The first call passes no buffer and only asks for the size, the second fills a buffer of
    // that size. A failure gives an empty text rather than an exception, since this runs while
    // another exception is being built.
    if (devhubErrorText(&code, nullptr, &size) != DEVHUB_OK || size == 0)
        return {};
    auto buffer = std::make_unique<char[]>(size);
    if (devhubErrorText(&code, buffer.get(), &size) != DEVHUB_OK)
        return {};
    // Ends the text at the last byte whatever was written there: with a size of 6, at most 5
    // characters are returned.
    buffer[size - 1] = '\0';
    return buffer.get();
}

void throwDeviceManagerError(const std::string& function, int line, int32_t code,
                             const std::string& message) {
    throw EDeviceManager(message, originText(function, line), code);
}

void throwForErrorCode(const std::string& function, int line, int32_t code, int32_t handle) {
    const std::string origin = originText(function, line);
    if (code >= kDeviceManagerFirst && code <= kDeviceManagerLast)
        throw EDeviceManager(errorCodeText(), origin, code);
    switch (code) {
        // The component's name inside the class's text.
        case ENotAList::code:
            // With true the name is placed inside the class's text: a component named Gain gives
            // "Component 'Gain' is not a list. Unable to perform list operation".
            throw ENotAList(componentName(handle), origin, true);
        case ENotAProperty::code:
            throw ENotAProperty(componentName(handle), origin, true);
        case ENotAMethod::code:
            throw ENotAMethod(componentName(handle), origin, true);
        case ENoReadRights::code:
            throw ENoReadRights(componentName(handle), origin, true);
        case ENoWriteRights::code:
            throw ENoWriteRights(componentName(handle), origin, true);
        case ENoModifySizeRights::code:
            throw ENoModifySizeRights(componentName(handle), origin, true);
        case ETranslationTableCorrupted::code:
            throw ETranslationTableCorrupted(componentName(handle), origin, true);
        case ETranslationTableNotDefined::code:
            throw ETranslationTableNotDefined(componentName(handle), origin, true);
        case EInvalidValueType::code:
            throw EInvalidValueType(componentName(handle), origin, true);
        case EMethodPtrInvalid::code:
            throw EMethodPtrInvalid(componentName(handle), origin, true);
        case ECantSerializeData::code:
            throw ECantSerializeData(componentName(handle), origin, true);
        // The last error text inside the class's text.
        case ECantAccessData::code:
            throw ECantAccessData(errorCodeText(), origin, true);
        case EInvalidFileContent::code:
            throw EInvalidFileContent(errorCodeText(), origin, true);
        case EValidationFailed::code:
            throw EValidationFailed(errorCodeText(), origin, true);
        // The last error text as the whole message.
        case EIncompatibleComponents::code:
            throw EIncompatibleComponents(errorCodeText(), origin, false);
        case EInvalidValue::code:
            throw EInvalidValue(errorCodeText(), origin, false);
        case EValIDOutOfBounds::code:
            throw EValIDOutOfBounds(errorCodeText(), origin, false);
        case ESizeMismatch::code:
            throw ESizeMismatch(errorCodeText(), origin);
        case EImplementationMissing::code:
            throw EImplementationMissing(errorCodeText(), origin);
        case EValTooLarge::code:
            throw EValTooLarge(errorCodeText(), origin);
        case EValTooSmall::code:
            throw EValTooSmall(errorCodeText(), origin);
        case EComponentNotFound::code:
            throw EComponentNotFound(errorCodeText(), origin);
        case EInvalidListID::code:
            throw EInvalidListID(errorCodeText(), origin);
        case EInvalidParameterList::code:
            throw EInvalidParameterList(errorCodeText(), origin);
        case EInvalidInputParameter::code:
            throw EInvalidInputParameter(errorCodeText(), origin);
        case EWrongParamCount::code:
            throw EWrongParamCount(errorCodeText(), origin);
        case ECantRegisterComponent::code:
            throw ECantRegisterComponent(errorCodeText(), origin);
        case EUnsupportedParameter::code:
            // From here to the default, the message is a constant of the class, so neither the
            // handle nor the last error is read.
            throw EUnsupportedParameter(origin);
        case EComponentIDInvalid::code:
            throw EComponentIDInvalid(origin);
        case EListEntryOccupied::code:
            throw EListEntryOccupied(origin);
        case EInputBufferTooSmall::code:
            throw EInputBufferTooSmall(origin);
        case EUnsupportedOperation::code:
            throw EUnsupportedOperation(origin);
        case ECantAllocateNewList::code:
            throw ECantAllocateNewList(origin);
        default:
            // A code without a class of its own is kept and can still be read with errorCode().
            // The function is declared noreturn, so this branch has to throw too.
            throw KestoZeverivException("Unknown error(" + errorCodeText() + ")", origin, code);
    }
}

}  // namespace kzKESTO::acquire
