/*
 * Pairs a raw camera value with forms that are ready for display, leaving the raw value unchanged
 * underneath. The base class caches what it computes, and its setters fill the same caches to
 * replace the computed results. The two variants take a finished exposure value or zoom position
 * in their constructors and draw the display text from it, so the base display cache plays no part
 * for them. Their common value still comes from the base class.
 */
#pragma once
// Sony property values as the library shows them: a raw PTP value with its
// property code, its common value and display text (worked out on first
// use), and the exposure and live-view zoom variants.

#include "TarnwellCore/Core/TWLExposurePropertyValue.h"
#include "TarnwellCore/Core/TWLLiveViewZoomLevelPropertyValue.h"
#include "TarnwellCore/Sony/PTP/SonyPTPTypes.h"
#include "TarnwellCore/TransportHelpers/BasicPTPPropertyValue.h"
#include "TarnwellCore/TransportHelpers/PTPCode.h"

#include <optional>

namespace TarnwellCore {

// Virtual inheritance lets the variants add a second value interface while sharing one
// TWLPropertyValue base.
class SonyUniversalPropertyValue : public virtual TWLPropertyValue {
public:
    SonyUniversalPropertyValue(BasicPTPPropertyValue ptpValue, PTP::PropertyCode ptpProperty)
        : ptpValue_(std::move(ptpValue)), ptpProperty_(ptpProperty) {}

    const BasicPTPPropertyValue& ptpValue() const { return ptpValue_; }
    PTP::PropertyCode ptpProperty() const { return ptpProperty_; }

    int64_t commonValue() const override;
    // Set before the first read, this keeps the rule from running at all.
    void setCommonValue(int64_t value) { commonValue_ = value; }
    QString localizedDisplayValue() const override;
    // Passing none does not bring the computed text back: it is stored as the result, and the
    // display text is then empty.
    virtual void setLocalizedDisplayValue(std::optional<QString> text) { display_ = std::move(text); }
    QString stringValue() const override;
    QVariant opaqueValue() const override { return ptpValue_.value(); }
    // Equal raw values; the property codes are not compared.
    bool isEqual(const TWLPropertyValue& other) const override;

private:
    BasicPTPPropertyValue ptpValue_;
    PTP::PropertyCode ptpProperty_;
    // Filled by a const method without a lock, so sharing an object between threads needs locking
    // outside.
    mutable std::optional<int64_t> commonValue_;
    // The outer optional tells whether the text has been worked out, the inner one whether there
    // is a text.
    mutable std::optional<std::optional<QString>> display_;
};

class SonyUniversalExposurePropertyValue : public SonyUniversalPropertyValue, public TWLExposurePropertyValue {
public:
    SonyUniversalExposurePropertyValue(BasicPTPPropertyValue ptpValue, PTP::PropertyCode ptpProperty,
                                       std::shared_ptr<TWLUniversalExposurePropertyValue> exposureValue)
        : SonyUniversalPropertyValue(std::move(ptpValue), ptpProperty), exposureValue_(std::move(exposureValue)) {}

    std::shared_ptr<TWLUniversalExposurePropertyValue> exposureValue() const override { return exposureValue_; }
    void setExposureValue(std::shared_ptr<TWLUniversalExposurePropertyValue> v) { exposureValue_ = std::move(v); }
    QString localizedDisplayValue() const override;
    // Does nothing, because the text comes from exposureValue_ on each call.
    void setLocalizedDisplayValue(std::optional<QString>) override {}

private:
    // May be null; the display text is then empty and stringValue falls back to the raw value.
    std::shared_ptr<TWLUniversalExposurePropertyValue> exposureValue_;
};

class SonyUniversalZoomLevelPropertyValue : public SonyUniversalPropertyValue,
                                            public TWLLiveViewZoomLevelPropertyValue {
public:
    // The flag and factor start as copies from the position. Their setters leave the position
    // alone, and isEqual goes on using its level.
    SonyUniversalZoomLevelPropertyValue(BasicPTPPropertyValue ptpValue, PTP::PropertyCode ptpProperty,
                                        SonyLiveViewZoomPosition position)
        : SonyUniversalPropertyValue(std::move(ptpValue), ptpProperty), sonyZoomPosition_(position),
          isZoomedIn_(position.isZoomedIn()), zoomFactor_(position.zoomFactor()) {}

    SonyLiveViewZoomPosition sonyZoomPosition() const { return sonyZoomPosition_; }
    bool isZoomedIn() const override { return isZoomedIn_; }
    void setIsZoomedIn(bool v) { isZoomedIn_ = v; }
    double zoomFactor() const override { return zoomFactor_; }
    void setZoomFactor(double v) { zoomFactor_ = v; }
    // Equal zoom levels; positions and raw values are not compared.
    bool isEqual(const TWLPropertyValue& other) const override;
    QString localizedDisplayValue() const override;
    void setLocalizedDisplayValue(std::optional<QString>) override {}

private:
    SonyLiveViewZoomPosition sonyZoomPosition_;
    bool isZoomedIn_;
    double zoomFactor_;
};

}  // namespace TarnwellCore
