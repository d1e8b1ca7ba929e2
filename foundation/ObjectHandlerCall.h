#pragma once
// kz::ObjectHandlerCall: carries a method call or change notification of the store into a member function of
// the object registered as the method's user data (a pointer record). Nothing raised by the member leaves:
// a kz::Ekz becomes its code, any standard-library exception (or anything else) -2124; either is logged and
// handed to the store as the error text of the call. Adds no locking.
//
// The failure is logged with the object's own writer when its class offers one as `logWriter()` (a
// LogMsgWriter reference or pointer, the writer of the driver that owns the object); otherwise it goes to
// the debug output.

#include <concepts>
#include <cstdint>
#include <exception>

#include "foundation/ErrorCodes.h"
#include "foundation/Exceptions.h"
#include "platform/featstore/featstore.h"

class LogMsgWriter;

namespace kz {

constexpr int32_t kUserDataPointerKind = 3;

namespace detail {

// The reporting of a failed member call, in one place. Each returns the code the call is to return.
int32_t objectHandlerFailed(LogMsgWriter* writer, const Ekz& e, int line);
int32_t objectHandlerFailed(LogMsgWriter* writer, const std::exception& e, int line);
int32_t objectHandlerFailedUnknown(LogMsgWriter* writer, int line);

template <typename T>
LogMsgWriter* logWriterOf(T* object) {
    if constexpr (requires { { object->logWriter() } -> std::convertible_to<LogMsgWriter*>; }) {
        return object->logWriter();
    } else if constexpr (requires { { &object->logWriter() } -> std::convertible_to<LogMsgWriter*>; }) {
        return &object->logWriter();
    } else {
        return nullptr;
    }
}

template <typename T>
T* objectOf(const FeatInfoRecord* userData, const void* context) {
    if (context == nullptr || userData == nullptr || userData->kind != kUserDataPointerKind) {
        return nullptr;
    }
    return reinterpret_cast<T*>(static_cast<intptr_t>(userData->value));
}

template <typename T, typename Call>
int32_t guardedCall(T* object, Call&& call) {
    try {
        return call();
    } catch (const Ekz& e) {
        return objectHandlerFailed(logWriterOf(object), e, __LINE__);
    } catch (const std::exception& e) {
        return objectHandlerFailed(logWriterOf(object), e, __LINE__);
    } catch (...) {
        return objectHandlerFailedUnknown(logWriterOf(object), __LINE__);
    }
}

}  // namespace detail

// Form 1 (driver methods, device and stage change handlers): the member receives the integer argument, the
// user data record and the call context.
template <typename T>
int32_t ObjectHandlerCall(int32_t (T::*member)(int32_t, FeatInfoRecord*, FeatCallContext*), int32_t argument,
                          FeatInfoRecord* userData, FeatCallContext* context) {
    T* object = detail::objectOf<T>(userData, context);
    if (object == nullptr) {
        return errc::methodWithoutObject;
    }
    return detail::guardedCall(object, [&] { return (object->*member)(argument, userData, context); });
}

// Form 1 for members that need only the integer argument.
template <typename T>
int32_t ObjectHandlerCall(int32_t (T::*member)(int32_t), int32_t argument, FeatInfoRecord* userData,
                          FeatCallContext* context) {
    T* object = detail::objectOf<T>(userData, context);
    if (object == nullptr) {
        return errc::methodWithoutObject;
    }
    return detail::guardedCall(object, [&] { return (object->*member)(argument); });
}

// Form 2 (methods that read their own parameters): the member receives the user data record, the call
// context and the parameter records.
template <typename T>
int32_t ObjectHandlerCall(int32_t (T::*member)(FeatInfoRecord*, FeatCallContext*, FeatInfoRecord*),
                          FeatInfoRecord* userData, FeatCallContext* context, FeatInfoRecord* params) {
    T* object = detail::objectOf<T>(userData, context);
    if (object == nullptr) {
        return errc::methodWithoutObject;
    }
    return detail::guardedCall(object, [&] { return (object->*member)(userData, context, params); });
}

}  // namespace kz
