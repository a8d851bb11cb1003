#pragma once
// The Fujifilm profile of the PTP/IP camera simulator: after the Init Command
// Ack (or an Init Fail, or a reset) one connection carries containers, with
// no event channel. It answers OpenSession with a chosen code, the
// operation-mode write after a chosen delay on the Clock or with a chosen
// code, the change list 0xD212 from entries the test queues, and
// GetCapabilities with a fixture. Listens on the camera's port 55740 of the
// address given.

#include "testsupport/ptpip/PTPIPCameraSimulator.h"

#include <QByteArray>
#include <QString>
#include <deque>
#include <utility>

namespace testsupport {

class FujiCameraSimulator : public PTPIPCameraSimulator {
public:
    static constexpr quint16 commandPort = 55740;

    struct Profile {
        QString address = QStringLiteral("127.0.0.1");
        QString name = QStringLiteral("X-T4");
        QByteArray guid = QByteArray::fromHex("00112233445566778899aabbccddeeff");
        uint32_t sessionNumber = 7;
        InitAnswer initAnswer = InitAnswer::Ack;
        bool answerInit = true;  // false: silence after the Init Command Request
        // The Ack's payload when set (else session, GUID, name with a NUL).
        std::optional<QByteArray> ackPayload;
        uint16_t openSessionCode = 0x2001;
        uint16_t operationModeCode = 0x2001;
        platform::Clock::Duration operationModeDelay{0};
        bool operationModeSilent = false;
        QByteArray capabilities = QByteArray::fromHex("0200");
        quint32 remoteShootingState = 0x00020005;
    };

    explicit FujiCameraSimulator(Profile profile);

    // The Ack payload of a Fujifilm camera: session number, GUID, the name in
    // UTF-16LE followed by NULs.
    static QByteArray ackPayload(uint32_t session, const QByteArray& guid, const QString& name, int nulCount = 1);

    // Entries the next poll of 0xD212 reports (then cleared); with none it reports 00 00.
    void queueChanges(const QList<std::pair<uint16_t, uint32_t>>& changes);
    // Bytes the next poll reports as they are.
    void queueChangeListBytes(const QByteArray& data);
    // Polls of 0xD212 so far.
    int polls() const;

protected:
    Reply handle(const Request& request) override;

private:
    static Options optionsFor(const Profile& profile);

    Profile profile_;
    mutable std::mutex fujiMutex_;
    std::deque<QByteArray> changeLists_;
    int polls_ = 0;
};

}  // namespace testsupport
