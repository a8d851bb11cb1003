#pragma once
// The focus information of an EOS camera (its 0xD1D3 property): the focus
// points in the aspect's space. The base has no payload to write back.

#include "TarnwellCore/Canon/LiveView/RVEOSFocusPoint.h"
#include "TarnwellCore/Core/TWLFocusInfo.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace TarnwellCore {

class RVEOSFocusInfo : public TWLFocusInfo {
public:
    // An RVEOS6DFocusInfo of the payload; none for an empty one.
    static std::shared_ptr<RVEOSFocusInfo> initWithFocusInfoValue(const QByteArray& payload);
    RVEOSFocusInfo(QList<std::shared_ptr<TWLFocusPoint>> points, QSizeF aspect)
        : points_(std::move(points)), aspect_(aspect) {}

    QSizeF aspect() const override { return aspect_; }
    QList<std::shared_ptr<TWLFocusPoint>> points() const override { return points_; }
    // Top-left origin, y downwards, inside `rect`; the null rectangle for a zero aspect.
    QRectF translateRectOfPoint(const TWLFocusPoint& point, const QRectF& rect) const override;
    // The payload that makes `point` the active one.
    virtual std::optional<QByteArray> payloadForInfoWithActivePoint(const TWLFocusPoint&) const { return std::nullopt; }
    // "<class>: Aspect: {w, h}, Points: (<point>, <point>)".
    QString description() const;

protected:
    virtual QString className() const { return QStringLiteral("RVEOSFocusInfo"); }

    QList<std::shared_ptr<TWLFocusPoint>> points_;
    QSizeF aspect_;
};

}  // namespace TarnwellCore
