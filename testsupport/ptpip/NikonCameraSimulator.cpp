#include "testsupport/ptpip/NikonCameraSimulator.h"

#include "TarnwellCore/TransportHelpers/DataWriter.h"

namespace testsupport {

using TarnwellCore::DataWriter;

namespace {
QList<uint16_t> range(uint16_t from, uint16_t to) {
    QList<uint16_t> codes;
    for (uint32_t c = from; c <= to; ++c) codes.append(uint16_t(c));
    return codes;
}
QList<uint16_t> standardOperations() {
    QList<uint16_t> ops = range(0x1001, 0x100F);
    ops << 0x1014 << 0x1015 << 0x1016 << 0x101B;
    ops << range(0x90C0, 0x90C4) << range(0x90C7, 0x90CF) << range(0x9201, 0x9207) << 0x9209 << 0x920A << 0x920B
        << 0x920C;
    return ops;
}
QList<uint16_t> standardEvents() {
    QList<uint16_t> events = range(0x4001, 0x400A);
    events << 0x400C << 0x400D << 0xC101 << 0xC102 << 0xC105;
    return events;
}
}  // namespace

NikonCameraSimulator::Profile NikonCameraSimulator::Profile::z6() {
    Profile p;
    p.model = QStringLiteral("Z 6");
    p.version = QStringLiteral("V1.00");
    p.serialNumber = QStringLiteral("00000000000000000000000006001234");
    p.operations = standardOperations();
    p.operations << 0x920F << 0x9400 << range(0x9402, 0x9406) << 0x940C << range(0x9414, 0x941C) << 0x9420 << 0x9421
                 << range(0x9423, 0x9426) << 0x9428 << 0x9431 << 0x9432 << range(0x9520, 0x9523);
    p.events = standardEvents();
    p.events << 0xC108 << 0xC10A << 0xC10B << 0xC10C << 0xC10E << range(0xC120, 0xC123) << 0xC700;
    p.properties = {0x5001, 0x5003, 0x5004, 0x5005, 0x5007, 0x5008, 0x500A, 0x500B, 0x500C, 0x500D,
                    0x500E, 0x500F, 0x5010, 0x5011, 0x5013, 0x5018, 0x501C, 0x501E, 0x501F};
    p.vendorProperties = {0xD015, 0xD016, 0xD017, 0xD069, 0xD0A4, 0xD0B4, 0xD10B, 0xD1A3, 0xD1A6, 0xD1AC, 0xD1BD, 0xD1F0};
    return p;
}

NikonCameraSimulator::Profile NikonCameraSimulator::Profile::d750() {
    Profile p;
    p.model = QStringLiteral("D750");
    p.version = QStringLiteral("V1.00f");
    p.serialNumber = QStringLiteral("00000000000000000000000001234567");
    p.operations = standardOperations();
    p.operations << 0x9400 << range(0x9402, 0x9410);  // 0x940B, no 0x941C
    p.events = standardEvents();
    p.properties = {0x5001, 0x5003, 0x5004, 0x5005, 0x5007, 0x5008, 0x500A, 0x500B, 0x500C,
                    0x500D, 0x500E, 0x500F, 0x5010, 0x5011, 0x5013, 0x5018, 0x501C};
    p.vendorProperties = {0xD015, 0xD016, 0xD069, 0xD0A4, 0xD10B, 0xD1A3, 0xD1A6, 0xD1AC};
    return p;
}

NikonCameraSimulator::NikonCameraSimulator(const QString& address, Profile profile, Options options)
    : PTPIPCameraSimulator([&] {
          options.address = QHostAddress(address);
          if (options.port == 0) options.port = 15740;
          if (options.name == QLatin1String("Simulated Camera")) options.name = profile.model;
          return options;
      }()),
      profile_(std::move(profile)) {}

void NikonCameraSimulator::setPairingCode(const QList<uint8_t>& digits) {
    std::lock_guard lock(nikonMutex_);
    pairingCode_ = digits;
}

QList<uint32_t> NikonCameraSimulator::pairingResults() const {
    std::lock_guard lock(nikonMutex_);
    return pairingResults_;
}

void NikonCameraSimulator::queueEvent(uint16_t code, const QList<uint32_t>& params) {
    std::lock_guard lock(nikonMutex_);
    events_.append({code, params});
}

void NikonCameraSimulator::overrideOperation(uint16_t code, Handler handler) {
    std::lock_guard lock(nikonMutex_);
    overrides_[code] = std::move(handler);
}

int NikonCameraSimulator::requestCount(uint16_t code) const {
    const auto all = requests();
    return int(std::count_if(all.begin(), all.end(), [code](const Request& r) { return r.code == code; }));
}

QByteArray NikonCameraSimulator::deviceInfoDataset() const {
    DataWriter w;
    w.writeU16(100).writeU32(0x0A).writeU16(110).writePTPString(QStringLiteral("Microsoft.com/DeviceServices: 1.0")).writeU16(0);
    auto list = [&w](const QList<uint16_t>& codes) {
        w.writeU32(quint32(codes.size()));
        for (uint16_t c : codes) w.writeU16(c);
    };
    list(profile_.operations);
    list(profile_.events);
    list(profile_.properties);
    list({0x3801, 0x3808});  // capture formats
    list({0x3801, 0x3001, 0x3808});
    w.writePTPString(profile_.manufacturer).writePTPString(profile_.model).writePTPString(profile_.version)
        .writePTPString(profile_.serialNumber);
    return w.take();
}

PTPIPCameraSimulator::Reply NikonCameraSimulator::handle(const Request& request) {
    Handler override;
    {
        std::lock_guard lock(nikonMutex_);
        if (auto it = overrides_.find(request.code); it != overrides_.end()) override = it->second;
    }
    if (override) {
        if (request.code == 0x1002 || request.code == 0x1003) PTPIPCameraSimulator::handle(request);
        return override(request);
    }
    switch (request.code) {
    case 0x1001:
        return Reply::withData(deviceInfoDataset());
    case 0x90CA: {
        DataWriter w;
        w.writeU32(quint32(profile_.vendorProperties.size()));
        for (uint16_t c : profile_.vendorProperties) w.writeU16(c);
        return Reply::withData(w.take());
    }
    case 0x90C2:
        return Reply::ok();
    case 0x952B: {
        std::lock_guard lock(nikonMutex_);
        DataWriter w;
        w.writeU32(quint32(pairingCode_.size()));
        for (uint8_t d : pairingCode_) w.writeU8(d);
        return Reply::withData(w.take());
    }
    case 0x935A: {
        std::lock_guard lock(nikonMutex_);
        pairingResults_.append(request.params.value(0));
        return Reply::ok();
    }
    case 0x90C7:
    case 0x941C: {
        if (request.code == 0x941C && !profile_.lists(0x941C)) break;
        std::lock_guard lock(nikonMutex_);
        DataWriter w;
        if (request.code == 0x90C7) {
            w.writeU16(quint16(events_.size()));
            for (const auto& [code, params] : events_) w.writeU16(code).writeU32(params.value(0));
        } else {
            w.writeU32(quint32(events_.size()));
            for (const auto& [code, params] : events_) {
                w.writeU16(code).writeU16(quint16(params.size()));
                for (uint32_t p : params) w.writeU32(p);
            }
        }
        events_.clear();
        return Reply::withData(w.take());
    }
    default:
        break;
    }
    return PTPIPCameraSimulator::handle(request);
}

}  // namespace testsupport
