#pragma once
// The Fujifilm profile of the PTP/IP camera simulator: after the Init Command
// Ack (or an Init Fail, or a reset) one connection carries containers, with
// no event channel. It answers OpenSession with a chosen code, the
// operation-mode write after a chosen delay on the Clock or with a chosen
// code, the change list 0xD212 from entries the test queues, and
// GetCapabilities with a fixture. As a camera it keeps a table of property
// values (reads answer from it, writes store into it), a card-slot property
// that can refuse to switch, the open-capture operations that start and end
// its live-view sender on 55742, and the focus and capture operations.
// Listens on the camera's port 55740 of the address given.

#include "testsupport/fuji/FujiLiveViewSender.h"
#include "testsupport/ptpip/PTPIPCameraSimulator.h"

#include <QStringList>

#include <QByteArray>
#include <QString>
#include <deque>
#include <set>
#include <utility>

namespace testsupport {

class FujiCameraSimulator : public PTPIPCameraSimulator {
public:
    static constexpr quint16 commandPort = 55740;
    static constexpr quint16 eventPort = 55741;

    // One file of the card.
    struct CardObject {
        QString name;
        QByteArray data;
        QString captureDate = QStringLiteral("20240131T235959");
        QString keywords = QStringLiteral("Orientation:6");
        // Bytes of the given size (a recognisable pattern).
        static CardObject sized(const QString& name, qsizetype size);
        // A JPEG of the given size with an EXIF orientation.
        static CardObject photo(const QString& name, int width, int height, int orientation = 6);
    };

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
        // Property values answered as they are (they override the defaults:
        // 0xDF25 0x00020001, 0xD244 one byte 1, 0xD401 0, 0xDF00 0, 0xDF24 the
        // state above). Only properties of this table can be written.
        std::map<uint16_t, QByteArray> properties;
        // Writes of 0xD244 answer OK but leave the slot as it was.
        bool slotRefusesSwitch = false;
        // A live-view sender on 55742 of the address.
        bool liveViewSender = false;
        // The event connection on 55741 of the address: a shot is announced
        // there with ObjectAdded (the client here polls 0xD212 instead).
        bool eventConnection = false;
        uint16_t autoFocusCode = 0x2001;
        uint16_t captureCode = 0x2001;
        // The file each capture writes first on the card (else 1000 bytes of
        // a pattern, "Orientation:6").
        std::optional<CardObject> shot;
        // The card, newest first: object handle 1 is the newest file.
        QList<CardObject> card;
        // The ObjectInfo answered for every handle, when set.
        std::optional<QByteArray> objectInfo;
        // A modelled shutter speed, aperture (the lens's ends: f/3.5 and f/16;
        // direction 1 closes, 0 opens)
        // and exposure compensation, moved a third by each nudge (0x902C to
        // 0x902E) and reported in every change list.
        bool exposureModel = false;
        int shutterIndex = 3;   // 1/125 s of 1/250 … 1/60 s
        int apertureIndex = 4;  // f/5.6
        int compensationIndex = 9;  // 0 of -3 … +3 EV
        bool nudgesIgnored = false;  // answered but nothing moves
        uint16_t nudgeCode = 0x2001;
    };
    // One capabilities record (a DevicePropDesc with its length first):
    // `width`-byte default and current values, an enumeration form.
    static QByteArray capabilityRecord(uint16_t code, uint16_t type, int width, uint32_t current, const QList<uint32_t>& values);
    // A payload of records.
    static QByteArray capabilities(const QList<QByteArray>& records);
    // The X-T4's: ISO, white balance, film simulation, compensation, shutter
    // speed, aperture and a 13 × 7 AF grid in 3:2.
    static QByteArray xt4Capabilities();
    static const QList<uint32_t>& apertureSteps();
    // The modelled values as the camera reports them.
    uint32_t shutterSpeed() const;
    uint32_t aperture() const;
    uint32_t exposureCompensation() const;
    // Nudges received so far, of one operation.
    int nudges(uint16_t operation) const;

    // A JPEG of a plain picture, with an EXIF block holding the orientation
    // when it is not 0. The camera's thumbnails are 160 × 120 of these.
    static QByteArray jpeg(int width, int height, int orientation);
    // The ObjectInfo dataset of a file.
    static QByteArray objectInfoFor(const CardObject& object);
    // A PTP string: count byte (with the terminator), UTF-16LE units.
    static QByteArray ptpString(const QString& text);
    // GetPartialObject requests as (handle, offset, count).
    QList<QList<uint32_t>> partialObjectRequests() const;

    explicit FujiCameraSimulator(Profile profile);

    // The Ack payload of a Fujifilm camera: session number, GUID, the name in
    // UTF-16LE followed by NULs.
    static QByteArray ackPayload(uint32_t session, const QByteArray& guid, const QString& name, int nulCount = 1);

    // The file each later capture writes (its name is the camera's).
    void setShot(CardObject shot);
    // Requests of the operation go unanswered from now on.
    void silence(uint16_t operation);
    // Entries the next poll of 0xD212 reports (then cleared); with none it reports 00 00.
    void queueChanges(const QList<std::pair<uint16_t, uint32_t>>& changes);
    // Bytes the next poll reports as they are.
    void queueChangeListBytes(const QByteArray& data);
    // Polls of 0xD212 so far.
    int polls() const;
    // The current value of a property.
    std::optional<QByteArray> property(uint16_t code) const;
    void setProperty(uint16_t code, const QByteArray& value);
    // Writes of the property are answered with a general error (0x2002) and change nothing, until allowed again.
    void refuseWrites(uint16_t code, bool refuse);
    FujiLiveViewSender* liveView() const { return sender_.get(); }
    // The operation codes received, in order (0x1015 and 0x1016 with their
    // property code as "1015:df24"), polls of 0xD212 left out.
    QStringList exchange() const;

protected:
    Reply handle(const Request& request) override;

private:
    static Options optionsFor(const Profile& profile);
    // The DevicePropDesc of a property (fujiMutex_ held); empty: none.
    QByteArray propertyDescription(uint16_t code) const;

    Profile profile_;
    std::unique_ptr<FujiLiveViewSender> sender_;
    std::unique_ptr<FujiLiveViewSender> events_;  // writes event containers to the event connection
    mutable std::mutex fujiMutex_;
    std::map<uint16_t, QByteArray> properties_;
    std::set<uint16_t> refusedWrites_;
    std::set<uint16_t> silenced_;
    QList<CardObject> card_;
    int shots_ = 0;
    std::deque<QByteArray> changeLists_;
    int polls_ = 0;
};

}  // namespace testsupport
