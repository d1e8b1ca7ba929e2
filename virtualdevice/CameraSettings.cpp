/*
 * Builds the "Camera" property list of a setting and keeps the visibility of its entries in step
 * with the chosen pixel format and test mode. CreateProperties makes the list and attaches it to
 * the setting template, and CreateEntries fills it and then hooks a change handler to four
 * entries. A change of one of these travels through a static stub to CameraPropChanged, which
 * works on the list that owns the changed entry. The stubs find their object through an address
 * stored at registration, so the object has to exist as long as the methods can be called.
 */
#include "virtualdevice/CameraSettings.h"

#include "driver/CDeviceFuncObj.h"
#include "driver/CDriver.h"
#include "driver/CreationFlags.h"
#include "driver/PixelFormat.h"
#include "foundation/Directories.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/ObjectHandlerCall.h"
#include "foundation/Property.h"
#include "foundation/StopWatch.h"
#include "foundation/StringHelpers.h"
#include "virtualdevice/TestPatternGenerator.h"
#include "virtualdevice/VirtualCameraFormats.h"

#include <cfloat>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

namespace kz {

using namespace kz::flags;
using namespace kzKESTO::acquire;

const char* const CameraSettings::kDefaultUserData =
    "_PVDI_;_RECT_=100,100,300,300,255,0,0;_LN_=100,100,300,300,0,255,0;_LN_=300,100,100,300,0,255,0;_LN_=100,100,"
    "200,50,0,255,0;_LN_=200,50,300,100,0,255,0;_ELLI_=175,175,50,50,0,0,255;_STR_=Santa's "
    "Place,100,315,152,178,89;_PT_=400,100,255,0,0";

namespace {

constexpr int kListKind = 0x3;
constexpr int kFlagsImageType = 0x37;       // writable, hidden, values combine as bits
constexpr int kFlagsUserData = 0x3;
constexpr int kFlagsCombinable = 0x127;
constexpr int kFlagsBinaryPseudo = 0x803;
constexpr int kFlagsVector = 0x47;
constexpr int kFlagsStringVector = 0x43;
constexpr int kFlagsMethodBuffer = 0x1;
constexpr int kRepresentationDirectory = 9;
constexpr int kImageTypeBMP = 1;
// Offsets count from 0, so the highest one is one less than the largest size.
constexpr int kMaxCoordinate = 8191;
constexpr int kMaxSize = 8192;
constexpr int kMinSize = 2;
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;
constexpr int kDefaultBarWidth = 32;
constexpr int kDefaultFrameDelay_us = 20000;
constexpr int kMaxLogDirectory = 256;
constexpr int kPseudoBinaryMaxSize = 512;
constexpr uint32_t kPseudoSleepMs = 2000;
constexpr int kExtraValueIndex = -4;
constexpr int64_t kPseudoIntMaximum = 0x8000000000000LL;
// Read byte by byte, C0 A8 00 00 is the address 192.168.0.0.
constexpr int64_t kPseudoIPDefault = 0xC0A80000LL;
constexpr int kNoMosaic = -1;

struct DictInt {
    const char* text;
    int value;
};

// Creates the property with a single value and returns its wrapper, so that a call can be nested
// directly in intRange. A null doc leaves the documentation unset.
Property intProperty(int list, const char* name, int flags, int position, int value, const char* doc,
                     std::initializer_list<DictInt> dictionary = {}) {
    Property p(Component(list).createProperty(name, FEAT_TYPE_INT, flags, 1, "", uint16_t(position)));
    // The dictionary goes in ahead of the default, which is one of its values wherever a
    // dictionary is given.
    for (const DictInt& d : dictionary) p.addDictEntryInt(d.text, d.value);
    p.writeInt(value, 0);
    if (doc != nullptr) p.setDocString(doc);
    return p;
}

void intRange(Property p, int minimum, int maximum, int step = 0) {
    p.writeInt(minimum, kValueIndexMin);
    p.writeInt(maximum, kValueIndexMax);
    // A step of 0 means that no step is written.
    if (step != 0) p.writeInt(step, kValueIndexStep);
}

// Default, maximum, minimum and step of one "Aoi" entry, in this order.
void aoiEntry(int entry, int value, int maximum, int minimum) {
    // The entry exists already, as part of a copied list; only its numbers are replaced here.
    Property p(entry);
    p.writeInt(value, 0);
    p.writeInt(maximum, kValueIndexMax);
    p.writeInt(minimum, kValueIndexMin);
    p.writeInt(1, kValueIndexStep);
}

// Test modes in the order of their dictionary; 27 has no text and is reached only through "PixelFormat".
constexpr DictInt kTestModes[] = {
    {"MovingBGR888PackedImage", 19},
    {"MovingBGRPacked_V2Ramp", 22},
    {"MovingRGB888PackedImage", 1},
    {"MovingRGBx888PackedImage", 0},
    {"MovingRGB101010PackedImage", 6},
    {"MovingRGB121212PackedImage", 7},
    {"MovingRGB141414PackedImage", 8},
    {"MovingRGB161616PackedImage", 9},
    {"MovingRGB888PlanarImage", 28},
    {"MovingRGBx888PlanarImage", 2},
    {"HorizontalMonoRamp", 15},
    {"HorizontalMono12Packed_V1Ramp", 24},
    {"HorizontalMono12Packed_V2Ramp", 18},
    {"HorizontalBayer12Packed_V1Ramp", 25},
    {"HorizontalBayer12Packed_V2Ramp", 26},
    {"VerticalMonoRamp", 16},
    {"MovingMonoRamp", 3},
    {"MovingVerticalMonoRamp", 17},
    {"EmptyMonoBuffer", 23},
    {"MovingYUV422PackedRamp", 4},
    {"MovingYUV422_UYVYPackedRamp", 14},
    {"MovingYUV444PackedRamp", 20},
    {"MovingYUV444_UYVPackedRamp", 21},
    {"MovingYUV422PlanarRamp", 5},
    {"MovingBayerDataRamp", 10},
    {"BayerWhiteBalanceTestImage", 11},
    {"ImageDirectory", 12},
    {"LeakyPixelTestImageMono8Bayer", 13},
    {"HotAndColdPixelTestImageBayer", 29},
    {"HotAndColdPixelTestImageRGB888Packed", 30},
};

// The explicit choices for "PixelFormat". ReadSettings and CameraPropChanged convert the chosen
// value with TestModeFromPixelFormat, so a format added here must be known there too.
constexpr int kOfferedFormats[] = {
    ibpfRaw,
    ibpfMono8,
    ibpfMono10,
    ibpfMono12,
    ibpfMono12Packed_V1,
    ibpfMono12Packed_V2,
    ibpfMono14,
    ibpfMono16,
    ibpfBGR888Packed,
    ibpfBGR101010Packed_V2,
    ibpfRGB888Packed,
    ibpfRGB101010Packed,
    ibpfRGB121212Packed,
    ibpfRGB141414Packed,
    ibpfRGB161616Packed,
    ibpfRGBx888Packed,
    ibpfRGB888Planar,
    ibpfRGBx888Planar,
    ibpfYUV411_UYYVYY_Packed,
    ibpfYUV422Packed,
    ibpfYUV422_UYVYPacked,
    ibpfYUV422_10Packed,
    ibpfYUV422_UYVY_10Packed,
    ibpfYUV444_UYVPacked,
    ibpfYUV444_UYV_10Packed,
    ibpfYUV444Packed,
    ibpfYUV444_10Packed,
    ibpfYUV422Planar,
};

// The changed entry arrives in params[0], but CameraPropChanged wants the list around it. Going
// through the owner makes the handler work on the setting that was changed and not on the template
// list in m_cameraList.
int32_t cameraPropChangedStub(FeatHandle, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                              FeatInfoRecord* params) {
    // The parameters are checked before use, because params[0] is read before ObjectHandlerCall
    // gets to see the call.
    if (params == nullptr || context == nullptr || context->paramCount < 1) return errc::missingArgument;
    const int owner = Component(static_cast<int32_t>(params[0].value)).owner();
    return ObjectHandlerCall(&CameraSettings::CameraPropChanged, owner, userData, context);
}

// Unpacks the object itself instead of using ObjectHandlerCall, because PseudoMethod needs the
// whole parameter list and not just a handle.
int32_t pseudoMethodStub(FeatHandle method, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                         FeatInfoRecord* params) {
    // The address is cast back without further proof of its type, so the kind and a non-zero value
    // are checked first.
    if (userData == nullptr || userData->kind != FEAT_TYPE_PTR || userData->value == 0)
        return errc::methodWithoutObject;
    auto* settings = reinterpret_cast<CameraSettings*>(static_cast<intptr_t>(userData->value));
    return settings->PseudoMethod(method, context, params);
}

int32_t pseudoSleepStub(FeatHandle method, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                        FeatInfoRecord*) {
    return ObjectHandlerCall(&CameraSettings::PseudoSleepMethod, method, userData, context);
}

bool oneOf(int value, std::initializer_list<int> set) {
    for (int v : set) {
        if (v == value) return true;
    }
    return false;
}

}  // namespace

// Only stores its arguments. The owner is still under construction when it creates this member, so
// nothing may be called on it here; the real work waits for CreateProperties.
CameraSettings::CameraSettings(CDriver& driver, CDeviceFuncObj& owner, bool withImageLibrary)
    : m_driver(driver), m_owner(owner), m_withImageLibrary(withImageLibrary) {}

LogMsgWriter& CameraSettings::logWriter() const { return m_driver.logWriter(); }

// Works in two steps with different clean-up: until deriveList succeeds the new list is deleted by
// its own handle, afterwards through the derived one. An exception therefore leaves no half-built
// list behind.
void CameraSettings::CreateProperties(int settingTemplate, const std::string& name) {
    const int parent = Component::readListHandle(settingTemplate);
    int32_t created = FEAT_NO_HANDLE;
    const int code = FeatCreateList(&created, name.c_str(), 0, kListKind, FEAT_ACCESS_OWNER);
    if (code != FEAT_OK) Component::throwException(Component(parent), code);
    // The template is checked only after the list was created, so a list made for an invalid
    // template has to be deleted before throwing.
    if (parent == FEAT_NO_HANDLE || created == FEAT_NO_HANDLE) {
        if (created != FEAT_NO_HANDLE) FeatDeleteList(created, FEAT_ACCESS_OWNER);
        throw EInvalidListID();
    }
    int list = FEAT_NO_HANDLE;
    try {
        list = Component::deriveList(parent, created, ceAoi);
    } catch (...) {
        FeatDeleteList(created, FEAT_ACCESS_OWNER);
        throw;
    }
    try {
        Component(list).setDocString("This list contains features to control the device");
        CreateEntries(list);
    } catch (...) {
        // The derived list already hangs in the template here, so it is removed together with the
        // entries made so far.
        Component(list).deleteListIfValid();
        throw;
    }
    // Stored only after every entry exists, so a failed build never leaves a handle here.
    m_cameraList = list;
}

// Places each entry by its position constant. ReadSettings and CameraPropChanged find the entries
// by the same constants, so an entry can be renamed without breaking them, but not moved to
// another constant.
void CameraSettings::CreateEntries(int list) {
    Property bufferParts = intProperty(
        list, "BufferPartCount", kWritable, ceBufferPartCount, 0,
        "This property defines the number of buffer parts that will be transmitted. Part 1 always contains the actual "
        "image, part 2 will contain a static JPEG image! Setting this parameter to 0 will disable the multi-part "
        "transmission.");
    // The upper limit matches the parts DescribeBufferParts can supply: the image, the JPEG and
    // the ramp.
    intRange(bufferParts, 0, 3);
    bufferParts.setLevel(1);

    // Copies the driver's own area-of-interest list, so its entries keep their usual positions and
    // just get the limits of this camera.
    const int aoi = Component(list).createListCopyEx(Component(m_driver.GetAoiList()), "Aoi", ceAoi);
    const int aoiFirst = Component(aoi).firstChild();
    aoiEntry(Component(aoiFirst).listEntry(aeX), 0, kMaxCoordinate, 0);
    aoiEntry(Component(aoiFirst).listEntry(aeY), 0, kMaxCoordinate, 0);
    aoiEntry(Component(aoiFirst).listEntry(aeW), kDefaultWidth, kMaxSize, kMinSize);
    aoiEntry(Component(aoiFirst).listEntry(aeH), kDefaultHeight, kMaxSize, kMinSize);

    intProperty(list, "AoiMode", kWritable, ceAoiMode, amFull,
                "When 'TestMode' is set to 'ImageDirectory' this will allow to enforce a certain image dimension "
                "('User') or to capture every image file in its original dimensions ('Full')",
                {{"Full", amFull}, {"User", amUser}});

    Property gain(Component(list).createProperty("Gain_dB", FEAT_TYPE_DOUBLE, kWritable, 1, "%0.3f dB", ceGain_dB));
    gain.writeDouble(0.0, 0);
    gain.writeDouble(-12.0, kValueIndexMin);
    gain.writeDouble(12.0, kValueIndexMax);
    // Steps of 0.25 from -12 to 12 give 97 possible gains.
    gain.writeDouble(0.25, kValueIndexStep);
    gain.setDocString("The gain applied to the test patterns, in dB");

    Property testMode(Component(list).createProperty("TestMode", FEAT_TYPE_INT, kWritable, 1, "", ceTestMode));
    for (const DictInt& d : kTestModes) testMode.addDictEntryInt(d.text, d.value);
    // The default is a mode that needs neither files nor a Bayer parity.
    testMode.writeInt(tmMovingMonoRamp, 0);
    testMode.setDocString("Defines the pixel format delivered by the device function node");

    // Minimum 8, maximum 16 and step 2 allow exactly 8, 10, 12, 14 and 16 bits.
    intRange(intProperty(list, "ChannelBitDepth", kWritable, ceChannelBitDepth, 8,
                         "The bits per sample of the mono and YUV test patterns"),
             8, 16, 2);
    intRange(intProperty(list, "PaddingX", kWritableHidden, cePaddingX, 0,
                         "Bytes of padding added behind every line of the test image"),
             0, 63, 1);
    // The chosen value is not used for drawing: Prepare copies it, like the Y geometry, into the
    // request's prepare record.
    intProperty(list, "TapsXGeometry", kWritable, ceTapsXGeometry, 0,
                "This will attach an X tap configuration attribute to the image. This can be used to test the tap "
                "sort filter. The filter can handle mono buffer formats only",
                {{"1X", 0}, {"1X2", 1}, {"2X", 2}, {"2XE", 3}, {"2XM", 4}, {"1X3", 5}, {"3X", 6}, {"1X4", 7}, {"4X", 8},
                 {"2X2", 9}, {"2X2E", 10}, {"2X2M", 11}, {"4XE", 12}, {"1X8", 13}, {"8X", 14}, {"4X2", 15},
                 {"4X2E", 16}});
    intProperty(list, "TapsYGeometry", kWritable, ceTapsYGeometry, 0,
                "This will attach an Y tap configuration attribute to the image. This can be used to test the tap "
                "sort filter. The filter can handle mono buffer formats only",
                {{"1Y", 0}, {"1Y2", 1}, {"2YE", 2}});

    Property directory(
        Component(list).createProperty("ImageDirectory", FEAT_TYPE_TEXT, kWritableHidden, 1, "", ceImageDirectory));
    directory.writeString("", 0);
    directory.setRepresentation(kRepresentationDirectory);
    directory.setDocString("The directory the images of the 'ImageDirectory' test mode are read from");

    // The values are single bits and can be added: BMP with PGM is 1 + 2 = 3.
    Property imageType = intProperty(list, "ImageType", kFlagsImageType, ceImageType, kImageTypeBMP,
                                     "Currently for BMP only 8-bit grey-scale and 24-bit RGB images and for PGM only "
                                     "8, 10, 12, 14 and 16-bit grey-scale PGM images are supported",
                                     {{"None", 0}, {"BMP", 1}, {"PGM", 2}});
    // These types are offered only if the image library is present; they continue the bit
    // sequence, so BMP with PNG and TIFF is 1 + 4 + 16 = 21.
    if (m_withImageLibrary) {
        imageType.addDictEntryInt("PNG", 4);
        imageType.addDictEntryInt("JPG", 8);
        imageType.addDictEntryInt("TIFF", 16);
    }

    // -1 is the value Prepare tests for when it removes the Bayer attribute from the layout.
    intProperty(list, "BayerMosaicParity", kWritableHidden, ceBayerMosaicParity, 0,
                "When images are acquired via a directory, or a Bayer test pattern is generated this can be used to "
                "specify the Bayer parity. 'Undefined' will unset the buffers Bayer attribute thus will result in a "
                "grey(mono) buffer being returned",
                {{"Undefined", -1}, {"Green-red", 0}, {"Red-green", 1}, {"Blue-green", 2}, {"Green-blue", 3}});
    // With the default of 32 an image 640 pixels wide shows 640 / 32 = 20 bars.
    intRange(intProperty(list, "TestImageBarWidth", kWritable, ceTestImageBarWidth, kDefaultBarWidth,
                         "The width in pixels of the bars of equal value in the ramps"),
             1, 100);

    Property userData(Component(list).createProperty("UserData", FEAT_TYPE_TEXT, kFlagsUserData, 1, "", ceUserData));
    userData.writeString(kDefaultUserData, 0);
    userData.setDocString("This string will be copied into the UserData property of the request");

    // The default of 20000 us limits the camera to about 50 images per second.
    intRange(intProperty(list, "FrameDelay_us", kWritable, ceFrameDelay_us, kDefaultFrameDelay_us,
                         "The time between two images in us"),
             0, std::numeric_limits<int32_t>::max());
    // These two entries are made by the function object, which also keeps track of the pixel
    // format property. AddPixelFormat takes no list, so CreatePixelFormatProperty has to run
    // before the loop.
    m_owner.CreateRequestTimeoutProperty(list, ceImageRequestTimeout_ms);
    m_owner.CreatePixelFormatProperty(list, cePixelFormat);
    for (int format : kOfferedFormats) m_owner.AddPixelFormat(format);

    CreatePseudoFeatures(list);

    // The address of this object travels as user data of the registered method, and the stub turns
    // it back into the object to call.
    FeatInfoRecord self{};
    self.kind = FEAT_TYPE_PTR;
    self.value = static_cast<int64_t>(reinterpret_cast<intptr_t>(this));
    const int handler = Component(m_driver.GetCallbacksList())
                            .registerMethod("VirtualDeviceCameraPropChangedStub@ii", cameraPropChangedStub, &self, 1,
                                            kMethod, kPosAppend);
    const int first = Component(list).firstChild();
    // Attached last, after all defaults are written, so building the list does not trigger
    // CameraPropChanged. These entries decide which test mode applies and whether files keep their
    // own size.
    for (int position : {cePixelFormat, ceAoiMode, ceTestMode, ceImageDirectory}) {
        Component(Component(first).listEntry(uint16_t(position))).setChangeHandler(Component(handler), 0);
    }
}

// ReadSettings takes nothing from this list, so its values do not influence the images. Positions
// are plain numbers here, and the method at 13 and its buffer at 14 must remain neighbours.
void CameraSettings::CreatePseudoFeatures(int list) {
    const int pseudo = Component(list).createList("PseudoFeatures", 0, kListKind, cePseudoFeatures);
    Component(pseudo).setDocString(
        "The features in this list serve to check the behaviour of user interfaces: each value type of the property "
        "store is present");

    Property combinable(
        Component(pseudo).createProperty("PseudoCombinableProperty", FEAT_TYPE_INT, kFlagsCombinable, 1, "", 0));
    // Apart from "Nothing" each value is a bit of its own, so Apple with Peach is 1 + 4 = 5.
    for (const DictInt& d : {DictInt{"Nothing", 0}, {"Apple", 1}, {"Orange", 2}, {"Peach", 4}, {"Kiwi", 8}}) {
        combinable.addDictEntryInt(d.text, d.value);
    }
    combinable.writeInt(8, kExtraValueIndex);
    // The default is written by its text; the dictionary filled above translates "Kiwi" to 8, so
    // the entries must exist first.
    combinable.writeString("Kiwi", 0);

    Property int64Prop(Component(pseudo).createProperty("Pseudo64BitIntProp", FEAT_TYPE_INT64, kWritable, 1, "", 2));
    int64Prop.writeInt64(-10000, kValueIndexMin).writeInt64(kPseudoIntMaximum, kValueIndexMax).writeInt64(0, 0);
    Property hexProp(
        Component(pseudo).createProperty("Pseudo64BitIntHexProp", FEAT_TYPE_INT64, kWritable, 1, "0x%llx", 3));
    hexProp.writeInt64(0, kValueIndexMin).writeInt64(kPseudoIntMaximum, kValueIndexMax).writeInt64(0, 0);
    Property ipProp(Component(pseudo).createProperty("Pseudo64BitIPProp", FEAT_TYPE_INT64, kWritable, 1, "0x%llx", 4));
    ipProp.writeInt64(std::numeric_limits<int64_t>::min(), kValueIndexMin)
        .writeInt64(std::numeric_limits<int64_t>::max(), kValueIndexMax)
        .writeInt64(kPseudoIPDefault, 0);

    Property binary(Component(pseudo).createProperty("PseudoBinaryProp", FEAT_TYPE_TEXT, kFlagsBinaryPseudo, 1, "%s", 5));
    // The length 8 covers the letters and leaves out the terminating zero of the literal.
    binary.writeBinary("DEADBEEF", 8, 0);
    binary.setMaxBinaryDataSize(kPseudoBinaryMaxSize);

    Property intVector(Component(pseudo).createProperty("PseudoIntVectorProp", FEAT_TYPE_INT, kFlagsVector, 5, "%d", 6));
    intVector.writeInt(0, kValueIndexMin).writeInt(std::numeric_limits<int32_t>::max(), kValueIndexMax);
    const int intValues[] = {0, 1, 512, 1000000000, 666};
    // The second argument is the index within the vector, which was created with five places.
    for (int i = 0; i < 5; ++i) intVector.writeInt(intValues[i], i);

    Property enumVector(
        Component(pseudo).createProperty("PseudoIntEnumVectorProp", FEAT_TYPE_INT, kFlagsVector, 5, "%d", 7));
    enumVector.addDictEntryInt("First", 0).addDictEntryInt("Second", 2).addDictEntryInt("Third", 77);
    // Repeated values are intended to be legal in the vector, but each must be one of the
    // dictionary's 0, 2 and 77.
    const int enumValues[] = {0, 0, 2, 77, 77};
    for (int i = 0; i < 5; ++i) enumVector.writeInt(enumValues[i], i);

    Property int64Vector(
        Component(pseudo).createProperty("PseudoInt64VectorProp", FEAT_TYPE_INT64, kFlagsVector, 3, "%lld", 8));
    int64Vector.writeInt64(std::numeric_limits<int64_t>::min(), kValueIndexMin)
        .writeInt64(std::numeric_limits<int64_t>::max(), kValueIndexMax);
    // One call writes all three places from index 0 on, including both ends of the allowed range.
    int64Vector.writeInt64Vector({std::numeric_limits<int64_t>::min(), 0, std::numeric_limits<int64_t>::max()}, 0);

    Property floatVector(
        Component(pseudo).createProperty("PseudoFloatVectorProp", FEAT_TYPE_DOUBLE, kFlagsVector, 3, "%.5f", 9));
    floatVector.writeDouble(0.0, kValueIndexMin).writeDouble(DBL_MAX, kValueIndexMax);
    floatVector.writeDouble(1.0, 0).writeDouble(10.0, 1).writeDouble(1000.0, 2);

    Property floatEnum(Component(pseudo).createProperty("PseudoFloatEnumProp", FEAT_TYPE_DOUBLE, kWritable, 1, "%.4f", 10));
    floatEnum.addDictEntryDouble("Pi", 3.1416)
        .addDictEntryDouble("SquareRootOfTwo", 1.4142)
        .addDictEntryDouble("SquareRootOfThree", 1.7321);
    // The default is the same literal as the entry "Pi", so the comparison with the dictionary
    // does not depend on rounding.
    floatEnum.writeDouble(3.1416, 0);

    Property strings(
        Component(pseudo).createProperty("PseudoStringVectorProp", FEAT_TYPE_TEXT, kFlagsStringVector, 3, "%s", 11));
    // The first string contains a line break, so the vector has three strings but four lines of
    // text.
    strings.writeStringVector({"Hello\nBrave New", "World", "!"}, 0);

    Property pointers(
        Component(pseudo).createProperty("PseudoPointerVectorProp", FEAT_TYPE_PTR, kFlagsVector, 2, "%p", 12));
    // Plain addresses of live objects, without ownership; they mean nothing once the driver is
    // gone.
    pointers.writePtr(&m_owner, 0).writePtr(&m_driver, 1);

    FeatInfoRecord self{};
    self.kind = FEAT_TYPE_PTR;
    self.value = static_cast<int64_t>(reinterpret_cast<intptr_t>(this));
    // PseudoMethod finds its result buffer by adding one to the position 13 given here, so an
    // entry inserted between the two would receive the text instead.
    Component(pseudo).registerMethod("PseudoMethod@iiIfs", pseudoMethodStub, &self, 1, kMethod, 13);
    Property buffer(
        Component(pseudo).createProperty("PseudoMethodStringBuffer", FEAT_TYPE_TEXT, kFlagsMethodBuffer, 1, "%s", 14));
    buffer.writeString("", 0);
    Component(pseudo).registerMethod("PseudoSleepMethod@i", pseudoSleepStub, &self, 1, kMethod, 15);

    // Zeroed beforehand, so the text is terminated even if getLogDirectory writes nothing.
    char logDirectory[kMaxLogDirectory + 1] = {};
    getLogDirectory(logDirectory, sizeof logDirectory);
    // Created last but placed at position 1, the gap left by the properties above.
    Property fileName(Component(pseudo).createProperty("PseudoFileNameProperty", FEAT_TYPE_TEXT, kWritable, 1, "", 1));
    fileName.writeString(logDirectory, 0);
}

// First works out the test mode that really applies, in the same way as ReadSettings, and then
// shows or hides each entry accordingly. This is more than display: ReadSettings treats a hidden
// PaddingX as 0. Errors of type Ekz are logged and returned as a code, so they do not travel up
// into the code that raised the change.
int CameraSettings::CameraPropChanged(int h) {
    try {
        const int f = Component(h).firstChild();
        // Missing entries become FEAT_NO_HANDLE, as in the device function's own lookup.
        auto entry = [f](int position) {
            const int e = Component(f).listEntry(uint16_t(position));
            return Component(e).isValidHandle() ? e : FEAT_NO_HANDLE;
        };
        const int pf = Property(entry(cePixelFormat)).readInt(0);
        int m = tmEmptyMonoBuffer;
        if (pf == ibpfAuto) {
            m = Property(entry(ceTestMode)).readInt(0);
        } else {
            int unusedDepth = 0;
            // The depth is required by the call but has no influence on visibility.
            TestModeFromPixelFormat(pf, Property(entry(ceBayerMosaicParity)).readInt(0), m, unusedDepth);
        }
        const bool directory = m == tmImageDirectory;
        auto hide = [&](int position, bool hidden) { Component(entry(position)).setFlagState(hidden ? 1 : 0, kFlagInvisible); };

        // With an explicit format TestMode has no effect, because the format dictates the mode.
        hide(ceTestMode, pf != ibpfAuto);
        hide(ceAoiMode, !directory);
        hide(ceImageDirectory, !directory);
        hide(ceUserData, directory);
        hide(ceImageType, !directory);
        // In "Full" mode the files determine the image size, so width and height are hidden below
        // while the offsets stay as they are.
        const bool fullFiles = directory && Property(entry(ceAoiMode)).readInt(0) == amFull;
        const int aoiFirst = Component(entry(ceAoi)).firstChild();
        Component(Component(aoiFirst).listEntry(aeH)).setFlagState(fullFiles ? 1 : 0, kFlagInvisible);
        Component(Component(aoiFirst).listEntry(aeW)).setFlagState(fullFiles ? 1 : 0, kFlagInvisible);
        hide(ceGain_dB, m == tmEmptyMonoBuffer);
        // The listed modes ignore padding, and so does anything outside 0 to 28, which takes in
        // the hot-and-cold patterns 29 and 30. The moving mono ramp, mode 3, keeps the entry
        // visible.
        hide(cePaddingX, oneOf(m, {5, 12, 13, 18, 22, 24, 25, 26}) || m < 0 || m > 28);
        // An explicit format brings its own depth, so the entry shows only with the automatic
        // format and a mode that can vary it. Mode 3 with the automatic format shows it; choosing
        // Mono12 hides it.
        hide(ceChannelBitDepth, !(pf == ibpfAuto && oneOf(m, {3, 4, 10, 11, 14, 15, 16, 17, 20, 21, 23, 29})));
        // With the automatic format the test mode tells whether a Bayer pattern is possible. With
        // an explicit one the format decides, since mono data can be delivered either as grey or
        // as a mosaic, depending on the parity.
        const bool parityUsed = pf == ibpfAuto ? oneOf(m, {10, 11, 12, 29})
                                               : oneOf(pf, {ibpfMono8, ibpfMono16, ibpfMono10, ibpfMono12, ibpfMono14,
                                                            ibpfMono12Packed_V2, ibpfMono12Packed_V1});
        hide(ceBayerMosaicParity, !parityUsed);
        // Mode 27 is listed although TestMode does not offer it, because a pixel format can lead
        // to it.
        hide(ceTestImageBarWidth, !oneOf(m, {3, 4, 5, 10, 14, 15, 16, 17, 18, 20, 21, 24, 25, 26, 27}));
        m_driver.TouchSettingEntry();
        return 0;
    } catch (const Ekz& e) {
        m_driver.logWriter().logError("%s: ERROR!!! %s(%d).\n", "kz::CVirtualDeviceFunc::CameraPropChanged",
                                      e.getErrorString().c_str(), e.getErrorCode());
        return e.getErrorCode();
    }
}

// Formats its four parameters into one string and stores it in the neighbouring buffer property.
// With 5, 7, 1.5 and "abc" the buffer reads "5 7 1.500000 abc".
int CameraSettings::PseudoMethod(int method, FeatCallContext* context, FeatInfoRecord* params) {
    try {
        // A missing context counts as no parameters and is refused by the same check.
        const int count = context != nullptr ? context->paramCount : 0;
        if (params == nullptr || count < 4) {
            throw EInvalidParameterList(formatString("Invalid parameter count(got: %d, need: %d)", count, 4));
        }
        double value = 0.0;
        // The double arrives as its bit pattern in the 64-bit value field, so it is copied byte by
        // byte. A cast would convert the number instead: the pattern of 1.0 would become
        // 4607182418800017408.
        static_assert(sizeof value == sizeof params[2].value);
        std::memcpy(&value, &params[2].value, sizeof value);
        // The string comes as an address in the value field; a null address is printed as empty
        // text below.
        const char* text = reinterpret_cast<const char*>(static_cast<intptr_t>(params[3].value));
        std::string formatted;
        assignFormatted(formatted, "%d %lld %f %s", static_cast<int32_t>(params[0].value),
                        static_cast<long long>(params[1].value), value, text != nullptr ? text : "");
        // The buffer follows the method in the list of the setting whose method was called.
        const uint16_t next = uint16_t((uint32_t(method) & 0xFFFFu) + 1);
        // The low 16 bits of a method handle are its position, so 13 leads to 14. Looking up from
        // the method's own handle reaches the buffer of the same setting.
        Property(Component(method).listEntry(next)).writeString(formatted, 0);
        return 0;
    } catch (const Ekz& e) {
        m_driver.logWriter().logError("%s: Exception: %s(%d)\n", "kz::CVirtualDeviceFunc::PseudoMethodStub",
                                      e.getErrorString().c_str(), e.getErrorCode());
        // Reports one fixed code whatever the exception was, unlike CameraPropChanged; the actual
        // code appears only in the log.
        return EInternalError::errorCode;
    }
}

// Blocks the calling thread for the full 2000 ms. The handle is unused and present only because
// ObjectHandlerCall passes one.
int CameraSettings::PseudoSleepMethod(int32_t) {
    sleepMs(kPseudoSleepMs);
    return 0;
}

}  // namespace kz
