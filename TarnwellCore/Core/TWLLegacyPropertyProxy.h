#pragma once
// One property of a camera with the per-identifier property calls, as a
// long-lived observable object: it mirrors the camera's value, display text
// and settable values and writes through the camera. The pending value stays
// until the write succeeds or the camera reports it; a failed write keeps it or
// clears it, as the camera chooses. The camera makes one per property and
// keeps it.

#include "TarnwellCore/Core/TWLCameraLegacyPropertyAPI.h"
#include "TarnwellCore/Core/TWLPropertyProxy.h"
#include "platform/foundation/Observable.h"

namespace TarnwellCore {

class TWLCamera;

class TWLLegacyPropertyProxy : public TWLPropertyProxy,
                          public platform::Observable,
                          public std::enable_shared_from_this<TWLLegacyPropertyProxy> {
public:
    // The first display text: the camera's text for the property, or for
    // its current value.
    enum class FirstText { ofProperty, ofValue };
    // What a failed write does to the pending value.
    enum class FailedSet { keepsPending, clearsPending };
    template <class Camera>
    static std::shared_ptr<TWLLegacyPropertyProxy> create(TWLPropertyIdentifier identifier, const std::shared_ptr<Camera>& camera,
                                                          FirstText firstText, FailedSet failedSet = FailedSet::keepsPending) {
        return make(identifier, camera, camera, firstText, failedSet);
    }
    // Removes its observations from the camera.
    ~TWLLegacyPropertyProxy() override;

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
    bool isEqual(const TWLLegacyPropertyProxy& other) const { return propertyIdentifier_ == other.propertyIdentifier_; }

    QVariant valueForKey(const QString& key) const override;

private:
    static std::shared_ptr<TWLLegacyPropertyProxy> make(TWLPropertyIdentifier identifier, const std::shared_ptr<TWLCamera>& camera,
                                                        const std::shared_ptr<TWLCameraLegacyPropertyAPI>& properties,
                                                        FirstText firstText, FailedSet failedSet);
    TWLLegacyPropertyProxy(TWLPropertyIdentifier identifier, const std::shared_ptr<TWLCamera>& camera,
                           const std::shared_ptr<TWLCameraLegacyPropertyAPI>& properties, FirstText firstText,
                           FailedSet failedSet);
    void startObserving();
    void setObservedValue(const QVariant& value, const QString& text);
    void setValidSettableValues(const QVariantList& values);
    void setPendingValue(const QVariant& value);

    TWLPropertyIdentifier propertyIdentifier_;
    FailedSet failedSet_;
    std::weak_ptr<TWLCamera> camera_;
    std::weak_ptr<TWLCameraLegacyPropertyAPI> properties_;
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
