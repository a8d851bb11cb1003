/*
 * Implements a zoom level that can be displayed, compared, boxed in a QVariant and archived as
 * JSON. decode reverses encodeWithCoder and is reached through the archive tag once
 * registerArchiveType has run.
 */
#include "TarnwellCore/Canon/LiveView/TWLCanonLiveViewZoomLevel.h"

#include "TarnwellCore/Core/TWLCoreLocalizedString.h"

#include <QJsonObject>
#include <limits>

namespace TarnwellCore {

std::shared_ptr<TWLCanonLiveViewZoomLevel> TWLCanonLiveViewZoomLevel::create(quint32 rawCanonValue) {
    // std::make_shared cannot call the private constructor, hence the plain new.
    return std::shared_ptr<TWLCanonLiveViewZoomLevel>(new TWLCanonLiveViewZoomLevel(rawCanonValue));
}

QString TWLCanonLiveViewZoomLevel::localizedDisplayValue() const {
    if (!isZoomedIn())
        return TWLCoreLocalizedString(QStringLiteral("TWLLiveViewZoomOffTitle"), QStringLiteral("SonyPTPLiveViewZoomValues"));
    return QStringLiteral("%1x").arg(raw_);
}

QVariant TWLCanonLiveViewZoomLevel::opaqueValue() const {
    // shared_from_this gives a const pointer in a const method, so the const is cast away. A
    // reader must ask the QVariant for this exact shared pointer type.
    return QVariant::fromValue(std::const_pointer_cast<TWLLiveViewZoomLevelPropertyValue>(
        std::static_pointer_cast<const TWLLiveViewZoomLevelPropertyValue>(shared_from_this())));
}

bool TWLCanonLiveViewZoomLevel::isEqual(const TWLPropertyValue& other) const {
    // A value of another class fails the cast and compares unequal, even with the same zoom
    // factor.
    auto o = dynamic_cast<const TWLCanonLiveViewZoomLevel*>(&other);
    return o && o->raw_ == raw_;
}

bool TWLCanonLiveViewZoomLevel::isEqual(const TWLUniversalPropertyValue& other) const {
    auto o = dynamic_cast<const TWLCanonLiveViewZoomLevel*>(&other);
    return o && o->raw_ == raw_;
}

void TWLCanonLiveViewZoomLevel::encodeWithCoder(QJsonObject& coder) const {
    coder.insert(QStringLiteral("value"), qint64(raw_));
}

std::shared_ptr<TWLCanonLiveViewZoomLevel> TWLCanonLiveViewZoomLevel::decode(const QJsonObject& coder) {
    const QJsonValue value = coder.value(QStringLiteral("value"));
    if (!value.isDouble()) return nullptr;
    // A fractional number such as 2.5 yields the default -1, which the range check then refuses,
    // as it does numbers too large for 32 bits.
    const qint64 raw = value.toInteger(-1);
    if (raw < 0 || raw > qint64(std::numeric_limits<quint32>::max())) return nullptr;
    return create(quint32(raw));
}

void TWLCanonLiveViewZoomLevel::registerArchiveType() {
    TWLValueArchive::registerType(QLatin1String(archiveTag),
                                  [](const QJsonObject& coder) -> std::shared_ptr<TWLUniversalPropertyValue> { return decode(coder); });
}

}  // namespace TarnwellCore
