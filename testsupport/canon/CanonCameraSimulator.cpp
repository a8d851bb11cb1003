/*
 * Plays a Canon EOS body over PTP/IP from state held in memory: a card of objects ordered by
 * handle, queues of event records and a live view output value. A request enters through handle(),
 * which first applies the silences and busy counts a test has set, then answers by operation code
 * or passes the request on to the base class. A change on the card or in a property is not pushed
 * to the host: its record waits in pendingRecords_ until the host's next GetEvent. The setters and
 * handle() share this state under canonMutex_; the helpers that handle() calls expect the lock to
 * be held already and do not take it. The static record builders touch no state, so a test can use
 * them to make its own event data.
 */
#include "testsupport/canon/CanonCameraSimulator.h"

#include <QtEndian>

#include "testsupport/ptpip/PTPIPBytes.h"

#include <QBuffer>
#include <QDateTime>
#include <QTimeZone>

namespace testsupport {

using namespace ptpip;

namespace {
// Operation lists as the two real cameras report them.
const QList<uint16_t> eosR6Operations = {
    0x1002, 0x1003, 0x1001, 0x1004, 0x9101, 0x1005, 0x9102, 0x1006, 0x1007, 0x1008, 0x9103, 0x9170, 0x1009, 0x9104,
    0x9171, 0x100a, 0x100f, 0x9106, 0x1014, 0x1016, 0x101b, 0x100c, 0x100d, 0x9107, 0x9172, 0x912c, 0x9174, 0x9114,
    0x9115, 0x9116, 0x9117, 0x9109, 0x9173, 0x910a, 0x9132, 0x9033, 0x9068, 0x9069, 0x906a, 0x906b, 0x911a, 0x911d,
    0x911e, 0x911f, 0x9122, 0x9123, 0x9124, 0x9131, 0x9133, 0x9134, 0x9135, 0x913c, 0x913e, 0x913f, 0x9140, 0x9154,
    0x9155, 0x9157, 0x9158, 0x9159, 0x915a, 0x915b, 0x9160, 0x906c, 0x906d, 0x906e, 0x906f, 0x9108, 0x9110, 0x912b,
    0x9130, 0x913d, 0x915c, 0x915d, 0x911b, 0x911c, 0x9153, 0x9128, 0x9129, 0x902f, 0x910c, 0x91f0, 0x9127, 0x91f1,
    0x91e1, 0x91e3, 0x91e6, 0x91e7, 0x91e8, 0x91e9, 0x91ec, 0x9144, 0x9145, 0x91d3, 0x91d4, 0x9136, 0x9137, 0x9146,
    0x916b, 0x916c, 0x9148, 0x9149, 0x914a, 0x910f, 0x914b, 0x9141, 0x9143, 0x100b, 0x9105, 0x912d, 0x912e, 0x912f,
    0x9139, 0x913a, 0x913b, 0x91d7, 0x91d8, 0x91d9, 0x91da, 0x91db, 0x91dc, 0x91dd, 0x91de, 0x91d5, 0x9186, 0x9187,
    0x9188, 0x9180, 0x9181, 0x9182, 0x9183, 0x9184, 0x9185, 0x9189, 0x918a, 0x9138, 0x9118, 0x914d, 0x914f, 0x9150,
    0x916f, 0x916e, 0x916d, 0x9177, 0x91ae, 0x91af, 0x91b9, 0x91ba, 0x9077, 0x9078, 0x9079, 0x9178, 0x9179, 0x9050,
    0x9051, 0x905c, 0x905d, 0x9060};
const QList<uint16_t> eosR6Events = {0xc181, 0x4003, 0xc183, 0xc184, 0xc185, 0xc186, 0xc187, 0xc188, 0xc189, 0xc18a,
                                     0xc18b, 0xc18d, 0xc18e, 0xc18f, 0xc190, 0xc191, 0xc1a0, 0xc1a1, 0x4009};
const QList<uint16_t> eos2000DOperations = {
    0x1014, 0x1015, 0x1016, 0x1001, 0x1002, 0x1003, 0x1006, 0x1004, 0x9101, 0x1005, 0x9102, 0x1007, 0x1008, 0x9103,
    0x1009, 0x9104, 0x100a, 0x101b, 0x9107, 0x100c, 0x100d, 0x100b, 0x9105, 0x100f, 0x9106, 0x9110, 0x9127, 0x910b,
    0x9108, 0x9109, 0x910c, 0x910e, 0x910f, 0x9115, 0x9114, 0x9113, 0x9116, 0x9117, 0x9120, 0x91f0, 0x9118, 0x9121,
    0x91f1, 0x911d, 0x910a, 0x911b, 0x911c, 0x911e, 0x911a, 0x9153, 0x9154, 0x9160, 0x9155, 0x9157, 0x9158, 0x9159,
    0x915a, 0x911f, 0x91fe, 0x91ff, 0x9128, 0x9129, 0x912d, 0x912e, 0x912f, 0x912c, 0x9130, 0x9131, 0x9132, 0x9133,
    0x9134, 0x912b, 0x9135, 0x9136, 0x9137, 0x9138, 0x9139, 0x913a, 0x913b, 0x913c, 0x91da, 0x91db, 0x91dc, 0x91dd,
    0x91de, 0x91d8, 0x91d9, 0x91d7, 0x91d5, 0x902f, 0x9141, 0x9142, 0x9143, 0x913f, 0x9033, 0x9068, 0x9069, 0x906a,
    0x906b, 0x906c, 0x906d, 0x906e, 0x906f, 0x913d, 0x9180, 0x9181, 0x9182, 0x9183, 0x9184, 0x9185, 0x9140, 0x9801,
    0x9802, 0x9803, 0x9804, 0x9805, 0x91c0, 0x91c1, 0x91c2, 0x91c3, 0x91c4, 0x91c5, 0x91c6, 0x91c7, 0x91c8, 0x91c9,
    0x91ca, 0x91cb, 0x91cc, 0x91ce, 0x91cf, 0x91d0, 0x91d1, 0x91d2, 0x91e1, 0x91e2, 0x91e3, 0x91e4, 0x91e5, 0x91e6,
    0x91e7, 0x91e8, 0x91e9, 0x91ea, 0x91eb, 0x91ec, 0x91ed, 0x91ee, 0x91ef, 0x91f8, 0x91f9, 0x91f2, 0x91f3, 0x91f4,
    0x91f7, 0x9122, 0x9123, 0x9124, 0x91f5, 0x91f6, 0x9052, 0x9053, 0x9057, 0x9058, 0x9059, 0x905a, 0x905f};
const QList<uint16_t> eos2000DEvents = {0x4009, 0x4004, 0x4005, 0x4003, 0x4002, 0x4007, 0xc101};

// Writes a PTP string: a one-byte count that includes the closing zero, then UTF-16 units. "ab"
// becomes count 3, the two letters and a zero unit, 7 bytes in all, while an empty string is a
// single zero byte. The count has one byte, so the text must stay within 254 units.
void appendString(QByteArray& b, const QString& s) {
    if (s.isEmpty()) {
        b.append(char(0));
        return;
    }
    b.append(char(s.size() + 1));
    for (QChar c : s) appendU16(b, c.unicode());
    appendU16(b, 0);
}

// Writes a PTP array: a 32-bit count, then the 16-bit values. An array of one code takes 6 bytes.
void appendArray(QByteArray& b, const QList<uint16_t>& values) {
    appendU32(b, uint32_t(values.size()));
    for (uint16_t v : values) appendU16(b, v);
}

// OpenSession and CloseSession. The busy count for all operations passes these over, so a test can
// make the camera busy and still open or close a session.
bool isSessionOperation(uint16_t code) { return code == 0x1002 || code == 0x1003; }
}  // namespace

// The property list at the end does more than fill DeviceInfo: 0x1014 and 0x1016 refuse a property
// that is not in it.
CanonCameraSimulator::Profile CanonCameraSimulator::Profile::eosR6() {
    return {QStringLiteral("Canon.Inc"), QStringLiteral("Canon EOS R6"), QStringLiteral("3-1.0.0"),
            QStringLiteral("0123456789ab"), eosR6Operations, eosR6Events, {0xd402, 0xd407, 0xd406, 0xd303, 0x5001}};
}

CanonCameraSimulator::Profile CanonCameraSimulator::Profile::eos2000D() {
    return {QStringLiteral("Canon Inc."), QStringLiteral("Canon EOS 2000D"), QStringLiteral("3-1.0.0"),
            QStringLiteral("2000d0000001"), eos2000DOperations, eos2000DEvents, {0xd402, 0xd407, 0xd406, 0x5001}};
}

// The model is also what the camera gives as its friendly name, property 0xD402, so both follow
// the change.
CanonCameraSimulator::Profile CanonCameraSimulator::Profile::withModel(QString m) const {
    Profile p = *this;
    p.model = std::move(m);
    return p;
}

// Works on a copy and adds no duplicate. For the operations that handle() merely accepts, being
// listed here is what makes it answer OK; those with a case of their own are answered whether
// listed or not.
CanonCameraSimulator::Profile CanonCameraSimulator::Profile::adding(uint16_t operation) const {
    Profile p = *this;
    if (!p.operations.contains(operation)) p.operations.append(operation);
    return p;
}

// Changes what DeviceInfo lists. An operation with its own case in handle() is still answered
// after this; one of the merely accepted group falls through to the base class.
CanonCameraSimulator::Profile CanonCameraSimulator::Profile::removing(uint16_t operation) const {
    Profile p = *this;
    p.operations.removeAll(operation);
    return p;
}

namespace {
// Translates the Canon options for the base class, which is constructed before canon_ exists and
// so cannot read them from there. Holding back the acknowledgement is the inverse of the base's
// answerInitCommand.
PTPIPCameraSimulator::Options baseOptions(const CanonCameraSimulator::CanonOptions& o) {
    PTPIPCameraSimulator::Options b;
    b.address = o.address;
    b.port = o.port;
    b.name = o.cameraName;
    b.answerInitCommand = !o.holdInitCommandAck;
    return b;
}
}  // namespace

CanonCameraSimulator::CanonCameraSimulator() : CanonCameraSimulator(CanonOptions{}) {}

// The base is initialised first and reads from options, so moving them into canon_ afterwards
// loses nothing.
CanonCameraSimulator::CanonCameraSimulator(CanonOptions options)
    : PTPIPCameraSimulator(baseOptions(options)), canon_(std::move(options)) {}

// Sends the acknowledgement that holdInitCommandAck kept back, built from the base's own options,
// so the host gets the connection number, GUID and name of this camera.
void CanonCameraSimulator::releaseInitCommandAck() {
    sendRaw(Channel::Command, initCommandAckPacket(options().connectionNumber, options().guid, options().name));
}

// Ends the handshake with an InitFail packet whose reason is 0x2019, the same code handle() uses
// for a busy device.
void CanonCameraSimulator::refuseInitCommand() {
    QByteArray p;
    appendU32(p, 0x2019);
    sendRaw(Channel::Command, packet(InitFail, p));
}

// The payload goes out as given, so a test can send an acknowledgement that is cut short or
// malformed.
void CanonCameraSimulator::answerInitCommandWithPayload(const QByteArray& payload) {
    sendRaw(Channel::Command, packet(InitCommandAck, payload));
}

// These records are delivered once, in the order queued, along with those the camera makes itself.
void CanonCameraSimulator::queueEventRecords(const QByteArray& records) {
    std::lock_guard lock(canonMutex_);
    pendingRecords_.append(records);
}

// Unlike queued records, these are repeated in each assembled GetEvent answer until they are
// replaced; an empty array stops them.
void CanonCameraSimulator::setStandingEventRecords(const QByteArray& records) {
    std::lock_guard lock(canonMutex_);
    standingRecords_ = records;
}

// Each queued item becomes the whole data of one GetEvent answer, with no terminator added, which
// allows broken or truncated event data.
void CanonCameraSimulator::queueRawEventData(const QByteArray& data) {
    std::lock_guard lock(canonMutex_);
    rawEventData_.append(data);
}

// The next `count` requests with this code are refused with 0x2019 and then it is handled
// normally: a count of 2 refuses two and answers the third. Code 0 stands for every operation but
// opening and closing the session. A new call replaces the count left over from the last one.
void CanonCameraSimulator::setBusy(uint16_t code, int count) {
    std::lock_guard lock(canonMutex_);
    busy_[code] = count;
}

// Removing the code first keeps it from being listed twice, so one call with false is enough to
// make the camera answer again.
void CanonCameraSimulator::setSilent(uint16_t code, bool silent) {
    std::lock_guard lock(canonMutex_);
    silent_.removeAll(code);
    if (silent) silent_.append(code);
}

// The first id is also the store that SendObjectInfo falls back on when the host names none.
// Objects on a store that is no longer listed stay in card_.
void CanonCameraSimulator::setStorageIds(QList<uint32_t> ids) {
    std::lock_guard lock(canonMutex_);
    storageIds_ = std::move(ids);
}

// The refusal is looked up before the list of stores, so it holds for a listed id and an unlisted
// one alike.
void CanonCameraSimulator::refuseStorageInfo(uint32_t storageId, uint16_t code) {
    std::lock_guard lock(canonMutex_);
    refusedStorageInfo_[storageId] = code;
}

// Reports half of the capacity as free. The 0xFFFFFFFF after it is the free space counted in
// images, which is left unspecified, and the last string is an empty volume label.
QByteArray CanonCameraSimulator::storageInfoDataset(uint64_t capacity, const QString& description) {
    QByteArray b;
    appendU16(b, 4);  // removable RAM
    appendU16(b, 3);  // DCF
    appendU16(b, 0);  // read-write
    appendU64(b, capacity);
    appendU64(b, capacity / 2);
    appendU32(b, 0xFFFFFFFF);
    appendString(b, description);
    appendString(b, {});
    return b;
}

int CanonCameraSimulator::requestCount(uint16_t code) const { return int(requestsOf(code).size()); }

QList<PTPIPCameraSimulator::Request> CanonCameraSimulator::requestsOf(uint16_t code) const {
    QList<Request> out;
    for (const Request& r : requests())
        if (r.code == code) out.append(r);
    return out;
}

// The length counts the 8 bytes of its own header. A payload of 8 bytes gives a record of length
// 16, and a reader steps by that length to the next record.
QByteArray CanonCameraSimulator::eventRecord(uint32_t code, const QByteArray& payload) {
    QByteArray b;
    appendU32(b, uint32_t(8 + payload.size()));
    appendU32(b, code);
    return b + payload;
}

// The value follows the property code with no length of its own; the reader works out its size
// from the record length, less 12.
QByteArray CanonCameraSimulator::propertyChangedRecord(uint32_t property, const QByteArray& value) {
    QByteArray p;
    appendU32(p, property);
    return eventRecord(0xC189, p + value);
}

QByteArray CanonCameraSimulator::propertyChangedRecord(uint32_t property, uint32_t value) {
    QByteArray v;
    appendU32(v, value);
    return propertyChangedRecord(property, v);
}

// Lists the values the host may choose from, 32 bits each. With three values the record is 8 + 12
// + 12 = 32 bytes long.
QByteArray CanonCameraSimulator::availableListRecord(uint32_t property, const QList<uint32_t>& values) {
    QByteArray p;
    appendU32(p, property);
    appendU32(p, 3);  // data type
    appendU32(p, uint32_t(values.size()));
    for (uint32_t v : values) appendU32(p, v);
    return eventRecord(0xC18A, p);
}

// The same record for values wider than 32 bits, such as the 36-byte movie qualities. They are
// joined without separators, so all values of one list should have the same size.
QByteArray CanonCameraSimulator::availableDataListRecord(uint32_t property, const QList<QByteArray>& values) {
    QByteArray p;
    appendU32(p, property);
    appendU32(p, 3);  // data type
    appendU32(p, uint32_t(values.size()));
    for (const QByteArray& v : values) p += v;
    return eventRecord(0xC18A, p);
}

// Builds the 36-byte value of property 0xD1CD: nine 32-bit words, of which those not set below
// stay zero. The frame rate is kept in hundredths, so 25 is stored as 2500. Level 3 selects ALL-I
// and any other level IPB, with the light flag added for level 5.
QByteArray CanonCameraSimulator::movieRecordingQuality(int fps, QSize size, int level) {
    uint32_t sizeCode = 0;
    // A size missing from this table keeps code 0, the same as 1920x1080.
    for (const auto& [code, s] : {std::pair{0u, QSize(1920, 1080)}, std::pair{1u, QSize(1280, 720)}, std::pair{2u, QSize(640, 480)},
                                  std::pair{3u, QSize(4096, 2160)}, std::pair{5u, QSize(3840, 2160)}})
        if (s == size) sizeCode = code;
    QByteArray q(36, '\0');
    auto put = [&q](int offset, uint32_t v) { qToLittleEndian<quint32>(v, q.data() + offset); };
    put(8, sizeCode);
    put(12, uint32_t(fps * 100));
    put(24, level == 3 ? 1u : 3u);  // ALL-I, else IPB
    put(32, level == 5 ? 1u : 0u);  // light
    return q;
}

// The current quality comes first, then the list it was chosen from, both under property 0xD1CD.
QByteArray CanonCameraSimulator::movieFormatRecords(const QList<QByteArray>& offered, const QByteArray& current) {
    return propertyChangedRecord(0xD1CD, current) + availableDataListRecord(0xD1CD, offered);
}

// A record with code 0 and no payload, 8 bytes long, that marks the end of the list.
QByteArray CanonCameraSimulator::terminatorRecord() { return eventRecord(0, {}); }

// The fields have no offsets or tags, and the strings and arrays vary in length, so the host finds
// each one by walking over those before it. The order must stay as it is.
QByteArray CanonCameraSimulator::deviceInfoDataset(const Profile& profile) {
    QByteArray b;
    appendU16(b, 100);     // standard version
    appendU32(b, 0x0B);    // vendor extension id
    appendU16(b, 100);     // vendor extension version
    appendString(b, {});   // vendor extension description
    appendU16(b, 0);       // functional mode
    appendArray(b, profile.operations);
    appendArray(b, profile.events);
    appendArray(b, profile.properties);
    // Capture formats, then object formats: 0x3801 is a JPEG image and 0x3001 a folder.
    appendArray(b, {0x3801});
    appendArray(b, {0x3001, 0x3801});
    appendString(b, profile.manufacturer);
    appendString(b, profile.model);
    appendString(b, profile.version);
    appendString(b, profile.serialNumber);
    return b;
}

// Silence is tested before busy, so a silent operation uses up no busy count. The lock is a
// unique_lock because the last step has to release it early.
PTPIPCameraSimulator::Reply CanonCameraSimulator::handle(const Request& request) {
    std::unique_lock lock(canonMutex_);
    if (silent_.contains(request.code)) return Reply::silence();
    // The operation's own count is tried before the one for all operations, and a refused request
    // uses up just one of them. With 1 set for 0x9110 and 1 for code 0, the first two 0x9110
    // requests are refused.
    for (uint16_t key : {request.code, uint16_t(0)}) {
        auto it = busy_.find(key);
        if (it == busy_.end() || it->second <= 0 || (key == 0 && isSessionOperation(request.code))) continue;
        --it->second;
        Reply r;
        r.code = 0x2019;
        return r;
    }
    switch (request.code) {
    case 0x1001:
        return Reply::withData(deviceInfoDataset(canon_.profile));
    case 0x9115:  // SetEventMode: the next GetEvent reports the state
        stateReported_ = false;
        return Reply::ok();
    case 0x9114:  // SetRemoteMode
    case 0x911D:  // KeepDeviceOn
    case 0x913D:
    case 0x902F:  // ping
        return Reply::ok();
    case 0x9116: {  // GetEvent
        // A raw item takes the place of the assembled answer, so the state and the pending records
        // are left for a later GetEvent.
        if (!rawEventData_.isEmpty()) return Reply::withData(rawEventData_.takeFirst());
        // The full state goes in once after SetEventMode and comes before the pending records, so
        // that a newer change overrides the older value when the host applies them in order. With
        // nothing to report the data is just the 8-byte terminator.
        QByteArray data = (stateReported_ ? QByteArray() : canon_.stateRecords) + pendingRecords_ + standingRecords_ +
                          terminatorRecord();
        stateReported_ = true;
        pendingRecords_.clear();
        return Reply::withData(data);
    }
    case 0x9110: {  // SetDevicePropValueEx: size, property, value
        const QByteArray& d = request.dataOut;
        // The value starts at offset 8, so anything shorter cannot name a property and is refused
        // with 0x2002, a general error.
        if (d.size() < 8) {
            Reply r;
            r.code = 0x2002;
            return r;
        }
        // The new value is echoed back as an event, which is how the host learns that the camera
        // took it.
        pendingRecords_.append(propertyChangedRecord(readU32(d, 4), d.mid(8)));
        // Live view output is kept because 0x9153 depends on it. Reading a 32-bit value at offset
        // 8 needs at least 12 bytes.
        if (readU32(d, 4) == 0xD1B0 && d.size() >= 12) evfOutput_ = readU32(d, 8);
        // The recording stops (0xD1B8 back to 0): the movie's file is written.
        if (readU32(d, 4) == 0xD1B8 && d.size() >= 12 && readU32(d, 8) == 0 && !moviesOnRecordingEnd_.isEmpty()) {
            const CardObject movie = moviesOnRecordingEnd_.takeFirst();
            card_[movie.handle] = movie;
            // Queued after the 0xD1B8 change above, so the host sees the recording end before it
            // sees the new file. One stop writes one queued movie.
            pendingRecords_.append(objectEventRecord(movie, 0xC1A7));
        }
        return Reply::ok();
    }
    case 0x9101:    // GetStorageIDs, EOS and standard
    case 0x1004: {
        QByteArray data;
        appendU32(data, uint32_t(storageIds_.size()));
        for (uint32_t id : storageIds_) appendU32(data, id);
        return Reply::withData(data);
    }
    case 0x9102:    // GetStorageInfo, EOS and standard
    case 0x1005: {
        const uint32_t id = request.params.value(0);
        auto refused = refusedStorageInfo_.find(id);
        if (refused != refusedStorageInfo_.end()) {
            Reply r;
            r.code = refused->second;
            return r;
        }
        if (!storageIds_.contains(id)) {
            Reply r;
            r.code = 0x2008;  // invalid storage id
            return r;
        }
        // Every store is 64 GiB. Its name comes from the upper half of the id, so 0x00010001 is
        // "SD1".
        return Reply::withData(storageInfoDataset(uint64_t(64) << 30, QStringLiteral("SD%1").arg(id >> 16)));
    }
    case 0x911A:  // PCHDDCapacity
        return Reply::ok();
    case 0x9109:
    case 0x9173:
    case 0x917A:
        return listing(request);
    case 0x9135:
        return ratings(request);
    case 0x912C:
    case 0x9174:
    case 0x9107:  // GetPartialObject of an image in the buffer
    case 0x9172:
        return partialRead(request);
    case 0x9140:  // SetRating: reported as a content change
        // A handle that is not on the card is acknowledged too, but changes nothing and queues no
        // event.
        if (auto it = card_.find(request.params.value(0)); it != card_.end()) {
            it->second.rating = request.params.value(1);
            QByteArray p;
            appendU32(p, it->second.handle);
            pendingRecords_.append(eventRecord(0xC188, p));
        }
        return Reply::ok();
    case 0x100B:
    case 0x9105: {  // DeleteObject
        auto it = card_.find(request.params.value(0));
        if (it == card_.end()) {
            Reply r;
            r.code = 0x2009;
            return r;
        }
        // The handle is read from the iterator before the erase, which makes the iterator invalid.
        // Deleting a folder leaves the objects inside it on the card.
        QByteArray p;
        appendU32(p, it->first);
        pendingRecords_.append(eventRecord(0xC182, p));
        card_.erase(it);
        return Reply::ok();
    }
    case 0x9153: {  // GetViewFinderData
        Reply r;
        // A frame is given once the not-ready count has run out and the output has bit 0x2 or 0x8
        // set; an output of 1 has neither. Each refused request lowers the count, also while the
        // output is off, and the maximum keeps it from going below zero.
        if (notReady_ > 0 || !(evfOutput_ & 0xA)) {
            notReady_ = std::max(0, notReady_ - 1);
            r.code = 0xA102;
            return r;
        }
        return Reply::withData(viewfinderPayload_);
    }
    case 0x913E:
    case 0x9158:
        return Reply::ok();
    case 0x9133:  // enter and leave movie mode
    case 0x9134:
        // The mode is reported as 1 on entering and 0 on leaving. When the switch is stuck the
        // host still gets OK, but the change it waits for never shows up in its events.
        if (!movieSwitchStuck_) pendingRecords_.append(propertyChangedRecord(0xD1C2, request.code == 0x9133 ? 1 : 0));
        return Reply::ok();
    case 0x100A:  // GetThumb
        return Reply::withData(thumbnail_);
    case 0x9132: case 0x9117: case 0x9118:                 // transfer bookkeeping
    case 0x9154: case 0x9155: case 0x9159: case 0x9160:    // focus
        return Reply::ok();
    case 0x910F: case 0x9128: case 0x9129:                 // release
        // A shot is written by a full press (0x9128 with 2 or 3), not by
        // the half press before it or the releases after it.
        if (!shotsOnRelease_.isEmpty() &&
            (request.code == 0x910F || (request.code == 0x9128 && !request.params.isEmpty() && request.params[0] >= 2))) {
            // One full press takes one queued shot. With the queue empty the press is accepted and
            // no file appears.
            const CardObject shot = shotsOnRelease_.takeFirst();
            card_[shot.handle] = shot;
            pendingRecords_.append(objectEventRecord(shot, 0xC1A7));
        }
        return Reply::ok();
    case 0x1007: case 0x1008: case 0x1009: case 0x1014:
    case 0x1006: case 0x1016:
        return standardOperation(request);
    case 0x9103: case 0x9170: case 0x9104: case 0x9171: {  // GetObjectInfo, GetObject (32- and 64-bit sizes)
        auto it = card_.find(request.params.value(0));
        if (it == card_.end()) return Reply::withCode(0x2009);
        return Reply::withData(request.code == 0x9103 || request.code == 0x9170 ? objectInfoDataset(it->second) : it->second.data);
    }
    case 0x910A:  // GetThumbEx
        if (card_.find(request.params.value(0)) == card_.end()) return Reply::withCode(0x2009);
        return Reply::withData(thumbnail_);
    case 0x100F: case 0x9106: {  // FormatStore: the card is emptied
        const uint32_t storage = request.params.value(0);
        if (!storageIds_.contains(storage)) return Reply::withCode(0x2008);
        // Each removed object gets its own deletion event, and objects on other stores are kept.
        // Erasing returns the next iterator, so the loop must not advance again after it.
        for (auto it = card_.begin(); it != card_.end();) {
            if (it->second.storageId != storage) {
                ++it;
                continue;
            }
            QByteArray p;
            appendU32(p, it->first);
            pendingRecords_.append(eventRecord(0xC182, p));
            it = card_.erase(it);
        }
        return Reply::ok();
    }
    case 0x100C: case 0x100D:
        return sendObject(request);
    // The body's network, firmware, lens, recovery, transfer and UI
    // operations: accepted, with nothing of them in the simulated body.
    case 0x9033: case 0x9050: case 0x9051: case 0x905C: case 0x905D: case 0x9060: case 0x9068: case 0x9069: case 0x906A:
    case 0x906B: case 0x906C: case 0x906D: case 0x906E: case 0x906F: case 0x9077: case 0x9078: case 0x9079: case 0x9108:
    case 0x910C: case 0x911B: case 0x911C: case 0x911E: case 0x911F: case 0x9122: case 0x9123: case 0x9124: case 0x9127:
    case 0x912B: case 0x912D: case 0x912E: case 0x912F: case 0x9130: case 0x9131: case 0x9136: case 0x9137: case 0x9138:
    case 0x9139: case 0x913A: case 0x913B: case 0x913C: case 0x913F: case 0x9141: case 0x9143: case 0x9144: case 0x9145:
    case 0x9146: case 0x9148: case 0x9149: case 0x914A: case 0x914B: case 0x914D: case 0x914F: case 0x9150: case 0x9157:
    case 0x915A: case 0x915B: case 0x915C: case 0x915D: case 0x916B: case 0x916C: case 0x916D: case 0x916E: case 0x916F:
    case 0x9177: case 0x9178: case 0x9179: case 0x9180: case 0x9181: case 0x9182: case 0x9183: case 0x9184: case 0x9185:
    case 0x9186: case 0x9187: case 0x9188: case 0x9189: case 0x918A: case 0x91AE: case 0x91AF: case 0x91B9: case 0x91BA:
    case 0x91D3: case 0x91D4: case 0x91D5: case 0x91D7: case 0x91D8: case 0x91D9: case 0x91DA: case 0x91DB: case 0x91DC:
    case 0x91DD: case 0x91DE: case 0x91E1: case 0x91E3: case 0x91E6: case 0x91E7: case 0x91E8: case 0x91E9: case 0x91EC:
    case 0x91F0: case 0x91F1:
        // These are accepted by a body that lists them. For any other body the request goes on to
        // the base class.
        if (!canon_.profile.operations.contains(request.code)) break;
        return Reply::ok();
    case 0x101B:  // GetPartialObject: handle, offset, length
        return partialRead(request);
    default:
        break;
    }
    // The base class answers without canonMutex_, so whatever it does there cannot hold up the
    // setters.
    lock.unlock();
    return PTPIPCameraSimulator::handle(request);
}

// The standard operations an EOS body lists beside its own.
PTPIPCameraSimulator::Reply CanonCameraSimulator::standardOperation(const Request& request) {
    auto refused = [](uint16_t code) {
        Reply r;
        r.code = code;
        return r;
    };
    // Depending on the operation, this is a storage id, an object handle or a property code. A
    // missing parameter reads as 0.
    const uint32_t first = request.params.value(0);
    switch (request.code) {
    case 0x1007: {  // GetObjectHandles: storage (0xFFFFFFFF all), format, parent (0 all, 0xFFFFFFFF root)
        const uint32_t parent = request.params.value(2);
        QByteArray data;
        QList<uint32_t> handles;
        // The map is ordered, so handles are returned in ascending order. The format parameter
        // does not narrow the result. The test is repeated in 0x1006, and the two must stay alike
        // for the count to match the list.
        for (const auto& [h, o] : card_)
            if ((first == 0xFFFFFFFF || o.storageId == first) && (parent == 0 || o.parent == parent)) handles.append(h);
        appendU32(data, uint32_t(handles.size()));
        for (uint32_t h : handles) appendU32(data, h);
        return Reply::withData(data);
    }
    case 0x1008:
    case 0x1009: {
        auto it = card_.find(first);
        if (it == card_.end()) return refused(0x2009);
        return Reply::withData(request.code == 0x1008 ? objectInfoDataset(it->second) : it->second.data);
    }
    case 0x1006: {  // GetNumObjects: as GetObjectHandles counts them
        const uint32_t parent = request.params.value(2);
        uint32_t count = 0;
        for (const auto& [h, o] : card_)
            if ((first == 0xFFFFFFFF || o.storageId == first) && (parent == 0 || o.parent == parent)) ++count;
        return Reply::ok({count});
    }
    case 0x1016:  // SetDevicePropValue of a listed property: taken, reported with the next GetEvent
        if (!canon_.profile.properties.contains(uint16_t(first))) return refused(0x200A);
        // The value is reported and not kept: 0x1014 goes on describing the same fixed values
        // afterwards.
        pendingRecords_.append(propertyChangedRecord(first, request.dataOut));
        return Reply::ok();
    case 0x1014: {  // GetDevicePropDesc of the properties DeviceInfo lists
        if (!canon_.profile.properties.contains(uint16_t(first))) return refused(0x200A);
        // The description is laid out as property code, data type, a writable flag, default value,
        // current value and a form flag. Default and current must have the width the data type
        // announces, or the host misreads what follows.
        QByteArray d;
        appendU16(d, uint16_t(first));
        if (first == 0x5001) {  // battery: u8 0..100 in steps of 1
            appendU16(d, 0x0002);
            // Read-only, default 100, current 100, then form 1, which announces the range on the
            // next line.
            d.append(char(0)).append(char(100)).append(char(100)).append(char(1));
            d.append(char(0)).append(char(100)).append(char(1));
        } else if (first == 0xD402 || first == 0xD406) {  // friendly name, initiator version: strings
            appendU16(d, 0xFFFF);
            // The friendly name is marked writable and the initiator version read-only. The value
            // is then written twice, as default and as current.
            d.append(char(first == 0xD402));
            const QString value = first == 0xD402 ? canon_.profile.model : QString();
            appendString(d, value);
            appendString(d, value);
            d.append(char(0));
        } else {  // perceived device type (u32 1: still camera), device stage (u8)
            const bool type = first == 0xD407;
            appendU16(d, type ? 0x0006 : 0x0002);
            d.append(char(0));
            // One pass writes the default value, the other the current one.
            for (int i = 0; i < 2; ++i) {
                if (type) appendU32(d, 1);
                else d.append(char(0));
            }
            d.append(char(0));
        }
        return Reply::withData(d);
    }
    }
    return refused(0x2005);
}

// SendObjectInfo (storage, parent; an ObjectInfo) makes the object's
// handle; SendObject then brings its bytes onto the card.
PTPIPCameraSimulator::Reply CanonCameraSimulator::sendObject(const Request& request) {
    // The second step uses up what the first one stored, so a SendObject that is repeated or comes
    // without its SendObjectInfo is refused.
    if (request.code == 0x100D) {
        if (!sentInfo_) return Reply::withCode(0x2014);  // no valid ObjectInfo
        CardObject object = *sentInfo_;
        sentInfo_.reset();
        object.data = request.dataOut;
        card_[object.handle] = object;
        pendingRecords_.append(objectEventRecord(object, 0xC1A7));
        return Reply::ok();
    }
    const QByteArray& info = request.dataOut;
    // Storage 0 leaves the choice to the camera, which takes its first store. With no stores at
    // all this is 0 and is refused below.
    const uint32_t storage = request.params.value(0) ? request.params.value(0) : storageIds_.value(0);
    if (!storageIds_.contains(storage)) return Reply::withCode(0x2008);
    // The fixed part of an ObjectInfo is 52 bytes, as objectInfoDataset() writes it, and the count
    // byte of the file name follows at offset 52.
    if (info.size() < 53) return Reply::withCode(0x2014);
    CardObject object;
    object.storageId = storage;
    object.format = readU16(info, 4);
    object.parent = request.params.value(1);
    // The count includes the closing zero, which is left out of the name: "A.JPG" has count 6 and
    // five units are read, from offset 53 to 62. The size test ends the name early when the
    // dataset is cut short.
    const int units = uchar(info[52]);
    for (int i = 0; i + 1 < units && 53 + 2 * i + 1 < info.size(); ++i) object.name.append(QChar(readU16(info, 53 + 2 * i)));
    // One above the highest handle in use, or 1 on an empty card. The object is not on the card
    // until SendObject, so a second SendObjectInfo before that gets the same handle and replaces
    // the first.
    object.handle = card_.empty() ? 1 : card_.rbegin()->first + 1;
    sentInfo_ = object;
    return Reply::ok({storage, object.parent, object.handle});
}

// The numeric fields come to 52 bytes and the strings follow; sendObject() relies on that offset
// when it reads such a dataset.
QByteArray CanonCameraSimulator::objectInfoDataset(const CardObject& o) {
    QByteArray b;
    appendU32(b, o.storageId);
    appendU16(b, o.format);
    appendU16(b, o.attributes ? 1 : 0);  // protection
    // The field has 32 bits, so a larger object is given as 0xFFFFFFFF rather than with its upper
    // bits cut off.
    appendU32(b, uint32_t(std::min<uint64_t>(o.size(), 0xFFFFFFFF)));
    appendU16(b, 0);  // no thumbnail
    for (int i = 0; i < 6; ++i) appendU32(b, 0);  // thumbnail size, width, height; picture width, height, depth
    // Objects at the root carry parent 0xFFFFFFFF on the card, while the dataset gives them parent
    // 0.
    appendU32(b, o.parent == 0xFFFFFFFF ? 0 : o.parent);
    appendU16(b, o.format == 0x3001 ? 1 : 0);  // association: a folder
    appendU32(b, 0);
    appendU32(b, 0);
    appendString(b, o.name);
    // A date of 0 means none and leaves both strings empty. Others are formatted in UTC, so the
    // result does not depend on the machine: 86400 is "19700102T000000".
    const QString date = o.date ? QDateTime::fromSecsSinceEpoch(o.date, QTimeZone::utc()).toString(QStringLiteral("yyyyMMdd'T'HHmmss"))
                                : QString();
    appendString(b, date);
    appendString(b, date);
    appendString(b, {});
    return b;
}

// Gives the current value of each exposure property followed by the values on offer, and live view
// output as 0.
QByteArray CanonCameraSimulator::eosR6StateRecords() {
    // EOS codes: ISO 0x48 = 100, shutter speed 0x70 = 1/125, aperture 0x30 = f/5.6.
    return propertyChangedRecord(0xD103, 0x48) + availableListRecord(0xD103, {0x00, 0x48, 0x4B, 0x4D, 0x50, 0x58, 0x60, 0x68}) +
           propertyChangedRecord(0xD102, 0x70) + availableListRecord(0xD102, {0x60, 0x68, 0x70, 0x78, 0x80}) +
           propertyChangedRecord(0xD101, 0x30) + availableListRecord(0xD101, {0x20, 0x23, 0x25, 0x28, 0x2B, 0x2D, 0x30, 0x33, 0x35, 0x38}) +
           propertyChangedRecord(0xD1B0, 0);
}

}  // namespace testsupport

namespace testsupport {

using namespace ptpip;

// An object with the same handle is replaced. No event is queued, so a host that has already
// listed the card is not told.
void CanonCameraSimulator::addObject(const CardObject& object) {
    std::lock_guard lock(canonMutex_);
    card_[object.handle] = object;
}

// The object stays off the card until a full press takes it, so it cannot be read or listed before
// then.
void CanonCameraSimulator::queueShotOnRelease(const CardObject& object) {
    std::lock_guard lock(canonMutex_);
    shotsOnRelease_.append(object);
}

// The movie reaches the card when the host sets 0xD1B8 back to 0, one movie for each stop.
void CanonCameraSimulator::queueMovieOnRecordingEnd(const CardObject& object) {
    std::lock_guard lock(canonMutex_);
    moviesOnRecordingEnd_.append(object);
}

// Unlike the host's DeleteObject, this queues no deletion event: the object is simply gone when
// the host next asks for it.
void CanonCameraSimulator::removeObject(uint32_t handle) {
    std::lock_guard lock(canonMutex_);
    card_.erase(handle);
}

// Returns a copy, which stays valid when a later request changes or deletes the object.
std::optional<CanonCameraSimulator::CardObject> CanonCameraSimulator::object(uint32_t handle) const {
    std::lock_guard lock(canonMutex_);
    auto it = card_.find(handle);
    if (it == card_.end()) return std::nullopt;
    return it->second;
}

// Counts from the reads made so far: after four reads, an nth of 1 fails the fifth. All partial
// reads count, whatever object they are for.
void CanonCameraSimulator::failRead(int nth, uint16_t code) {
    std::lock_guard lock(canonMutex_);
    failedReads_[reads_ + nth] = code;
}

// Counts as failRead() does, but the read still succeeds and merely lacks this many bytes at its
// end.
void CanonCameraSimulator::shortenRead(int nth, int missing) {
    std::lock_guard lock(canonMutex_);
    shortReads_[reads_ + nth] = missing;
}

// This one picture serves as the thumbnail of all objects.
void CanonCameraSimulator::setThumbnail(const QByteArray& jpeg) {
    std::lock_guard lock(canonMutex_);
    thumbnail_ = jpeg;
}

namespace {
// UTF-8 text closed by a zero byte, with no count before it.
void appendName(QByteArray& b, const QString& name) { b.append(name.toUtf8()).append(char(0)); }

// Like appendString(), except that an empty name is still a count of 1 and a zero unit, 3 bytes
// instead of one.
void appendUtf16Name(QByteArray& b, const QString& name) {
    b.append(char(name.size() + 1));
    for (QChar c : name) appendU16(b, c.unicode());
    appendU16(b, 0);
}

// The packed 36-byte record.
QByteArray record36(const CanonCameraSimulator::CardObject& o) {
    QByteArray b;
    appendU32(b, o.handle);
    appendU32(b, o.storageId);
    appendU32(b, o.format);
    appendU32(b, 0);
    appendU32(b, o.attributes);
    appendU64(b, o.size());
    appendU32(b, o.parent);
    appendU32(b, 0);
    return b;
}
}  // namespace

// The layout is named by the operation that asks for it, and the leading length counts its own 4
// bytes. 0x917A has the date before a UTF-16 name, 0x9109 a 32-bit size and a fixed name field,
// and any other code the 36-byte record with a UTF-8 name.
QByteArray CanonCameraSimulator::objectRecord(const CardObject& o, uint16_t layout) {
    QByteArray raw;
    if (layout == 0x917A) {
        QByteArray tail;
        appendU32(tail, o.handle);
        appendU32(tail, o.storageId);
        appendU32(tail, o.format);
        appendU32(tail, 0);
        appendU32(tail, o.attributes);
        appendU64(tail, o.size());
        appendU32(tail, o.parent);
        appendU32(tail, 0);
        appendU32(tail, o.date);
        appendUtf16Name(tail, o.name);
        // For a name of 12 characters the tail is 40 + 27 = 67 bytes, so the length is 71.
        appendU32(raw, uint32_t(tail.size() + 4));
        return raw + tail;
    }
    if (layout == 0x9109) {
        appendU32(raw, o.handle);
        appendU32(raw, o.storageId);
        appendU32(raw, o.format);
        appendU32(raw, 0);
        appendU32(raw, o.attributes);
        appendU32(raw, uint32_t(o.size()));
        appendU32(raw, o.parent);
        appendU32(raw, 0);
        // The name in a field of 16 bytes (an 8.3 name and its zero), then the date.
        raw.append(o.name.toUtf8().left(15).leftJustified(16, '\0'));
        appendU32(raw, o.date);
        QByteArray b;
        // This layout has a fixed size: 32 bytes of numbers, 16 of name, 4 of date and the length
        // itself, 56 in all.
        appendU32(b, uint32_t(raw.size() + 4));
        return b + raw;
    } else {
        raw = record36(o);
    }
    // The name has no fixed width here, so the date after it moves: for "IMG_0001.JPG" the record
    // is 4 + 36 + 13 + 4 = 57 bytes long.
    appendName(raw, o.name);
    appendU32(raw, o.date);
    QByteArray b;
    appendU32(b, uint32_t(raw.size() + 4));
    return b + raw;
}

// Each event code has its own layout, so a record built for one code cannot be sent under another
// by changing the code alone.
QByteArray CanonCameraSimulator::objectEventRecord(const CardObject& o, uint32_t eventCode) {
    QByteArray p;
    switch (eventCode) {
    case 0xC181:
    case 0xC187:
        // Leaves out bytes 24 to 27, the upper half of the 64-bit size, which turns the record
        // into one of 32 bytes with a 32-bit size.
        p = record36(o).left(24);
        p.append(record36(o).mid(28, 8));
        appendName(p, o.name);
        appendU32(p, o.date);
        break;
    case 0xC1B6:
    case 0xC1B7:
        p = record36(o);
        appendU32(p, o.date);
        appendUtf16Name(p, o.name);
        break;
    default:
        p = record36(o);
        appendName(p, o.name);
        appendU32(p, o.date);
        break;
    }
    return eventRecord(eventCode, p);
}

QByteArray CanonCameraSimulator::transferRequestRecord(uint32_t handle, uint16_t format, uint32_t size, uint32_t eventCode) {
    QByteArray p;
    appendU32(p, handle);
    appendU32(p, format);
    appendU32(p, 0);
    appendU32(p, size);
    // The fields above fill 16 bytes, and zeros bring the payload up to the length of this event.
    // With the record header, 0xC186 comes to 48 bytes, 0xC1A9 to 52 and the others to 36.
    const int least = eventCode == 0xC186 ? 40 : eventCode == 0xC1A9 ? 44 : 28;
    p.append(QByteArray(least - p.size(), '\0'));
    return eventRecord(eventCode, p);
}

// A file's handle lists that file alone, on whichever store it is. A folder, or a handle not on
// the card such as the root's, lists the objects directly below it on the given store; folders
// inside are not opened.
PTPIPCameraSimulator::Reply CanonCameraSimulator::listing(const Request& request) {
    const uint32_t storage = request.params.value(0), handle = request.params.value(1);
    QList<CardObject> listed;
    auto it = card_.find(handle);
    if (it != card_.end() && it->second.format != 0x3001) {
        listed.append(it->second);
    } else {
        for (const auto& [h, o] : card_)
            if (o.parent == handle && o.storageId == storage) listed.append(o);
    }
    QByteArray data;
    appendU32(data, uint32_t(listed.size()));
    for (const auto& o : listed) data.append(objectRecord(o, request.code));
    return Reply::withData(data);
}

// Picks objects as listing() does, but does not filter by store.
PTPIPCameraSimulator::Reply CanonCameraSimulator::ratings(const Request& request) const {
    const uint32_t handle = request.params.value(1);
    QList<CardObject> rated;
    auto it = card_.find(handle);
    if (it != card_.end() && it->second.format != 0x3001) {
        rated.append(it->second);
    } else {
        for (const auto& [h, o] : card_)
            if (o.parent == handle) rated.append(o);
    }
    QByteArray data;
    appendU32(data, uint32_t(rated.size()));
    for (const auto& o : rated) {
        // The length covers all six words of the entry, itself included.
        appendU32(data, 24);
        appendU32(data, o.handle);
        appendU32(data, 0);
        appendU32(data, 12);
        appendU32(data, 1);
        appendU32(data, o.rating);
    }
    return Reply::withData(data);
}

// Serves every partial read operation with one counter. The counter rises before the handle is
// looked up, so refused reads and those of unknown objects count towards failRead() and
// shortenRead() too.
PTPIPCameraSimulator::Reply CanonCameraSimulator::partialRead(const Request& request) {
    const int read = ++reads_;
    if (auto failed = failedReads_.find(read); failed != failedReads_.end()) {
        Reply r;
        r.code = failed->second;
        return r;
    }
    auto it = card_.find(request.params.value(0));
    if (it == card_.end()) {
        Reply r;
        r.code = 0x2009;
        return r;
    }
    // A range that runs past the end gives what is there: 16 bytes asked at offset 2990 of a
    // 3000-byte file return 10. An offset beyond the end returns no data, with an OK code.
    QByteArray data = it->second.data.mid(request.params.value(1), request.params.value(2));
    if (auto shortened = shortReads_.find(read); shortened != shortReads_.end()) data.chop(shortened->second);
    return Reply::withData(data);
}

}  // namespace testsupport

namespace testsupport {

using namespace ptpip;

// Sent unchanged for each frame, so it has to be a complete set of records, as evfRecord() builds
// them.
void CanonCameraSimulator::setViewfinderPayload(const QByteArray& payload) {
    std::lock_guard lock(canonMutex_);
    viewfinderPayload_ = payload;
}

// The next `count` viewfinder requests are refused with 0xA102, as a body does while live view
// starts up.
void CanonCameraSimulator::answerNotReady(int count) {
    std::lock_guard lock(canonMutex_);
    notReady_ = count;
}

// The last value the host wrote to 0xD1B0, by which a test can tell whether live view was turned
// on or off.
uint32_t CanonCameraSimulator::evfOutput() const {
    std::lock_guard lock(canonMutex_);
    return evfOutput_;
}

// Viewfinder data is framed like the event records: a length that includes the 8-byte header, then
// the type.
QByteArray CanonCameraSimulator::evfRecord(uint32_t type, const QByteArray& data) {
    QByteArray b;
    appendU32(b, uint32_t(data.size() + 8));
    appendU32(b, type);
    return b + data;
}

QByteArray CanonCameraSimulator::evfJPEGRecord(const QImage& image) {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return evfRecord(1, jpeg);
}

// Makes a record of 32 header bytes and two bytes per pixel. Two neighbouring pixels share their
// chroma and are stored as Cb, first luma, Cr, second luma.
QByteArray CanonCameraSimulator::evfYCbCrRecord(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_RGB888);
    QByteArray d;
    appendU16(d, 0x0422);
    appendU16(d, 0);
    appendU32(d, uint32_t(image.width()));
    appendU32(d, uint32_t(image.height()));
    d.append(QByteArray(8, '\0'));
    appendU32(d, uint32_t(image.width()));
    appendU32(d, uint32_t(image.height()));
    appendU32(d, 0);
    const int count = image.width() * image.height();
    // Pixels are numbered across the whole image, so with an odd width a pair can join the end of
    // one row to the start of the next.
    auto pixel = [&](int j) { return image.pixelColor(j % image.width(), j / image.width()); };
    auto luma = [](const QColor& c) { return 0.299 * c.red() + 0.587 * c.green() + 0.114 * c.blue(); };
    for (int j = 0; j < count; j += 2) {
        // With an odd number of pixels the last one is paired with itself.
        const QColor a = pixel(j), b = j + 1 < count ? pixel(j + 1) : a;
        const double ya = luma(a), yb = luma(b);
        // Chroma is the mean of both pixels and signed around 0, not offset by 128. Two pure red
        // pixels have luma 76, Cb -43 and Cr 127, which gives the bytes D5 4C 7F 4C.
        const double cb = ((a.blue() - ya) + (b.blue() - yb)) / 2 * 0.564, cr = ((a.red() - ya) + (b.red() - yb)) / 2 * 0.713;
        d.append(char(qint8(std::clamp(qRound(cb), -128, 127))));
        d.append(char(uchar(std::clamp(qRound(ya), 0, 255))));
        d.append(char(qint8(std::clamp(qRound(cr), -128, 127))));
        d.append(char(uchar(std::clamp(qRound(yb), 0, 255))));
    }
    // Drops the half pair that an odd pixel count adds: three pixels write 8 bytes, of which 6 are
    // kept.
    d.truncate(32 + 2 * count);
    return evfRecord(9, d);
}

}  // namespace testsupport

namespace testsupport {

// While stuck, the camera acknowledges the movie mode operations without reporting a change of
// 0xD1C2, so a host's wait for that change can be tested.
void CanonCameraSimulator::setMovieSwitchStuck(bool stuck) {
    std::lock_guard lock(canonMutex_);
    movieSwitchStuck_ = stuck;
}

}  // namespace testsupport
