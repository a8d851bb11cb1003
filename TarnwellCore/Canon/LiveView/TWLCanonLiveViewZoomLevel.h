#pragma once
// The EOS live-view zoom property's value: the camera's raw zoom level (1 not zoomed, 5 zoomed in).

#include "TarnwellCore/Core/TWLLiveViewZoomLevelPropertyValue.h"

#include <memory>

namespace TarnwellCore {

class TWLCanonLiveViewZoomLevel final : public TWLLiveViewZoomLevelPropertyValue,
                                        public std::enable_shared_from_this<TWLCanonLiveViewZoomLevel> {
public:
    static std::shared_ptr<TWLCanonLiveViewZoomLevel> create(quint32 rawCanonValue);
    quint32 rawCanonValue() const { return raw_; }

    bool isZoomedIn() const override { return raw_ > 1; }
    double zoomFactor() const override { return double(raw_); }
    int64_t commonValue() const override { return NoCommonValue; }
    QString localizedDisplayValue() const override;
    QString stringValue() const override { return localizedDisplayValue(); }
    QVariant opaqueValue() const override;
    bool isEqual(const TWLPropertyValue& other) const override;

private:
    explicit TWLCanonLiveViewZoomLevel(quint32 raw) : raw_(raw) {}
    quint32 raw_;
};

}  // namespace TarnwellCore
