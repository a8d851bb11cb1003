#pragma once
// The loopback PTP/IP simulator as a camera for the adaptable PTP camera:
// DeviceInfo, ISO DevicePropDesc datasets read all at once, values that
// change when set (and valid values that follow the exposure mode), a shutter
// that fills an in-camera buffer with a JPEG and a RAW-like object, object
// added and removed events, the standard InitiateCapture with its events and
// the standard property reads, live-view frames (with scripted busy answers),
// storages, video recording and command categories. Its operation, property
// and event codes are this simulator's own; the tests' adapter speaks them.

#include "testsupport/ptpip/PTPIPCameraSimulator.h"

#include <QVariant>

namespace testsupport {

class AdaptableCameraSimulator : public PTPIPCameraSimulator {
public:
    // Operations beyond the standard ones.
    static constexpr uint16_t opGetAllPropertyDescriptions = 0x9614;
    static constexpr uint16_t opShutter = 0x9201;  // parameter 1 press, 2 release
    static constexpr uint16_t opAutoFocus = 0x9202;  // parameter 1 engage, 2 release
    static constexpr uint16_t opLiveViewFrame = 0x9203;
    static constexpr uint16_t opStartVideo = 0x9204;
    static constexpr uint16_t opEndVideo = 0x9205;
    static constexpr uint16_t opSetCommandCategories = 0x9206;  // parameter: the categories
    static constexpr uint16_t opStepUp = 0x9210;    // parameter: property code
    static constexpr uint16_t opStepDown = 0x9211;  // parameter: property code
    // Properties beyond the standard ones.
    static constexpr uint16_t propBufferState = 0xD200;  // u16: 0x8000 ready | depth
    static constexpr uint16_t propRecording = 0xD201;    // u8
    static constexpr uint16_t propVideoTimer = 0xD202;   // u32 seconds
    static constexpr uint16_t propCommandCategories = 0xD204;  // u8
    static constexpr uint16_t propExposureMode = 0x500E;  // u16: 1 manual, 2 auto (auto ISO offered)
    static constexpr uint16_t propISO = 0x500F;           // u16, 0xFFFF auto
    static constexpr uint16_t propFNumber = 0x5007;       // u16, f-number x 100
    static constexpr uint16_t propExposureBias = 0x5010;  // s16 thousandths, stepped
    static constexpr uint16_t propShutterSpeed = 0x500D;  // u32 ten-thousandths of a second (with addShutterSpeed)
    static constexpr uint16_t propBattery = 0x5001;       // u8, read-only
    static constexpr uint16_t propUndescribed = 0x5003;   // listed in DeviceInfo, never described
    static constexpr uint32_t bufferObjectHandle = 0xFFFFC001;
    static constexpr uint16_t eventPropertyChanged = 0x4006;
    static constexpr uint16_t eventObjectAdded = 0x4002;
    static constexpr uint16_t eventObjectRemoved = 0x4003;
    static constexpr uint16_t eventCaptureComplete = 0x400D;
    static constexpr uint32_t storageId = 0x00010001;

    struct Property {
        uint16_t code = 0;
        uint16_t dataType = 0;
        bool settable = true;
        QVariant current;
        QList<QVariant> allowed;  // empty: no enumeration form
    };
    struct Object {
        uint32_t handle = 0;
        QString fileName;
        uint16_t format = 0x3801;
        QByteArray bytes;
    };

    explicit AdaptableCameraSimulator(Options options = {});

    // A JPEG of the given size (a plain gradient) and a small TIFF-based RAW-like file with it inside.
    static QByteArray jpegImage(int width, int height, int quality = 80);
    static QByteArray rawLikeImage(const QByteArray& embeddedJpeg);

    // Bytes of the next shot (defaults: a 640x480 JPEG and a RAW-like file).
    void setShotObjects(QList<Object> objects);
    // Bytes of one shot ahead of those: the first queued goes to the next shot.
    void queueShotObjects(QList<Object> objects);
    // Offers an object through an object-added event (not through the buffer).
    uint32_t addObject(Object object);
    void removeObject(uint32_t handle);
    QVariant propertyValue(uint16_t code) const;
    // Changes a value as the camera body would, then tells the host.
    void changeProperty(uint16_t code, const QVariant& value);
    // Adds the shutter speed, offering 1 s, 1/30, 1/60 and 1/125 (1/60 set);
    // before the host connects.
    void addShutterSpeed();
    // Replaces a property's valid values (the current one becomes the first
    // when it is not among them); before the host connects.
    void setAllowedValues(uint16_t code, QList<QVariant> allowed);
    // The next `count` live-view requests answer Device Busy.
    void setLiveViewBusyAnswers(int count);
    int liveViewFramesServed() const;
    // Answers the code instead of OK for the next request of `operation`.
    void failNext(uint16_t operation, uint16_t responseCode);
    // Sets are answered OK but change nothing (a camera that ignores them).
    void setIgnoresSets(bool ignore);
    // Partial reads answer once the Clock has moved on this far.
    void setPartialReadDelay(platform::Clock::Duration delay);
    // Short reads: GetPartialObject answers this many bytes fewer than asked.
    void setPartialObjectShortfall(int bytes);

    static QByteArray devicePropDesc(const Property& p);
    static QByteArray objectInfoDataset(const Object& object);

protected:
    Reply handle(const Request& request) override;

private:
    QByteArray deviceInfo() const;
    QByteArray allDescriptions() const;
    void updateAllowedISO();
    void changed();

    mutable std::mutex m_;
    std::map<uint16_t, Property> properties_;
    QList<Object> buffer_;
    QList<Object> nextShot_;
    QList<QList<Object>> queuedShots_;
    std::map<uint32_t, Object> objects_;
    uint32_t nextHandle_ = 1;
    int busyAnswers_ = 0;
    int framesServed_ = 0;
    int shortfall_ = 0;
    bool ignoresSets_ = false;
    platform::Clock::Duration partialReadDelay_{0};
    std::map<uint16_t, uint16_t> failNext_;
    QByteArray liveViewFrame_;
};

}  // namespace testsupport
