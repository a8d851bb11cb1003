#pragma once
// A Canon EOS camera over PTP/IP on a loopback address: plain or held (pair
// mode) Init Command Ack, Init Fail, remote and event modes, the keep-alive
// ping, GetDeviceInfo from a real camera's profile, GetEvent answering with
// scripted records, SetDevicePropValueEx echoed as a property change on the
// next GetEvent, and storages. A card of objects: listings in the three
// layouts, ratings, partial reads, thumbnails, deletion, each change
// reported as an event record. Shutter and focus operations answer OK and
// are recorded in order. Knobs: busy, silence, malformed event data, failed
// or short chunks, dropped connections (from the base).

#include "testsupport/ptpip/PTPIPCameraSimulator.h"

#include <QImage>
#include <QList>
#include <QString>
#include <map>
#include <optional>

namespace testsupport {

class CanonCameraSimulator : public PTPIPCameraSimulator {
public:
    // What GetDeviceInfo reports.
    struct Profile {
        QString manufacturer;
        QString model;
        QString version;
        QString serialNumber;
        QList<uint16_t> operations;
        QList<uint16_t> events;
        QList<uint16_t> properties;

        // Canon EOS R6: 0x9173/0x9174, no 0x917A.
        static Profile eosR6();
        // Canon EOS 2000D: 0x9109/0x912C.
        static Profile eos2000D();
        Profile withModel(QString m) const;
        Profile adding(uint16_t operation) const;
        Profile removing(uint16_t operation) const;
    };

    struct CanonOptions {
        QHostAddress address = QHostAddress(QStringLiteral("127.0.0.121"));
        quint16 port = 0;
        Profile profile = Profile::eosR6();
        QString cameraName = QStringLiteral("EOSR6");  // name in the Init Command Ack
        // Pair mode: the Init Command Ack waits for releaseInitCommandAck().
        bool holdInitCommandAck = false;
        // The records the first GetEvent after SetEventMode reports, as an EOS
        // body reports its state then (ISO, shutter speed, aperture, live-view
        // output, each with its allowed values).
        QByteArray stateRecords = eosR6StateRecords();
    };
    static QByteArray eosR6StateRecords();

    // One object on the card. Objects at the root have the parent 0xFFFFFFFF.
    struct CardObject {
        uint32_t handle = 0;
        uint32_t storageId = 0x00010001;
        uint16_t format = 0x3801;
        uint32_t parent = 0xFFFFFFFF;
        uint32_t attributes = 0;
        QString name;
        QByteArray data;
        uint32_t date = 0;
        uint32_t rating = 0;
        std::optional<uint64_t> listedSize;  // the size listings report, when not the data's
        uint64_t size() const { return listedSize.value_or(uint64_t(data.size())); }
    };

    CanonCameraSimulator();
    explicit CanonCameraSimulator(CanonOptions options);

    // Pair mode: answer the held Init Command Request (after it arrived).
    void releaseInitCommandAck();
    // Answer the held Init Command Request with an Init Fail packet.
    void refuseInitCommand();
    // Answer the held request with an Init Command Ack of this payload.
    void answerInitCommandWithPayload(const QByteArray& payload);

    // Records go out with the next GetEvent, before the terminating record.
    void queueEventRecords(const QByteArray& records);
    // Records that go out with every GetEvent, after the queued ones.
    void setStandingEventRecords(const QByteArray& records);
    // Bytes go out as the next GetEvent's whole data phase (no terminator).
    void queueRawEventData(const QByteArray& data);
    // The next `count` requests of `code` (0: any but session operations) answer Device Busy.
    void setBusy(uint16_t code, int count);
    // Requests of `code` are never answered.
    void setSilent(uint16_t code, bool silent = true);
    void setStorageIds(QList<uint32_t> ids);
    // GetStorageInfo of this storage answers `code` instead of its dataset.
    void refuseStorageInfo(uint32_t storageId, uint16_t code);

    // ---- The card
    void addObject(const CardObject& object);
    void removeObject(uint32_t handle);
    std::optional<CardObject> object(uint32_t handle) const;
    // The `nth` partial read from now (1 = the next) answers `code`, or (code 0) lacks `missing` bytes.
    void failRead(int nth, uint16_t code);
    void shortenRead(int nth, int missing);
    // GetThumb's data phase (empty: none).
    void setThumbnail(const QByteArray& jpeg);

    // The next full press of the shutter puts this object on the card and reports it
    // (object added, 0xC1A7) with the next GetEvent: the shot's file.
    void queueShotOnRelease(const CardObject& object);
    // The next end of a recording (0xD1B8 set to 0) puts this movie on the
    // card and reports it likewise.
    void queueMovieOnRecordingEnd(const CardObject& object);

    // ---- Live view: GetViewFinderData answers not ready until 0xD1B0 holds
    // the PTP or smartphone destination, then this payload.
    void setViewfinderPayload(const QByteArray& payload);
    // The next `count` viewfinder requests answer not ready whatever the output.
    void answerNotReady(int count);
    uint32_t evfOutput() const;
    // A viewfinder record; a JPEG record; an uncompressed (YCbCr) record of the image.
    static QByteArray evfRecord(uint32_t type, const QByteArray& data);
    static QByteArray evfJPEGRecord(const QImage& image);
    static QByteArray evfYCbCrRecord(const QImage& image);

    // ---- Movie mode: 0x9133 and 0x9134 report the movie switch (0xD1C2) on the
    // next GetEvent, unless the switch is stuck.
    void setMovieSwitchStuck(bool stuck);

    int requestCount(uint16_t code) const;
    QList<Request> requestsOf(uint16_t code) const;

    // ---- Record bytes
    static QByteArray eventRecord(uint32_t code, const QByteArray& payload);
    static QByteArray propertyChangedRecord(uint32_t property, const QByteArray& value);
    static QByteArray propertyChangedRecord(uint32_t property, uint32_t value);
    // Allowed values: property, data type, count, u32 values.
    static QByteArray availableListRecord(uint32_t property, const QList<uint32_t>& values);
    // The same with values of a fixed length (data type 3, as the camera sends them).
    static QByteArray availableDataListRecord(uint32_t property, const QList<QByteArray>& values);
    // A movie recording quality (0xD1CD, 36 bytes): the rate, a size the
    // camera has a code for, and the compression level it reads as
    // (3 ALL-I, 4 IPB, 5 IPB light).
    static QByteArray movieRecordingQuality(int fps, QSize size, int level);
    // The movie formats the camera offers and the one it is set to, as the
    // records of one event batch.
    static QByteArray movieFormatRecords(const QList<QByteArray>& offered, const QByteArray& current);
    static QByteArray terminatorRecord();
    static QByteArray deviceInfoDataset(const Profile& profile);
    // The standard ObjectInfo dataset of a card object.
    static QByteArray objectInfoDataset(const CardObject& object);
    // A StorageInfo dataset of a card: capacity, half of it free, description.
    static QByteArray storageInfoDataset(uint64_t capacity, const QString& description);
    // A listing record of the object in the layout of a listing operation
    // (0x9109: 56 bytes with the name in 16, as EOS bodies send; 0x9173, 0x917A).
    static QByteArray objectRecord(const CardObject& object, uint16_t layout);
    // An object-added (0xC181, 0xC1A7, 0xC1B6) or info-changed (0xC187, 0xC1B7, 0xC1A8) event record.
    static QByteArray objectEventRecord(const CardObject& object, uint32_t eventCode);
    // A transfer-request record (0xC186, 0xC1A9, 0xC1B8) of its least length.
    static QByteArray transferRequestRecord(uint32_t handle, uint16_t format, uint32_t size, uint32_t eventCode = 0xC186);

protected:
    Reply handle(const Request& request) override;

private:
    Reply standardOperation(const Request& request);
    Reply sendObject(const Request& request);
    CanonOptions canon_;
    mutable std::mutex canonMutex_;
    QList<CardObject> shotsOnRelease_;
    QList<CardObject> moviesOnRecordingEnd_;
    QByteArray pendingRecords_;
    QByteArray standingRecords_;
    QList<QByteArray> rawEventData_;
    std::map<uint16_t, int> busy_;
    QList<uint16_t> silent_;
    QList<uint32_t> storageIds_{0x00010001};
    std::map<uint32_t, uint16_t> refusedStorageInfo_;
    std::map<uint32_t, CardObject> card_;
    std::optional<CardObject> sentInfo_;  // SendObjectInfo's object, until SendObject brings its bytes
    std::map<int, uint16_t> failedReads_;
    std::map<int, int> shortReads_;
    int reads_ = 0;
    QByteArray thumbnail_;
    uint32_t evfOutput_ = 0;
    QByteArray viewfinderPayload_;
    int notReady_ = 0;
    bool movieSwitchStuck_ = false;
    bool stateReported_ = true;  // until SetEventMode

    Reply listing(const Request& request);
    Reply ratings(const Request& request) const;
    Reply partialRead(const Request& request);
};

}  // namespace testsupport
