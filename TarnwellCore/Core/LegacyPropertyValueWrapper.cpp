#include "TarnwellCore/Core/LegacyPropertyValueWrapper.h"

namespace TarnwellCore {

namespace {

int64_t fromTable(std::initializer_list<std::pair<int64_t, int64_t>> table, int64_t raw) {
    for (const auto& [from, to] : table)
        if (from == raw) return to;
    return -1;
}

int64_t inRange(int64_t raw, int64_t first, int64_t last, int64_t base) {
    return raw >= first && raw <= last ? base + (raw - first) : -1;
}

}  // namespace

int64_t LegacyPropertyValueWrapper::commonValueFor(TWLPropertyIdentifier identifier, const QVariant& raw) {
    switch (raw.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::Float: break;
    default: return -1;
    }
    const int64_t v = raw.toLongLong();
    switch (rawValue(identifier)) {
    case 4: return inRange(v, 0, 4, 200);
    case 5: return inRange(v, 0, 1, 210);
    case 6: return inRange(v, 0, 5, 350);
    case 7: return fromTable({{0, 150}, {2, 151}, {3, 152}}, v);
    case 8:
        if (v == 0 || v == 3 || v == 4) return 400;
        if (v == 100 || v == 300) return 403;
        if (v == 101 || v == 104 || v == 115) return 404;
        if ((v >= 106 && v <= 109) || v == 113 || v == 114 || (v >= 116 && v <= 118)) return 408;
        if (v >= 201 && v <= 205) return 410;
        if (v >= 206 && v <= 208) return 411;
        return fromTable({{1, 401}, {2, 402}, {102, 405}, {103, 406}, {105, 407}, {200, 409}, {209, 412}}, v);
    case 9: return v == 23 ? 56 : inRange(v, 0, 5, 50);
    case 10:
    case 11:
    case 13:
    case 15: return inRange(v, 0, 1, 0);
    case 12: return inRange(v, 0, 2, 300);
    case 14: return v;
    case 18: return v == 0 ? 0 : (v >= 1 && v <= 3 ? 1 : -1);
    case 19:
        return fromTable({{0, 100}, {4, 101}, {5, 102}, {6, 103}, {7, 104}, {8, 105}, {13, 106}, {20, 107}, {21, 107},
                          {22, 108}, {23, 109}},
                         v);
    case 22: return inRange(v, 0, 2, 250);
    case 25: return raw.toBool() ? 1 : 0;
    case 26: {
        const bool storage = (v & 0x7) != 0, host = (v & 0x8) != 0;
        if (host && storage) return 503;
        if (storage) return 501;
        if (host) return 502;
        return -1;
    }
    default: return -1;
    }
}

QString LegacyPropertyValueWrapper::stringValue() const {
    return localizedDisplayValue_.isEmpty() ? opaqueValue_.toString() : localizedDisplayValue_;
}

bool LegacyPropertyValueWrapper::isEqual(const TWLPropertyValue& other) const {
    const auto* wrapper = dynamic_cast<const LegacyPropertyValueWrapper*>(&other);
    return wrapper && wrapper->opaqueValue_.isValid() && wrapper->opaqueValue_ == opaqueValue_;
}

}  // namespace TarnwellCore
