/*
 * Turns raw camera values into value objects. make first works out the common value from the
 * identifier and the raw number, then picks a wrapper class from the identifier and the type held
 * in the QVariant. Equality and fallback text go back to the raw value, not to the common value,
 * so two raw values that share a common value still differ.
 */
#include "TarnwellCore/Core/LegacyPropertyValueWrapper.h"

namespace TarnwellCore {

namespace {

// The first matching pair wins; a raw value without a pair gives -1, which stands for no common
// value.
int64_t fromTable(std::initializer_list<std::pair<int64_t, int64_t>> table, int64_t raw) {
    for (const auto& [from, to] : table)
        if (from == raw) return to;
    return -1;
}

// Maps a run of raw values onto a run of common values, both ends included. With first 0, last 4
// and base 200, raw 3 gives 203 and raw 5 gives -1.
int64_t inRange(int64_t raw, int64_t first, int64_t last, int64_t base) {
    return raw >= first && raw <= last ? base + (raw - first) : -1;
}

template <class T>
std::shared_ptr<T> held(const QVariant& raw) {
    // The stored type must be exactly shared_ptr<T>; a pointer to another class, even one derived
    // from T, gives null here.
    return raw.metaType() == QMetaType::fromType<std::shared_ptr<T>>() ? raw.value<std::shared_ptr<T>>() : nullptr;
}

// Keep this set in step with the identifiers for which LegacyPropertyWrapper::create builds an
// exposure property.
bool isExposureIdentifier(uint64_t id) {
    return id <= 3 || id == 23 || (id >= 29 && id <= 32);
}

// Object raw values compare by their own equality, the rest by value.
bool rawValuesEqual(const QVariant& a, const QVariant& b) {
    if (auto x = held<TWLUniversalExposurePropertyValue>(a)) {
        auto y = held<TWLUniversalExposurePropertyValue>(b);
        return y && x->isEqual(*y);
    }
    if (auto x = held<TWLVideoFormatPropertyValue>(a)) {
        auto y = held<TWLVideoFormatPropertyValue>(b);
        return y && x->isEqual(*y);
    }
    if (auto x = held<TWLLiveViewZoomLevelPropertyValue>(a)) {
        auto y = held<TWLLiveViewZoomLevelPropertyValue>(b);
        return y && x->isEqual(*y);
    }
    // Two invalid variants count as unequal, since neither carries a value.
    return a.isValid() && a == b;
}

QString printed(const QVariant& raw) {
    if (auto v = held<TWLUniversalExposurePropertyValue>(raw)) return v->description();
    if (auto v = held<TWLVideoFormatPropertyValue>(raw)) return v->description();
    if (auto v = held<TWLLiveViewZoomLevelPropertyValue>(raw)) return v->description();
    return raw.toString();
}

}  // namespace

TWLPropertyValuePtr LegacyPropertyValueWrapper::make(TWLPropertyIdentifier identifier, QVariant raw,
                                                     QString localizedDisplayValue) {
    const uint64_t id = rawValue(identifier);
    // The common value must be taken before raw is moved into a wrapper below.
    const int64_t common = commonValueFor(identifier, raw);
    if (isExposureIdentifier(id)) {
        if (auto value = held<TWLUniversalExposurePropertyValue>(raw))
            return std::make_shared<LegacyPropertyExposureValueWrapper>(std::move(raw), std::move(value), common);
    } else if (id == 27) {
        if (auto value = held<TWLVideoFormatPropertyValue>(raw))
            return std::make_shared<LegacyPropertyVideoFormatValueWrapper>(std::move(raw), std::move(value), common);
    } else if (id == 28) {
        if (auto value = held<TWLLiveViewZoomLevelPropertyValue>(raw))
            return std::make_shared<LegacyPropertyLiveViewZoomLevelValueWrapper>(std::move(raw), std::move(value), common);
    }
    // Also reached when a special identifier holds some other type, such as a plain number for 27.
    // The result is then a usable value without the special interface, never null.
    return std::make_shared<LegacyPropertyValueWrapper>(std::move(raw), std::move(localizedDisplayValue), common);
}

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
        // Several raw values fold into one common value here: 106, 109 and 117 all give 408. The
        // raw value therefore can't be recovered from the common one.
        if (v == 0 || v == 3 || v == 4) return 400;
        if (v == 100 || v == 300) return 403;
        if (v == 101 || v == 104 || v == 115) return 404;
        if ((v >= 106 && v <= 109) || v == 113 || v == 114 || (v >= 116 && v <= 118)) return 408;
        if (v >= 201 && v <= 205) return 410;
        if (v >= 206 && v <= 208) return 411;
        return fromTable({{1, 401}, {2, 402}, {102, 405}, {103, 406}, {105, 407}, {200, 409}, {209, 412}}, v);
    // 23 lies outside the run but continues its results: 5 gives 55 and 23 gives 56.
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
    // Any nonzero number counts as on here, while identifiers 10, 11, 13 and 15 reject numbers
    // other than 0 and 1.
    case 25: return raw.toBool() ? 1 : 0;
    case 26: {
        // The raw value is a set of bits: any of the low three means storage, the next one host.
        // So 4 gives 501, 8 gives 502, 9 gives 503, and 0 gives -1.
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
    return localizedDisplayValue_.isEmpty() ? printed(opaqueValue_) : localizedDisplayValue_;
}

bool LegacyPropertyValueWrapper::isEqual(const TWLPropertyValue& other) const {
    const auto* wrapper = dynamic_cast<const LegacyPropertyValueWrapper*>(&other);
    return wrapper && rawValuesEqual(wrapper->opaqueValue_, opaqueValue_);
}

}  // namespace TarnwellCore
