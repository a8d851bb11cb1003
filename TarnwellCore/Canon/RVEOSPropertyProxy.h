/*
 * Instances come only from create(), because the constructor is private and observing needs a
 * shared_ptr owner. Reading value() after setValue() still gives the last reported value;
 * pendingValue() shows the one awaiting confirmation. Once the camera is gone the cached values
 * remain readable, but camera() is null, display values are empty and setValue() reports
 * NotConnected.
 */
#pragma once
// One EOS property seen as an object: its names, current value, settable
// values and the value last asked for, kept current by observing the camera.
// Main thread.

#include "TarnwellCore/Core/TWLPropertyProxy.h"

namespace TarnwellCore {

class RVEOSCamera;

class RVEOSPropertyProxy : public TWLPropertyProxy, public std::enable_shared_from_this<RVEOSPropertyProxy> {
public:
    static std::shared_ptr<RVEOSPropertyProxy> create(TWLPropertyIdentifier identifier, quint32 canonCode,
                                                      const std::shared_ptr<RVEOSCamera>& camera);
    ~RVEOSPropertyProxy() override;

    TWLPropertyIdentifier propertyIdentifier() const override { return identifier_; }
    std::shared_ptr<TWLCamera> camera() const override;
    QString propertyName() const override { return propertyName_; }
    QString localizedPropertyName() const override { return localizedPropertyName_; }
    QVariant value() const override { return value_; }
    QString localizedDisplayValue() const override { return localizedDisplayValueForValue(value_); }
    QString localizedDisplayValueForValue(const QVariant& value) const override;
    QVariantList validSettableValues() const override { return validSettableValues_; }
    QVariant zeroValue() const override;
    QVariant automaticValue() const override;
    QVariant pendingValue() const override { return pendingValue_; }
    void setValue(const QVariant& value, TWLErrorCompletion callback) override;
    void setValue(const QVariant& value, TWLErrorCompletion callback, const platform::DispatchQueuePtr& callbackQueue) override;
    // Compares the identifier alone: proxies for the same property on two cameras are equal,
    // whatever their values.
    bool isEqual(const RVEOSPropertyProxy& other) const { return identifier_ == other.identifier_; }

    // Equality of property values as the camera reports them.
    static bool valuesEqual(const QVariant& a, const QVariant& b);

private:
    RVEOSPropertyProxy(TWLPropertyIdentifier identifier, const std::shared_ptr<RVEOSCamera>& camera);
    void startObserving();

    TWLPropertyIdentifier identifier_;
    // Weak, so a proxy kept by a client does not prolong the camera's life; lock it and test the
    // result before each use.
    std::weak_ptr<RVEOSCamera> camera_;
    QString propertyName_;
    QString localizedPropertyName_;
    QVariant value_;
    QVariantList validSettableValues_;
    // An invalid variant means that no request is outstanding.
    QVariant pendingValue_;
    // Both tokens are handed back to the camera in the destructor to end the two subscriptions.
    QString observationToken_;
    QString settableValuesObservationToken_;
};

}  // namespace TarnwellCore
