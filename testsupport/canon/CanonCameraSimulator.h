#pragma once
// A Canon EOS camera over PTP/IP on a loopback address: plain or held (pair
// mode) Init Command Ack, Init Fail, remote and event modes, the keep-alive
// ping, GetDeviceInfo from a real camera's profile, GetEvent answering with
// scripted records, SetDevicePropValueEx echoed as a property change on the
// next GetEvent, and storages. Knobs: busy, silence, malformed event data,
// dropped connections (from the base).

#include "testsupport/ptpip/PTPIPCameraSimulator.h"

#include <QList>
#include <QString>
#include <map>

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

    int requestCount(uint16_t code) const;
    QList<Request> requestsOf(uint16_t code) const;

    // ---- Record bytes
    static QByteArray eventRecord(uint32_t code, const QByteArray& payload);
    static QByteArray propertyChangedRecord(uint32_t property, const QByteArray& value);
    static QByteArray propertyChangedRecord(uint32_t property, uint32_t value);
    // Allowed values: property, data type, count, u32 values.
    static QByteArray availableListRecord(uint32_t property, const QList<uint32_t>& values);
    static QByteArray terminatorRecord();
    static QByteArray deviceInfoDataset(const Profile& profile);
    // A StorageInfo dataset of a card: capacity, half of it free, description.
    static QByteArray storageInfoDataset(uint64_t capacity, const QString& description);

protected:
    Reply handle(const Request& request) override;

private:
    CanonOptions canon_;
    mutable std::mutex canonMutex_;
    QByteArray pendingRecords_;
    QByteArray standingRecords_;
    QList<QByteArray> rawEventData_;
    std::map<uint16_t, int> busy_;
    QList<uint16_t> silent_;
    QList<uint32_t> storageIds_{0x00010001};
    std::map<uint32_t, uint16_t> refusedStorageInfo_;
};

}  // namespace testsupport
