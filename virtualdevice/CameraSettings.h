#pragma once

#include "platform/featstore/featstore.h"

#include <cstdint>
#include <string>

class LogMsgWriter;

namespace kz {

class CDeviceFuncObj;
class CDriver;

// Positions of the virtual camera's list "Camera" in every setting; the acquisition reads them by position.
enum TCameraEntry : int {
    ceBufferPartCount = 0,
    ceAoi = 1,
    ceAoiMode = 2,
    cePixelFormat = 3,
    ceGain_dB = 4,
    ceTestMode = 5,
    ceChannelBitDepth = 6,
    cePaddingX = 7,
    ceTapsXGeometry = 8,
    ceTapsYGeometry = 9,
    ceFrameDelay_us = 10,
    ceImageDirectory = 11,
    ceImageType = 12,
    ceBayerMosaicParity = 13,
    ceTestImageBarWidth = 14,
    ceUserData = 15,
    ceImageRequestTimeout_ms = 16,
    cePseudoFeatures = 17,
};

// Positions of "Aoi".
enum TAoiEntry : int { aeX = 0, aeY = 1, aeW = 2, aeH = 3 };

// Values of "AoiMode".
enum TAoiMode : int { amFull = 0, amUser = 1 };

// The virtual camera's settings in the driver's setting template: the list "Camera" with the properties
// that steer the test patterns and the image-directory mode, the demonstration list "PseudoFeatures", and
// the change handler that shows and hides camera properties as the test mode changes.
//
// Built on the thread that opens the device; the change handler and the pseudo methods run on the thread
// that writes or calls them, inside the store's call, and touch only the store.
class CameraSettings {
public:
    // The text of "UserData" in a new setting.
    static const char* const kDefaultUserData;

    // owner: the device function object, published in "PseudoPointerVectorProp" beside the driver.
    // withImageLibrary: "ImageType" offers PNG, JPG and TIFF.
    CameraSettings(CDriver& driver, CDeviceFuncObj& owner, bool withImageLibrary);
    CameraSettings(const CameraSettings&) = delete;
    CameraSettings& operator=(const CameraSettings&) = delete;

    // Builds the list name at position 1 of the setting template with every entry; on failure the partly
    // built list is deleted and the exception passed on.
    void CreateProperties(int settingTemplate, const std::string& name);

    // The change handler: hides what the current test mode does not use. h is an entry of a "Camera" list.
    int CameraPropChanged(int h);
    int PseudoMethod(int method, FeatCallContext* context, FeatInfoRecord* params);
    int PseudoSleepMethod(int32_t);

    // The "Camera" list entry in the setting template, -1 before CreateProperties.
    int TemplateList() const { return m_cameraList; }
    LogMsgWriter& logWriter() const;

private:
    void CreateEntries(int list);
    void CreatePseudoFeatures(int list);

    CDriver& m_driver;
    CDeviceFuncObj& m_owner;
    bool m_withImageLibrary;
    int m_cameraList = -1;
};

}  // namespace kz
