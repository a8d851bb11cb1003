#include "TarnwellCore/Canon/LiveView/TWLCanonLiveViewZoomLevel.h"

#include "TarnwellCore/Core/TWLCoreLocalizedString.h"

namespace TarnwellCore {

std::shared_ptr<TWLCanonLiveViewZoomLevel> TWLCanonLiveViewZoomLevel::create(quint32 rawCanonValue) {
    return std::shared_ptr<TWLCanonLiveViewZoomLevel>(new TWLCanonLiveViewZoomLevel(rawCanonValue));
}

QString TWLCanonLiveViewZoomLevel::localizedDisplayValue() const {
    if (!isZoomedIn())
        return TWLCoreLocalizedString(QStringLiteral("TWLLiveViewZoomOffTitle"), QStringLiteral("SonyPTPLiveViewZoomValues"));
    return QStringLiteral("%1x").arg(raw_);
}

QVariant TWLCanonLiveViewZoomLevel::opaqueValue() const {
    return QVariant::fromValue(std::const_pointer_cast<TWLLiveViewZoomLevelPropertyValue>(
        std::static_pointer_cast<const TWLLiveViewZoomLevelPropertyValue>(shared_from_this())));
}

bool TWLCanonLiveViewZoomLevel::isEqual(const TWLPropertyValue& other) const {
    auto o = dynamic_cast<const TWLCanonLiveViewZoomLevel*>(&other);
    return o && o->raw_ == raw_;
}

}  // namespace TarnwellCore
