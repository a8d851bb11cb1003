#pragma once
// One property of a Panasonic camera as a long-lived observable object: it
// mirrors the camera's value, display text and settable values and writes
// through the camera. The pending value stays until the write succeeds or the
// camera reports it. The camera makes one per property and keeps it.

#include "TarnwellCore/Core/TWLPropertyProxy.h"
#include "platform/foundation/Observable.h"

namespace TarnwellCore {

class PanasonicCamera;

class PanasonicPropertyProxy : public TWLPropertyProxy,
                          public platform::Observable,
                          public std::enable_shared_from_this<PanasonicPropertyProxy> {
public:
    static std::shared_ptr<PanasonicPropertyProxy> create(TWLPropertyIdentifier identifier, const std::shared_ptr<PanasonicCamera>& camera);
    // Removes its observations from the camera.
    ~PanasonicPropertyProxy() override;

    TWLPropertyIdentifier propertyIdentifier() const override { return propertyIdentifier_; }
    std::shared_ptr<TWLCamera> camera() const override;
    QString propertyName() const override { return propertyName_; }
    QString localizedPropertyName() const override { return localizedPropertyName_; }
    QVariant value() const override { return value_; }
    QString localizedDisplayValue() const override { return localizedDisplayValue_; }
    QString localizedDisplayValueForValue(const QVariant& value) const override;
    QVariantList validSettableValues() const override { return validSettableValues_; }
    QVariant zeroValue() const override;
    QVariant automaticValue() const override;
    QVariant pendingValue() const override { return pendingValue_; }
    // A camera that is gone answers 1011.
    void setValue(const QVariant& value, TWLErrorCompletion callback) override;
    void setValue(const QVariant& value, TWLErrorCompletion callback, const platform::DispatchQueuePtr& callbackQueue) override;
    bool isEqual(const PanasonicPropertyProxy& other) const { return propertyIdentifier_ == other.propertyIdentifier_; }

    QVariant valueForKey(const QString& key) const override;

private:
    PanasonicPropertyProxy(TWLPropertyIdentifier identifier, const std::shared_ptr<PanasonicCamera>& camera);
    void startObserving();
    void setObservedValue(const QVariant& value, const QString& text);
    void setValidSettableValues(const QVariantList& values);
    void setPendingValue(const QVariant& value);

    TWLPropertyIdentifier propertyIdentifier_;
    std::weak_ptr<PanasonicCamera> camera_;
    QString valueToken_;
    QString settableValuesToken_;
    QString propertyName_;
    QString localizedPropertyName_;
    QVariant value_;
    QVariantList validSettableValues_;
    QVariant pendingValue_;
    QString localizedDisplayValue_;
};

}  // namespace TarnwellCore
