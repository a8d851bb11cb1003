#include "testsupport/fuji/FujiCameraSimulator.h"

#include "testsupport/ptpip/PTPIPBytes.h"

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
constexpr uint16_t releaseAutoFocus = 0x9027;

QByteArray u32(uint32_t v) {
    QByteArray b;
    appendU32(b, v);
    return b;
}
}  // namespace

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

FujiCameraSimulator::FujiCameraSimulator(Profile profile)
    : PTPIPCameraSimulator(optionsFor(profile)), profile_(std::move(profile)) {
    properties_[0xDF24] = u32(profile_.remoteShootingState);
    properties_[0xDF25] = u32(0x00020001);
    properties_[currentStorageSlot] = QByteArray(1, '\x01');
    properties_[0xD401] = u32(0);
    properties_[0xDF00] = QByteArray(2, '\0');
    properties_[0xD227] = QByteArray(2, '\0');
    card_ = profile_.card;
    for (const auto& [code, value] : profile_.properties) properties_[code] = value;
    if (profile_.liveViewSender) sender_ = std::make_unique<FujiLiveViewSender>(profile_.address);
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

FujiCameraSimulator::CardObject FujiCameraSimulator::CardObject::sized(const QString& name, qsizetype size) {
    CardObject o;
    o.name = name;
    o.data.resize(size);
    for (qsizetype i = 0; i < size; ++i) o.data[i] = char((i * 7 + i / 251) & 0xFF);
    return o;
}

QByteArray FujiCameraSimulator::ptpString(const QString& text) {
    QByteArray b;
    if (text.isEmpty()) return QByteArray(1, '\0');
    b.append(char(text.size() + 1));
    for (QChar c : text) appendU16(b, c.unicode());
    appendU16(b, 0);
    return b;
}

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

QList<QList<uint32_t>> FujiCameraSimulator::partialObjectRequests() const {
    QList<QList<uint32_t>> list;
    for (const auto& r : requests())
        if (r.code == 0x101B) list << r.params;
    return list;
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
    changeLists_.push_back(data);
}

int FujiCameraSimulator::polls() const {
    std::lock_guard lock(fujiMutex_);
    return polls_;
}

PTPIPCameraSimulator::Reply FujiCameraSimulator::handle(const Request& request) {
    const uint32_t property = request.params.isEmpty() ? 0 : request.params.first();
    if (request.code == 0x1002) {
        PTPIPCameraSimulator::handle(request);  // keeps the session
        Reply r;
        r.code = profile_.openSessionCode;
        return r;
    }
    if (request.code == setDevicePropValue && property == operationMode) {
        if (profile_.operationModeSilent) return Reply::silence();
        Reply r;
        r.code = profile_.operationModeCode;
        r.delay = profile_.operationModeDelay;
        return r;
    }
    if (request.code == getDevicePropValue && property == eventList) {
        std::lock_guard lock(fujiMutex_);
        ++polls_;
        QByteArray data = QByteArray::fromHex("0000");
        if (!changeLists_.empty()) {
            data = changeLists_.front();
            changeLists_.pop_front();
        }
        return Reply::withData(data);
    }
    if (request.code == getDevicePropValue && property == 0xD401) {
        std::lock_guard lock(fujiMutex_);
        return Reply::withData(u32(uint32_t(card_.size())));
    }
    if (request.code == 0x1004) {  // GetStorageIDs: the one DCIM store
        QByteArray d = u32(1);
        appendU32(d, 0x10000001);
        return Reply::withData(d);
    }
    if (request.code == 0x1007) {  // GetObjectHandles
        std::lock_guard lock(fujiMutex_);
        QByteArray d = u32(uint32_t(card_.size()));
        for (int h = 1; h <= card_.size(); ++h) appendU32(d, uint32_t(h));
        return Reply::withData(d);
    }
    if (request.code == 0x1008 || request.code == 0x101B) {  // GetObjectInfo, GetPartialObject
        std::lock_guard lock(fujiMutex_);
        if (property < 1 || property > uint32_t(card_.size())) {
            Reply r;
            r.code = 0x2009;  // invalid object handle
            return r;
        }
        const CardObject& object = card_[int(property) - 1];
        if (request.code == 0x1008) return Reply::withData(profile_.objectInfo ? *profile_.objectInfo : objectInfoFor(object));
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
        if (it == properties_.end()) {
            Reply r;
            r.code = 0x200A;  // device property not supported
            return r;
        }
        return Reply::withData(it->second);
    }
    if (request.code == setDevicePropValue && property != 0xD212 && property <= 0xFFFF && [&] {
            std::lock_guard lock(fujiMutex_);
            return properties_.count(uint16_t(property)) > 0;
        }()) {
        std::lock_guard lock(fujiMutex_);
        // The remote-shooting state is the camera's to report; a refusing slot stays.
        const bool kept = property == 0xDF24 || (property == currentStorageSlot && profile_.slotRefusesSwitch);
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
            ++shots_;
            card_.prepend(CardObject::sized(QStringLiteral("DSCF%1.JPG").arg(9000 + shots_), 1000));
        }
        return r;
    }
    return PTPIPCameraSimulator::handle(request);
}

}  // namespace testsupport
