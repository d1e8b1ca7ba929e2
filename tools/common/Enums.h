/*
 * Defines the value types of the integer properties and gives each of them the text that names it
 * in an error origin. The text comes from a template whose general form is only declared, so
 * asking for the name of a type without a specialisation is a compile error rather than a wrong
 * name. A new enum therefore needs its own name entry further down.
 */
#pragma once
// Value types of the integer properties. The members are the values the device manager's dictionaries
// publish; a type whose values no device entry publishes yet has none here.
namespace kzKESTO::acquire {

enum TBoolean { bFalse = 0, bTrue = 1 };

enum TDeviceClass {
    dcGeneric = 0,
    dcCamera = 1,
    dcIntelligentCamera = 2,
    dcFrameGrabber = 3,
    dc3DCamera = 4
};

// The values above zero are single bits, so one number can hold several capabilities: 17 is
// dcapHotplugable (1) plus dcapEventSupport (16). Test with a bitwise and, not with equality.
enum TDeviceCapability {
    dcapNone = 0,
    dcapHotplugable = 1,
    dcapSelectableVideoInputs = 2,
    dcapNonVolatileUserData = 4,
    dcapCameraDescriptionSupport = 8,
    dcapEventSupport = 16
};

enum TDeviceState { dsAbsent = 0, dsPresent = 1, dsInitializing = 2, dsUnreachable = 3, dsPowerDown = 4 };

enum TDeviceLoadSettings { dlsAuto = 0, dlsNoLoad = 1 };

enum TDeviceInterfaceLayout { dilDeviceSpecific = 1, dilGenICam = 2 };

enum TAcquisitionStartStopBehaviour { assbDefault = 0 };

enum THWUpdateResult {
    urNoUpdatePerformed = 0,
    urUpdateFW = 1,
    urUpdateFWError = 2,
    urDevAlreadyInUse = 3,
    urUpdateFWOK = 4,
    urSetDevID = 5,
    urSetDevIDError = 6,
    urSetDevIDOK = 8,
    urSetUserDataSizeError = 9,
    urSetUserDataWriteError = 10,
    urSetUserDataWriteOK = 11,
    urGetUserDataReadError = 12,
    urVerifyFWError = 13,
    urVerifyFWOK = 14
};

// The fixed underlying type lets these enums hold every int although they have no members. Without
// it an empty enum covers only the smallest range, and casting a larger property value to it would
// be undefined.
enum TDeviceAccessMode : int {};
enum TDeviceAutoNegotiatePacketSizeMode : int {};
enum TAcquisitionMode : int {};
enum TBayerMosaicParity : int {};
enum TCameraOutput : int {};
enum TImageBufferPixelFormat : int {};
enum TImageProcessingMode : int {};
enum TImageProcessingOptimization : int {};
enum TRequestImageMemoryMode : int {};
enum TRequestResult : int {};
enum TRequestState : int {};
enum TUserDataReconnectBehaviour : int {};

// The type argument as origins spell it.
template <typename T>
struct EnumTypeName;
template <>
struct EnumTypeName<int> {
    static constexpr const char* text = "int";
};
// The argument is turned into text as written, so TBoolean gives "enum
// kzKESTO::acquire::TBoolean". The namespace is part of the literal and does not follow a move of
// the types.
#define KZ_ACQUIRE_ENUM_NAME(T)                                           \
    template <>                                                           \
    struct EnumTypeName<T> {                                              \
        static constexpr const char* text = "enum kzKESTO::acquire::" #T; \
    }
KZ_ACQUIRE_ENUM_NAME(TAcquisitionMode);
KZ_ACQUIRE_ENUM_NAME(TAcquisitionStartStopBehaviour);
KZ_ACQUIRE_ENUM_NAME(TBayerMosaicParity);
KZ_ACQUIRE_ENUM_NAME(TBoolean);
KZ_ACQUIRE_ENUM_NAME(TCameraOutput);
KZ_ACQUIRE_ENUM_NAME(TDeviceAccessMode);
KZ_ACQUIRE_ENUM_NAME(TDeviceAutoNegotiatePacketSizeMode);
KZ_ACQUIRE_ENUM_NAME(TDeviceCapability);
KZ_ACQUIRE_ENUM_NAME(TDeviceClass);
KZ_ACQUIRE_ENUM_NAME(TDeviceInterfaceLayout);
KZ_ACQUIRE_ENUM_NAME(TDeviceLoadSettings);
KZ_ACQUIRE_ENUM_NAME(TDeviceState);
KZ_ACQUIRE_ENUM_NAME(THWUpdateResult);
KZ_ACQUIRE_ENUM_NAME(TImageBufferPixelFormat);
KZ_ACQUIRE_ENUM_NAME(TImageProcessingMode);
KZ_ACQUIRE_ENUM_NAME(TImageProcessingOptimization);
KZ_ACQUIRE_ENUM_NAME(TRequestImageMemoryMode);
KZ_ACQUIRE_ENUM_NAME(TRequestResult);
KZ_ACQUIRE_ENUM_NAME(TRequestState);
KZ_ACQUIRE_ENUM_NAME(TUserDataReconnectBehaviour);
#undef KZ_ACQUIRE_ENUM_NAME

}  // namespace kzKESTO::acquire
