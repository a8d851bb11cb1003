/*
 * Most getters return cached members, while the localized display values are asked of the camera
 * at each call and are empty once it is gone. Instances come from create(), because the observers
 * need a proxy that a shared pointer already owns.
 */
#pragma once
// The older proxy of one property of a Sony HTTP camera, kept current through
// the camera's observers. Main thread.

#include "TarnwellCore/Core/TWLPropertyProxy.h"

#include <memory>

namespace TarnwellCore {

class TWLSonyCamera;

class TWLSonyCameraPropertyProxy : public TWLPropertyProxy, public std::enable_shared_from_this<TWLSonyCameraPropertyProxy> {
public:
    // The camera must not be null, since the constructor reads its first values through it.
    static std::shared_ptr<TWLSonyCameraPropertyProxy> create(TWLPropertyIdentifier identifier,
                                                              const std::shared_ptr<TWLSonyCamera>& camera);
    ~TWLSonyCameraPropertyProxy() override;

    TWLPropertyIdentifier propertyIdentifier() const override { return identifier_; }
    std::shared_ptr<TWLCamera> camera() const override;
    QString propertyName() const override { return propertyName_; }
    QString localizedPropertyName() const override { return localizedPropertyName_; }
    QVariant value() const override { return value_; }
    QString localizedDisplayValue() const override;
    QString localizedDisplayValueForValue(const QVariant& value) const override;
    QVariantList validSettableValues() const override { return validSettableValues_; }
    QVariant zeroValue() const override;
    QVariant automaticValue() const override;
    QVariant pendingValue() const override { return pendingValue_; }
    void setValue(const QVariant& value, TWLErrorCompletion callback) override;
    // Without a camera the callback gets NotConnected.
    void setValue(const QVariant& value, TWLErrorCompletion callback, const platform::DispatchQueuePtr& callbackQueue) override;

    bool isEqual(const TWLPropertyProxy& other) const;

private:
    TWLSonyCameraPropertyProxy(TWLPropertyIdentifier identifier, const std::shared_ptr<TWLSonyCamera>& camera);
    void setupObservations();

    // Weak, so a proxy that is still held does not prolong the camera's life; camera() returns
    // null afterwards.
    std::weak_ptr<TWLSonyCamera> camera_;
    const TWLPropertyIdentifier identifier_;
    QString propertyName_;
    QVariant value_;
    // The value asked for but not yet reported by the camera; invalid when no write is waiting.
    QVariant pendingValue_;
    QVariantList validSettableValues_;
    QString localizedPropertyName_;
    // Both tokens are kept so that the destructor can remove exactly the observers this proxy
    // added.
    QString observationToken_;
    QString settableValuesObservationToken_;
};

}  // namespace TarnwellCore
