/*
 * Serves the property from cached members: the inline getters need no camera, while the display
 * texts ask it and are empty once it has gone. Observers and setValue() change the cache after
 * create() has filled it.
 */
#pragma once
// An observable view of one property of a Nikon camera: its value, the values
// it may take and a value being set until the camera reports it.

#include "TarnwellCore/Core/TWLPropertyProxy.h"

#include <memory>

namespace TarnwellCore {

class TWLNikonCamera;

class TWLNikonPropertyProxy : public TWLPropertyProxy, public std::enable_shared_from_this<TWLNikonPropertyProxy> {
public:
    // The constructor is private, so objects come from here, with their observers already
    // registered.
    static std::shared_ptr<TWLNikonPropertyProxy> create(TWLPropertyIdentifier identifier,
                                                         const std::shared_ptr<TWLNikonCamera>& camera);
    ~TWLNikonPropertyProxy() override;

    TWLPropertyIdentifier propertyIdentifier() const override { return identifier_; }
    std::shared_ptr<TWLCamera> camera() const override;
    QString propertyName() const override { return name_; }
    QString localizedPropertyName() const override { return name_; }
    QVariant value() const override { return value_; }
    QString localizedDisplayValue() const override;
    QString localizedDisplayValueForValue(const QVariant& value) const override;
    QVariantList validSettableValues() const override { return validSettableValues_; }
    QVariant zeroValue() const override;
    QVariant automaticValue() const override;
    QVariant pendingValue() const override { return pendingValue_; }
    void setValue(const QVariant& value, TWLErrorCompletion callback) override;
    void setValue(const QVariant& value, TWLErrorCompletion callback, const platform::DispatchQueuePtr& callbackQueue) override;
    // Compares the identifier alone: proxies of two cameras, or with different values, are equal
    // if they stand for the same property.
    bool isEqual(const TWLNikonPropertyProxy& other) const { return other.identifier_ == identifier_; }

private:
    TWLNikonPropertyProxy(TWLPropertyIdentifier identifier, const std::shared_ptr<TWLNikonCamera>& camera);
    void setupObservations();

    // Weak, so a proxy that outlives its use does not keep the camera alive.
    std::weak_ptr<TWLNikonCamera> camera_;
    TWLPropertyIdentifier identifier_;
    QString name_;
    QVariant value_;
    QVariantList validSettableValues_;
    // An invalid variant means that no set is waiting for the camera.
    QVariant pendingValue_;
    // Handed back to the camera in the destructor to remove the two observers.
    QString observationToken_, settableValuesObservationToken_;
};

}  // namespace TarnwellCore
