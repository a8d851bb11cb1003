#include "testsupport/fuji/FujiCameraSimulator.h"

#include "testsupport/ptpip/PTPIPBytes.h"

namespace testsupport {

using namespace ptpip;

namespace {
constexpr uint16_t getDevicePropValue = 0x1015;
constexpr uint16_t setDevicePropValue = 0x1016;
constexpr uint16_t getCapabilities = 0x902B;
constexpr uint32_t operationMode = 0xDF01;
constexpr uint32_t remoteShootingState = 0xDF24;
constexpr uint32_t eventList = 0xD212;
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
    : PTPIPCameraSimulator(optionsFor(profile)), profile_(std::move(profile)) {}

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
    if (request.code == getDevicePropValue && property == remoteShootingState) {
        QByteArray data;
        appendU32(data, profile_.remoteShootingState);
        return Reply::withData(data);
    }
    if (request.code == setDevicePropValue && property == remoteShootingState) return Reply::ok();
    if (request.code == getCapabilities) return Reply::withData(profile_.capabilities);
    return PTPIPCameraSimulator::handle(request);
}

}  // namespace testsupport
