#pragma once
// A Nikon camera over PTP/IP, after the real bodies' summaries: DeviceInfo
// with the body's operations, events and properties (Z 6 with GetEventEx,
// D750 with GetEvent only), vendor property codes, the pairing operations
// with the code the camera shows, and event queues that the GetEvent and
// GetEventEx answers drain. Live view runs between StartLiveView and
// EndLiveView; a release records the camera's shot on the card and says so
// with ObjectAdded and CaptureComplete. Tests may override any operation.

#include "testsupport/ptpip/PTPIPCameraSimulator.h"

#include <QHash>
#include <QRect>
#include <QSize>

namespace testsupport {

class NikonCameraSimulator : public PTPIPCameraSimulator {
public:
    // One DevicePropDesc as the camera answers it.
    struct PropertyDesc {
        uint16_t code = 0;
        uint16_t dataType = 0x0002;
        bool readWrite = false;
        int form = 0;  // 0 none, 1 range, 2 enumeration
        int64_t minimum = 0, maximum = 0, step = 0;
        QList<int64_t> values;
        int64_t current = 0;
        QString text;  // the current value of a string property
        // The dataset's bytes.
        QByteArray dataset() const;
        // The GetDevicePropValue data phase.
        QByteArray valueBytes() const;
        // Lines of a camera summary: "0x5007:(read only) (type=0x4) Enumeration [...] value: f/4 (400)".
        static QList<PropertyDesc> fromSummary(const QString& lines);
    };

    struct Storage {
        uint32_t id = 0x00010001;
        QString description;
        QString label = QStringLiteral("Slot 1");
        uint64_t capacity = 60196651008ull, freeSpace = 44733136896ull;
        uint16_t access = 0x0002;  // read-only with deletion, as a card in the Z 6
    };
    struct Object {
        uint32_t handle = 0;
        uint32_t storageId = 0x00010001;
        uint32_t parent = 0;
        uint16_t format = 0x3801;
        QString name;
        QString captureDate = QStringLiteral("20240131T235959");
        bool isProtected = false;
        QByteArray data;
        QByteArray thumbnail;
        QHash<uint16_t, uint32_t> properties;  // MTP object properties (0x9803)
        QByteArray objectInfo() const;
    };

    struct Profile {
        QString manufacturer = QStringLiteral("Nikon Corporation");
        QString model;
        QString version;
        QString serialNumber;
        QList<uint16_t> operations;
        QList<uint16_t> events;
        QList<uint16_t> properties;
        QList<uint16_t> vendorProperties;  // the 0x90CA answer
        QList<PropertyDesc> descriptions;

        static Profile z6();
        static Profile d750();
        // The descriptions, and the DeviceInfo and 0x90CA lists from their codes.
        void setDescriptions(const QList<PropertyDesc>& list);
        bool lists(uint16_t operation) const { return operations.contains(operation); }
    };

    static constexpr quint16 ptpipPort = 15740;
    // On the address at the options' port (0: any free one, so that copies of
    // a test can run side by side; probes need ptpipPort).
    NikonCameraSimulator(const QString& address, Profile profile, Options options = {});

    const Profile& profile() const { return profile_; }
    // The digits the camera shows for pairing (0x952B); none: the count is 0.
    void setPairingCode(const QList<uint8_t>& digits);
    // Results the client sent with 0x935A.
    QList<uint32_t> pairingResults() const;
    // Queued for the next GetEvent/GetEventEx answer.
    void queueEvent(uint16_t code, const QList<uint32_t>& params = {});
    // Answers the code this way instead of the profile's.
    void overrideOperation(uint16_t code, Handler handler);
    // How many requests with this code the camera received.
    int requestCount(uint16_t code) const;
    // The property's description now (a set changes it), or none.
    std::optional<PropertyDesc> property(uint16_t code) const;
    void setProperty(const PropertyDesc& description);
    void removeProperty(uint16_t code);
    void setStorages(const QList<Storage>& storages);
    void addObject(const Object& object);
    void removeObject(uint32_t handle);
    // The GetPartialObject requests, as (offset, length).
    QList<std::pair<uint32_t, uint32_t>> partialReads() const;
    // A 0x9203 data phase: the header of layout A (H = headerLength) or, with
    // headerLength 0, layout B (fixed 384 bytes), then the JPEG.
    static QByteArray liveViewPayload(const QByteArray& jpeg, QSize jpegSize, quint32 headerLength = 384,
                                      QSize whole = QSize(6000, 4000), QRect visible = QRect(0, 0, 6000, 4000),
                                      quint8 rotation = 0, quint32 movieMillisecondsLeft = 0, bool recording = false);
    // The JPEG of the live-view images (a picture of the simulator's own until set).
    void setLiveViewJPEG(const QByteArray& jpeg, QSize size);
    bool liveViewRunning() const;
    // Each release (0x9207, 0x100E) then records a copy of `shot` on the card
    // under the next handle, named DSC_<handle>.JPG; none: a release records nothing.
    void recordShotsOnRelease(const Object& shot);
    // Answers of 0x90C8, one per request; then 0x2001.
    void setDeviceReadyAnswers(const QList<uint16_t>& codes);
    // Codes answered to SetDevicePropValue instead of taking the value.
    void refuseSets(uint16_t code, uint16_t response);

    QByteArray deviceInfoDataset() const;

protected:
    Reply handle(const Request& request) override;

private:
    Profile profile_;
    mutable std::mutex nikonMutex_;
    QList<uint8_t> pairingCode_{1, 2, 3, 4};
    QList<uint32_t> pairingResults_;
    QList<std::pair<uint16_t, QList<uint32_t>>> events_;
    std::map<uint16_t, Handler> overrides_;
    std::map<uint16_t, PropertyDesc> descriptions_;
    std::map<uint16_t, uint16_t> refusedSets_;
    QList<uint16_t> deviceReadyAnswers_;
    QList<Storage> storages_{Storage{}};
    std::map<uint32_t, Object> objects_;
    bool liveView_ = false;
    QByteArray liveViewJPEG_;
    QSize liveViewSize_;
    std::optional<Object> releaseShot_;
};

}  // namespace testsupport
