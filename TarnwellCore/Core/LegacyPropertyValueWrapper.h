#pragma once
// A camera's raw property value with its display text and common value.
// Raw values that are objects travel in the QVariant as shared pointers to
// the value type (see the metatypes declared with each value type).

#include "TarnwellCore/Core/TWLExposurePropertyValue.h"
#include "TarnwellCore/Core/TWLLiveViewZoomLevelPropertyValue.h"
#include "TarnwellCore/Core/TWLPropertyIdentifier.h"
#include "TarnwellCore/Core/TWLPropertyValue.h"
#include "TarnwellCore/Core/TWLVideoFormatPropertyValue.h"

namespace TarnwellCore {

class LegacyPropertyValueWrapper : public virtual TWLPropertyValue {
public:
    LegacyPropertyValueWrapper(QVariant opaqueValue, QString localizedDisplayValue, int64_t commonValue)
        : opaqueValue_(std::move(opaqueValue)), localizedDisplayValue_(std::move(localizedDisplayValue)),
          commonValue_(commonValue) {}

    // The wrapper class the raw value of the (underlying) identifier calls for.
    static TWLPropertyValuePtr make(TWLPropertyIdentifier underlyingIdentifier, QVariant rawValue,
                                    QString localizedDisplayValue);
    // The common value of a raw value of the (underlying) identifier; -1 when none.
    static int64_t commonValueFor(TWLPropertyIdentifier underlyingIdentifier, const QVariant& rawValue);

    int64_t commonValue() const override { return commonValue_; }
    QString localizedDisplayValue() const override { return localizedDisplayValue_; }
    // The display text, or the raw value's printed form without one.
    QString stringValue() const override;
    QString description() const override { return stringValue(); }
    QVariant opaqueValue() const override { return opaqueValue_; }
    // Another value wrapper with an equal raw value.
    bool isEqual(const TWLPropertyValue& other) const override;

private:
    const QVariant opaqueValue_;
    const QString localizedDisplayValue_;
    const int64_t commonValue_;
};

class LegacyPropertyExposureValueWrapper final : public LegacyPropertyValueWrapper, public TWLExposurePropertyValue {
public:
    LegacyPropertyExposureValueWrapper(QVariant opaqueValue, std::shared_ptr<TWLUniversalExposurePropertyValue> value,
                                       int64_t commonValue)
        : LegacyPropertyValueWrapper(std::move(opaqueValue), value->localizedDisplayValue(), commonValue),
          value_(std::move(value)) {}
    std::shared_ptr<TWLUniversalExposurePropertyValue> exposureValue() const override { return value_; }

private:
    const std::shared_ptr<TWLUniversalExposurePropertyValue> value_;
};

class LegacyPropertyVideoFormatValueWrapper final : public LegacyPropertyValueWrapper, public TWLVideoFormatPropertyValue {
public:
    LegacyPropertyVideoFormatValueWrapper(QVariant opaqueValue, std::shared_ptr<TWLVideoFormatPropertyValue> value,
                                          int64_t commonValue)
        : LegacyPropertyValueWrapper(std::move(opaqueValue), value->localizedDisplayValue(), commonValue),
          value_(std::move(value)) {}
    int64_t frameRate() const override { return value_->frameRate(); }
    QSize frameSize() const override { return value_->frameSize(); }
    int64_t compressionLevel() const override { return value_->compressionLevel(); }

private:
    const std::shared_ptr<TWLVideoFormatPropertyValue> value_;
};

class LegacyPropertyLiveViewZoomLevelValueWrapper final : public LegacyPropertyValueWrapper,
                                                          public TWLLiveViewZoomLevelPropertyValue {
public:
    LegacyPropertyLiveViewZoomLevelValueWrapper(QVariant opaqueValue, std::shared_ptr<TWLLiveViewZoomLevelPropertyValue> value,
                                                int64_t commonValue)
        : LegacyPropertyValueWrapper(std::move(opaqueValue), value->localizedDisplayValue(), commonValue),
          value_(std::move(value)) {}
    bool isZoomedIn() const override { return value_->isZoomedIn(); }
    double zoomFactor() const override { return value_->zoomFactor(); }

private:
    const std::shared_ptr<TWLLiveViewZoomLevelPropertyValue> value_;
};

}  // namespace TarnwellCore
