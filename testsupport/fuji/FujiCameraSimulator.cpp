/*
 * Plays a Fujifilm camera for tests: handle() answers requests from a property table, a card list
 * and the profile, and passes to the base simulator what none of its branches takes. Tests steer
 * it through setters and queued change lists, and read back what arrived from the base's request
 * log. Both sides share the tables under fujiMutex_, which is not recursive, so code holding it
 * must not call a method that locks it again. After construction only the profile's shot and its
 * three exposure indices change, so the other profile fields may be read without the lock.
 */
#include "testsupport/fuji/FujiCameraSimulator.h"

#include "testsupport/ptpip/PTPIPBytes.h"

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <cmath>

namespace testsupport {

using namespace ptpip;

namespace {
constexpr uint16_t getDevicePropValue = 0x1015;
constexpr uint16_t setDevicePropValue = 0x1016;
constexpr uint16_t getCapabilities = 0x902B;
constexpr uint32_t operationMode = 0xDF01;
constexpr uint32_t eventList = 0xD212;
constexpr uint32_t currentStorageSlot = 0xD244;
constexpr uint16_t initiateOpenCapture = 0x101C;
constexpr uint16_t terminateOpenCapture = 0x1018;
constexpr uint16_t initiateCapture = 0x100E;
constexpr uint16_t autoFocusAtPoint = 0x9026;
constexpr uint32_t priorityMode = 0xD207;
constexpr uint32_t shutterControl = 0xD208;
constexpr uint32_t autoFocusStatus = 0xD209;
// Values of shutterControl: what the next InitiateCapture does.
constexpr uint16_t shutterFocus = 0x0200;
constexpr uint16_t shutterRelease = 0x0304;
constexpr uint16_t releaseAutoFocus = 0x9027;

QByteArray u16(uint16_t v) {
    QByteArray b;
    appendU16(b, v);
    return b;
}
QByteArray u32(uint32_t v) {
    QByteArray b;
    appendU32(b, v);
    return b;
}
}  // namespace

// A GUID longer than 16 bytes is cut, a shorter one is not padded, so the name only starts at byte
// 20 when the GUID is full. With "X-T4" and one NUL the payload is 4 + 16 + 8 + 2 = 30 bytes.
QByteArray FujiCameraSimulator::ackPayload(uint32_t session, const QByteArray& guid, const QString& name, int nulCount) {
    QByteArray p;
    appendU32(p, session);
    p += guid.left(16);
    for (QChar c : name) appendU16(p, c.unicode());
    for (int i = 0; i < nulCount; ++i) appendU16(p, 0);
    return p;
}

PTPIPCameraSimulator::Options FujiCameraSimulator::optionsFor(const Profile& profile) {
    Options o;
    o.address = QHostAddress(profile.address);
    o.port = commandPort;
    o.name = profile.name;
    o.guid = profile.guid;
    o.connectionNumber = profile.sessionNumber;
    o.framing = Framing::Containers;
    o.initAnswer = profile.initAnswer;
    o.answerInitCommand = profile.answerInit;
    o.initCommandAckPayload =
        profile.ackPayload ? *profile.ackPayload : ackPayload(profile.sessionNumber, profile.guid, profile.name);
    return o;
}

// The base is built first, so optionsFor() still reads an intact profile before it is moved into
// profile_. The body must therefore use profile_, not the parameter. The table filled here also
// decides which properties can be written, as handle() stores only into codes it already holds.
FujiCameraSimulator::FujiCameraSimulator(Profile profile)
    : PTPIPCameraSimulator(optionsFor(profile)), profile_(std::move(profile)) {
    properties_[0xDF24] = u32(profile_.remoteShootingState);
    properties_[0xDF25] = u32(0x00020001);
    properties_[currentStorageSlot] = QByteArray(1, '\x01');
    properties_[0xD401] = u32(0);
    properties_[0xDF00] = QByteArray(2, '\0');
    properties_[0xD227] = QByteArray(2, '\0');
    properties_[priorityMode] = u16(2);
    properties_[shutterControl] = u16(shutterRelease);
    properties_[autoFocusStatus] = u16(1);
    card_ = profile_.card;
    // Runs after the defaults so that a profile value replaces the default of the same code, and a
    // new code becomes writable too.
    for (const auto& [code, value] : profile_.properties) properties_[code] = value;
    // Both senders stay null unless the profile asks for them, so each use has to test the pointer
    // first.
    if (profile_.liveViewSender) sender_ = std::make_unique<FujiLiveViewSender>(profile_.address);
    if (profile_.eventConnection) events_ = std::make_unique<FujiLiveViewSender>(profile_.address, eventPort);
}

std::optional<QByteArray> FujiCameraSimulator::property(uint16_t code) const {
    std::lock_guard lock(fujiMutex_);
    const auto it = properties_.find(code);
    if (it == properties_.end()) return std::nullopt;
    return it->second;
}

void FujiCameraSimulator::setProperty(uint16_t code, const QByteArray& value) {
    std::lock_guard lock(fujiMutex_);
    properties_[code] = value;
}

void FujiCameraSimulator::refuseWrites(uint16_t code, bool refuse) {
    std::lock_guard lock(fujiMutex_);
    if (refuse) refusedWrites_.insert(code);
    else refusedWrites_.erase(code);
}

FujiCameraSimulator::CardObject FujiCameraSimulator::CardObject::sized(const QString& name, qsizetype size) {
    CardObject o;
    o.name = name;
    o.data.resize(size);
    // Since i * 7 alone repeats every 256 bytes, i / 251 shifts the pattern slowly: byte 0 is 0,
    // while byte 256 is (1792 + 1) & 0xFF = 1. A chunk read from the wrong offset can thus be told
    // apart.
    for (qsizetype i = 0; i < size; ++i) o.data[i] = char((i * 7 + i / 251) & 0xFF);
    return o;
}

// Encodes a generated picture in memory, then splices the EXIF segment in behind the two-byte
// start marker. The pixels are not turned to match the orientation; only the tag says it.
QByteArray FujiCameraSimulator::jpeg(int width, int height, int orientation) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    for (int x = 0; x < width / 4; ++x)
        for (int y = 0; y < height; ++y) image.setPixel(x, y, qRgb(220, 40, 40));  // a red band on the left
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    if (orientation == 0) return bytes;
    // APP1: "Exif", a little-endian TIFF header and one IFD entry, Orientation.
    QByteArray tiff = QByteArray::fromHex("49492a0008000000");
    appendU16(tiff, 1);
    appendU16(tiff, 0x0112);
    appendU16(tiff, 3);
    appendU32(tiff, 1);
    // The value field of an IFD entry is four bytes wide, so the 16-bit orientation is followed by
    // two bytes of padding. The closing zero says that no further IFD follows.
    appendU16(tiff, uint16_t(orientation));
    appendU16(tiff, 0);
    appendU32(tiff, 0);
    const QByteArray exif = QByteArray("Exif", 4) + QByteArray(2, '\0') + tiff;
    QByteArray app1 = QByteArray::fromHex("ffe1");
    // The segment length is big-endian, unlike the TIFF data, and counts its own two bytes but not
    // the marker. Here exif is 6 + 26 = 32 bytes, so 34 is written as 00 22.
    app1.append(char((exif.size() + 2) >> 8)).append(char((exif.size() + 2) & 0xFF));
    return bytes.left(2) + app1 + exif + bytes.mid(2);
}

FujiCameraSimulator::CardObject FujiCameraSimulator::CardObject::photo(const QString& name, int width, int height, int orientation) {
    CardObject o;
    o.name = name;
    o.data = jpeg(width, height, orientation);
    o.keywords = QStringLiteral("Orientation:%1").arg(orientation);
    return o;
}

QByteArray FujiCameraSimulator::ptpString(const QString& text) {
    QByteArray b;
    if (text.isEmpty()) return QByteArray(1, '\0');
    // The count is a single byte that includes the terminator, so the text may have at most 254
    // UTF-16 units. "Still" gives the count 6 and 12 bytes of units; an empty text is just the
    // zero count, without a terminator.
    b.append(char(text.size() + 1));
    for (QChar c : text) appendU16(b, c.unicode());
    appendU16(b, 0);
    return b;
}

// Only the byte size and the strings come from the object. The picture is reported as 6240 × 4160
// whatever the real size of its JPEG, and the capture date fills both date strings.
QByteArray FujiCameraSimulator::objectInfoFor(const CardObject& object) {
    QByteArray d;
    appendU32(d, 0x10000001);                  // storage
    appendU16(d, 0x3801);                      // format
    appendU16(d, 0);                           // protection
    appendU32(d, uint32_t(object.data.size()));
    appendU16(d, 0x3808);                      // thumbnail format
    appendU32(d, 0);                           // thumbnail size
    appendU32(d, 160);
    appendU32(d, 120);
    appendU32(d, 6240);
    appendU32(d, 4160);
    appendU32(d, 24);                          // bit depth
    appendU32(d, 0);                           // parent
    appendU16(d, 0);                           // association type
    appendU32(d, 0);                           // association description
    appendU32(d, 0);                           // sequence number
    d += ptpString(object.name) + ptpString(object.captureDate) + ptpString(object.captureDate) + ptpString(object.keywords);
    return d;
}

void FujiCameraSimulator::setShot(CardObject shot) {
    std::lock_guard lock(fujiMutex_);
    profile_.shot = std::move(shot);
}

void FujiCameraSimulator::silence(uint16_t operation) {
    std::lock_guard lock(fujiMutex_);
    silenced_.insert(operation);
}

QList<QList<uint32_t>> FujiCameraSimulator::partialObjectRequests() const {
    QList<QList<uint32_t>> list;
    for (const auto& r : requests())
        if (r.code == 0x101B) list << r.params;
    return list;
}

// Values are f-numbers times 100, so index 4 is 560 for f/5.6. The list is static, so the returned
// reference stays valid, and handle() clamps the aperture index to its size.
const QList<uint32_t>& FujiCameraSimulator::apertureSteps() {
    static const QList<uint32_t> steps{350, 400, 450, 500, 560, 640, 710, 800, 900, 1000, 1100, 1300, 1400, 1600};
    return steps;
}

namespace {
// Speeds are the reciprocal of the exposure time times 1000, fastest first: index 3 is 125000 for
// 1/125 s. A higher index therefore means a longer exposure, which is why the shutter nudge runs
// the other way from the other two.
const QList<uint32_t> shutterSteps{250000, 200000, 160000, 125000, 100000, 80000, 60000};
// Must match the 19 values from -9 to 9 thirds that xt4Capabilities() lists; index 9 is the
// middle, zero.
constexpr int compensationSteps = 19;
}  // namespace

// The leading length counts itself, which propertyDescription() relies on to step from record to
// record. A 4-byte property without values has a body of 2 + 2 + 1 + 4 + 4 + 1 + 2 = 16 bytes and
// so the length 20. Any width other than 4 is written as 16 bits.
QByteArray FujiCameraSimulator::capabilityRecord(uint16_t code, uint16_t type, int width, uint32_t current,
                                                 const QList<uint32_t>& values) {
    auto value = [width](QByteArray& b, uint32_t v) {
        if (width == 4) appendU32(b, v);
        else appendU16(b, uint16_t(v));
    };
    QByteArray body;
    appendU16(body, code);
    appendU16(body, type);
    body.append(char(1));
    value(body, current);
    value(body, current);
    body.append(char(2));
    appendU16(body, uint16_t(values.size()));
    for (uint32_t v : values) value(body, v);
    QByteArray record;
    appendU32(record, uint32_t(body.size() + 4));
    return record + body;
}

QByteArray FujiCameraSimulator::capabilities(const QList<QByteArray>& records) {
    QByteArray payload;
    appendU32(payload, uint32_t(records.size()));
    for (const auto& r : records) payload += r;
    return payload;
}

QByteArray FujiCameraSimulator::xt4Capabilities() {
    QList<uint32_t> compensation;
    // Thirds of a stop in thousandths, rounded and kept as 16-bit two's complement: k = 1 gives
    // 333, k = -1 gives -333, which is 0xFEB3. exposureCompensation() must use the same rounding,
    // or its value would not be found in this list.
    for (int k = -9; k <= 9; ++k) compensation << uint32_t(uint16_t(int16_t(std::lround(k * 1000.0 / 3.0))));
    QList<uint32_t> films;
    for (uint32_t f = 1; f <= 18; ++f) films << f;
    // The AF record: current value (y, x, height, width), a range whose maximum's
    // first bytes are the rows and columns.
    QByteArray af;
    // Built by hand because capabilityRecord() only writes an enumeration, while this record has a
    // range form with minimum, maximum and step. The current value 0x03020704 lies in memory as 04
    // 07 02 03, so y is 4, x is 7, height 2 and width 3.
    appendU16(af, 0xD17C);
    appendU16(af, 0x0006);
    af.append(char(1));
    appendU32(af, 0x03020704);
    appendU32(af, 0x03020704);
    af.append(char(1));
    appendU32(af, 0x00000101);                 // minimum
    af.append(char(7)).append(char(13)).append(char(0)).append(char(0));  // maximum: rows 7, columns 13
    appendU32(af, 1);                          // step
    QByteArray afRecord;
    appendU32(afRecord, uint32_t(af.size() + 4));
    afRecord += af;
    return capabilities({capabilityRecord(0xD02A, 0x0006, 4, 200, {160, 200, 400, 800, 1600, 0x40000080, 0x80003200}),
                         capabilityRecord(0x5005, 0x0004, 2, 2,
                                          {2, 4, 6, 0x8001, 0x8002, 0x8003, 0x8006, 0x800A, 0x800B, 0x800C, 0x800D, 0x800E}),
                         capabilityRecord(0xD001, 0x0004, 2, 1, films),
                         capabilityRecord(0x5010, 0x0003, 2, 0, compensation),
                         capabilityRecord(0xD240, 0x0006, 4, 0, {}),
                         capabilityRecord(0x5007, 0x0004, 2, 560, {350, 400, 1600, 65535}),
                         afRecord});
}

uint32_t FujiCameraSimulator::shutterSpeed() const {
    std::lock_guard lock(fujiMutex_);
    // The top bit is set on top of the table value: index 3 reports 0x80000000 | 125000 =
    // 0x8001E848.
    return 0x80000000u | shutterSteps[profile_.shutterIndex];
}

uint32_t FujiCameraSimulator::aperture() const {
    std::lock_guard lock(fujiMutex_);
    return apertureSteps()[profile_.apertureIndex];
}

uint32_t FujiCameraSimulator::exposureCompensation() const {
    std::lock_guard lock(fujiMutex_);
    // Index 9 is zero, so index 10 gives 333 and index 7 gives -667 before the cast to 16 bits.
    const int thousandths = int(std::lround((profile_.compensationIndex - 9) * 1000.0 / 3.0));
    return uint32_t(uint16_t(int16_t(thousandths)));
}

// Counted from the request log, so nudges that were refused or ignored count as well as those that
// moved a value.
int FujiCameraSimulator::nudges(uint16_t operation) const {
    int n = 0;
    for (const auto& r : requests())
        if (r.code == operation) ++n;
    return n;
}

QStringList FujiCameraSimulator::exchange() const {
    QStringList list;
    for (const auto& r : requests()) {
        const uint32_t p = r.params.isEmpty() ? 0 : r.params.first();
        if (r.code == getDevicePropValue && p == eventList) continue;
        QString entry = QString::number(r.code, 16);
        if (r.code == getDevicePropValue || r.code == setDevicePropValue) entry += QLatin1Char(':') + QString::number(p, 16);
        list << entry;
    }
    return list;
}

// A list is a 16-bit count followed by six bytes an entry, so two changes make 14 bytes. The lock
// is left to queueChangeListBytes(), which takes it itself.
void FujiCameraSimulator::queueChanges(const QList<std::pair<uint16_t, uint32_t>>& changes) {
    QByteArray data;
    appendU16(data, uint16_t(changes.size()));
    for (const auto& [code, value] : changes) {
        appendU16(data, code);
        appendU32(data, value);
    }
    queueChangeListBytes(data);
}

void FujiCameraSimulator::queueChangeListBytes(const QByteArray& data) {
    std::lock_guard lock(fujiMutex_);
    // Lists are not merged: each poll takes one from the front, so two queued lists need two
    // polls. With the exposure model on, handle() reads the first two bytes as a count and puts
    // its own entries ahead of the rest.
    changeLists_.push_back(data);
}

int FujiCameraSimulator::polls() const {
    std::lock_guard lock(fujiMutex_);
    return polls_;
}

// Looks in three places in turn: the modelled shutter speed, the capability records, then the
// property table. The caller must hold fujiMutex_, which is why the shutter value is worked out
// here instead of through shutterSpeed(), which would lock again.
QByteArray FujiCameraSimulator::propertyDescription(uint16_t code) const {
    // The modelled shutter speed is the camera's current one.
    if (profile_.exposureModel && code == 0xD240)
        return capabilityRecord(code, 0x0006, 4, 0x80000000u | shutterSteps[profile_.shutterIndex], {}).mid(4);
    // The capabilities hold DevicePropDescs, each after its length.
    const QByteArray& caps = profile_.capabilities;
    // Starts behind the 32-bit record count. A payload too short for one record, such as the
    // default two bytes, skips the loop.
    for (qsizetype at = 4; at + 6 <= caps.size();) {
        const uint32_t length = readU32(caps, at);
        // A length of 0 would keep the loop on the same record for ever, and one that runs past
        // the end cannot be followed, so both stop the search and leave the property table to
        // answer.
        if (length < 6 || at + qsizetype(length) > caps.size()) break;
        if (readU16(caps, at + 4) == code) return caps.mid(at + 4, length - 4);
        at += length;
    }
    const auto it = properties_.find(code);
    if (it == properties_.end()) return {};
    const QByteArray& value = it->second;
    const int size = int(value.size());
    // The table stores bare bytes without a type, so the type is inferred from the size: 1, 2 and
    // 4 bytes become unsigned types. Any other size yields no description, and the request gets
    // 0x200A.
    const uint16_t type = size == 1 ? 0x0002 : size == 2 ? 0x0004 : size == 4 ? 0x0006 : 0;
    if (type == 0) return {};
    QByteArray d;
    appendU16(d, code);
    appendU16(d, type);
    d.append(char(0));  // read-only
    d += value + value;
    d.append(char(0));  // no form
    return d;
}

// The branches are tried in order, so special cases must stay ahead of the general property read
// and write below. Silenced operations come first and go unanswered whatever else is set up for
// them.
PTPIPCameraSimulator::Reply FujiCameraSimulator::handle(const Request& request) {
    const uint32_t property = request.params.isEmpty() ? 0 : request.params.first();
    if (std::lock_guard lock(fujiMutex_); silenced_.count(request.code)) {
        Reply r;
        r.silent = true;
        return r;
    }
    if (request.code == 0x0000) {
        // A command container of code 0 is the client's Init Command Request
        // again (u32 type 1): it starts over and gets the Ack once more.
        Reply r;
        r.raw = packet(InitCommandAck, options().initCommandAckPayload.value_or(QByteArray()));
        return r;
    }
    if (request.code == 0x1002) {
        // The base runs for its effect on the session only; its reply is dropped so that the
        // profile's code can be answered instead.
        PTPIPCameraSimulator::handle(request);  // keeps the session
        Reply r;
        r.code = profile_.openSessionCode;
        return r;
    }
    // Answered before the refusal set and the table are consulted, so neither affects this write,
    // and the value written is not stored.
    if (request.code == setDevicePropValue && property == operationMode) {
        if (profile_.operationModeSilent) return Reply::silence();
        Reply r;
        r.code = profile_.operationModeCode;
        r.delay = profile_.operationModeDelay;
        return r;
    }
    if (request.code == getDevicePropValue && property == eventList) {
        QByteArray data = QByteArray::fromHex("0000");
        {
            // The lock covers only the counter and the queue. It has to be released before the
            // list below is built, because shutterSpeed(), aperture() and exposureCompensation()
            // each lock the same mutex.
            std::lock_guard lock(fujiMutex_);
            ++polls_;
            if (!changeLists_.empty()) {
                data = changeLists_.front();
                changeLists_.pop_front();
            }
        }
        if (profile_.exposureModel && data.size() >= 2) {
            // The modelled values lead every list.
            const uint16_t queued = uint16_t(uchar(data[0]) | uchar(data[1]) << 8);
            QByteArray list;
            // The count grows by the three modelled entries, and the queued count is cut off with
            // mid(2). With nothing queued the data is 00 00, so the reply has the count 3 and 2 +
            // 3 * 6 = 20 bytes.
            appendU16(list, uint16_t(queued + 3));
            for (const auto& [code, value] : {std::pair<uint16_t, uint32_t>{0xD240, shutterSpeed()},
                                              {0x5007, aperture()},
                                              {0x5010, exposureCompensation()}}) {
                appendU16(list, code);
                appendU32(list, value);
            }
            return Reply::withData(list + data.mid(2));
        }
        return Reply::withData(data);
    }
    if (profile_.exposureModel && request.code >= 0x902C && request.code <= 0x902E) {
        std::lock_guard lock(fujiMutex_);
        if (profile_.nudgeCode != 0x2001 || profile_.nudgesIgnored) {
            Reply r;
            r.code = profile_.nudgeCode;
            return r;
        }
        // A parameter of 1 steps up and anything else steps down; clamping makes a nudge at either
        // end succeed without moving. For the shutter the sign is turned: from index 3, parameter
        // 0 goes to index 4, that is from 1/125 to 1/100 s.
        const int step = property == 1 ? 1 : -1;
        auto move = [step](int& index, int count, bool up) { index = std::clamp(index + (up ? step : -step), 0, count - 1); };
        // Shutter: 0 is slower; aperture: 1 closes; compensation: 1 is more.
        if (request.code == 0x902C) move(profile_.shutterIndex, int(shutterSteps.size()), false);
        if (request.code == 0x902D) move(profile_.apertureIndex, int(apertureSteps().size()), true);
        if (request.code == 0x902E) move(profile_.compensationIndex, compensationSteps, true);
        return Reply::ok();
    }
    if (request.code == getDevicePropValue && property == 0x500D && profile_.exposureModel) {
        // The modelled shutter speed as an exposure time in 0.1 ms.
        std::lock_guard lock(fujiMutex_);
        // The steps are reciprocal seconds times 1000, so 10000000 / 125000 = 80, which is 8.0 ms.
        // Integer division drops any remainder.
        return Reply::withData(u32(10000000u / shutterSteps[profile_.shutterIndex]));
    }
    // Answers the live card count ahead of the stored property, so it rises with every shot.
    if (request.code == getDevicePropValue && property == 0xD401) {
        std::lock_guard lock(fujiMutex_);
        return Reply::withData(u32(uint32_t(card_.size())));
    }
    if (request.code == 0x1001) return Reply::withData({});  // over Wi-Fi the camera's DeviceInfo is empty
    if (request.code == 0x1004) {  // GetStorageIDs: the one DCIM store
        QByteArray d = u32(1);
        appendU32(d, 0x10000001);
        return Reply::withData(d);
    }
    if (request.code == 0x1007) {  // GetObjectHandles
        std::lock_guard lock(fujiMutex_);
        QByteArray d = u32(uint32_t(card_.size()));
        // Handles are positions in the list counted from 1, not lasting identities: a new shot
        // goes to the front and moves every older file up by one.
        for (int h = 1; h <= card_.size(); ++h) appendU32(d, uint32_t(h));
        return Reply::withData(d);
    }
    if (request.code == 0x100A) {  // GetThumb
        std::lock_guard lock(fujiMutex_);
        if (property < 1 || property > uint32_t(card_.size())) {
            Reply r;
            r.code = 0x2009;
            return r;
        }
        return Reply::withData(jpeg(160, 120, 0));
    }
    if (request.code == 0x1005) {  // GetStorageInfo, as the X-T4 describes its store
        if (property != 0x10000001) return Reply::withCode(0x2008);  // invalid storage id
        QByteArray d;
        appendU16(d, 0x0003);  // fixed RAM
        appendU16(d, 0x0001);  // generic flat
        appendU16(d, 0x0002);  // read-only with deletion
        appendU64(d, ~uint64_t(0));
        appendU64(d, ~uint64_t(0));
        appendU32(d, 0xFFFFFFFF);
        d += ptpString(QStringLiteral("Still")) + ptpString(QString());
        return Reply::withData(d);
    }
    if (request.code == 0x1014) {  // GetDevicePropDesc: the capability record's, else the value's as read-only
        std::lock_guard lock(fujiMutex_);
        if (const QByteArray desc = propertyDescription(uint16_t(property)); !desc.isEmpty()) return Reply::withData(desc);
        return Reply::withCode(0x200A);  // device property not supported
    }
    if (request.code == 0x1008 || request.code == 0x1009 || request.code == 0x101B) {  // GetObjectInfo, GetObject, GetPartialObject
        std::lock_guard lock(fujiMutex_);
        if (property < 1 || property > uint32_t(card_.size())) {
            Reply r;
            r.code = 0x2009;  // invalid object handle
            return r;
        }
        const CardObject& object = card_[int(property) - 1];
        if (request.code == 0x1008) return Reply::withData(profile_.objectInfo ? *profile_.objectInfo : objectInfoFor(object));
        if (request.code == 0x1009) return Reply::withData(object.data);
        // A missing offset or count reads as 0. An offset at or past the end is refused, which for
        // an empty file includes offset 0. A count past the end is cut short: 500 bytes from
        // offset 900 of a 1000-byte file return 100.
        const qsizetype offset = request.params.value(1);
        if (offset >= object.data.size()) {
            Reply r;
            r.code = 0x201D;
            return r;
        }
        return Reply::withData(object.data.mid(offset, request.params.value(2)));
    }
    if (request.code == getDevicePropValue) {
        std::lock_guard lock(fujiMutex_);
        const auto it = properties_.find(uint16_t(property));
        // The table wins over the capability records for the value, while propertyDescription()
        // asks the records first, so the two replies can differ for a code that is in both.
        if (it != properties_.end()) return Reply::withData(it->second);
        // A property of the capability records: its record's current value.
        const QByteArray desc = propertyDescription(uint16_t(property));
        const uint16_t type = desc.size() >= 4 ? readU16(desc, 2) : 0;
        const int width = type == 0x0001 || type == 0x0002 ? 1 : type == 0x0003 || type == 0x0004 ? 2 : type == 0x0005 || type == 0x0006 ? 4 : 0;
        if (width == 0 || desc.size() < 5 + 2 * width) return Reply::withCode(0x200A);  // device property not supported
        // A description holds code, type and an access byte, five in all, then the default and the
        // current value. For a 4-byte type the current value starts at 5 + 4 = 9.
        return Reply::withData(desc.mid(5 + width, width));
    }
    // The lambda confines the lock to the test, so it is free again before the next condition
    // locks it. This check comes before the store so that a refused write leaves the table
    // untouched.
    if (request.code == setDevicePropValue && [&] {
            std::lock_guard lock(fujiMutex_);
            return refusedWrites_.count(uint16_t(property)) > 0;
        }()) {
        Reply r;
        r.code = 0x2002;  // general error
        return r;
    }
    // The bound on the code matters because the table is keyed by 16 bits, and a larger number
    // would be cut down to some other property. Codes absent from the table go on to the base.
    if (request.code == setDevicePropValue && property != 0xD212 && property <= 0xFFFF && [&] {
            std::lock_guard lock(fujiMutex_);
            return properties_.count(uint16_t(property)) > 0;
        }()) {
        std::lock_guard lock(fujiMutex_);
        // The remote-shooting state is the camera's to report; a refusing slot stays.
        const bool kept = property == 0xDF24 || (property == currentStorageSlot && profile_.slotRefusesSwitch);
        // The bytes are stored as received, without a check of their length. A write that is not
        // kept is still answered with OK, so a client only notices by reading the property back.
        if (!kept) properties_[uint16_t(property)] = request.dataOut;
        return Reply::ok();
    }
    if (request.code == getCapabilities) return Reply::withData(profile_.capabilities);
    if (request.code == initiateOpenCapture || request.code == releaseAutoFocus) return Reply::ok();
    if (request.code == terminateOpenCapture) {
        if (sender_) sender_->endStream();
        return Reply::ok();
    }
    if (request.code == autoFocusAtPoint) {
        Reply r;
        r.code = profile_.autoFocusCode;
        return r;
    }
    if (request.code == initiateCapture) {
        Reply r;
        r.code = profile_.captureCode;
        if (r.code == 0x2001) {
            std::lock_guard lock(fujiMutex_);
            // Compares the stored bytes, so only an exact 16-bit focus value counts as a
            // half-press; any other value takes a picture. No file is written and no shot counted
            // here.
            if (properties_[shutterControl] == u16(shutterFocus)) {
                // A half-press: the camera focuses and says so in its AF status.
                properties_[autoFocusStatus] = u16(2);
                return r;
            }
            ++shots_;
            CardObject shot = profile_.shot ? *profile_.shot : CardObject::sized(QString(), 1000);
            // The counter has already been raised, so the first file is DSCF9001.JPG. The name
            // replaces whatever the profile's shot carried.
            shot.name = QStringLiteral("DSCF%1.JPG").arg(9000 + shots_);
            card_.prepend(shot);
            if (events_) {
                // ObjectAdded of the newest file (handle 1), as an event container.
                QByteArray event;
                appendU32(event, 16);
                appendU16(event, 4);
                appendU16(event, 0x4002);
                appendU32(event, 0);
                appendU32(event, 1);
                // The 16 bytes are length, type, code, transaction and one parameter. The call
                // blocks with fujiMutex_ held, which cannot deadlock because the sender does not
                // use that mutex.
                events_->send({event});
            }
        }
        return r;
    }
    return PTPIPCameraSimulator::handle(request);
}

}  // namespace testsupport
