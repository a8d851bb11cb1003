/*
 * Declares a camera property that presents itself as not settable: its set type is None, its list
 * of settable values is empty and no common value matches. The adapter feeds it through
 * applyComputedValue, which shares the current value, the pending value and the observer list with
 * the accessors here. No lock guards these members, so calls that read and change them must not
 * overlap.
 */
#pragma once
// A read-only property the camera body lacks, computed by the adapter from
// other PTP properties. Set and step requests fail (later, on their queue).

#include "TarnwellCore/AdaptablePTP/AdaptablePropertyObserverToken.h"
#include "TarnwellCore/Core/TWLCameraProperty.h"

namespace TarnwellCore {

// Create it through a shared_ptr: addObserver hands out weak_from_this(), which stays empty for an
// object on the stack.
class AdaptablePTPCameraVirtualProperty final : public TWLCameraProperty,
                                                public AdaptablePropertyObserverHost,
                                                public std::enable_shared_from_this<AdaptablePTPCameraVirtualProperty> {
public:
    AdaptablePTPCameraVirtualProperty(TWLPropertyIdentifier identifier, const std::shared_ptr<TWLCamera>& camera);

    TWLPropertyCategory category() const override { return category_; }
    TWLPropertyIdentifier identifier() const override { return identifier_; }
    // Null once the camera is gone, so callers must check it; the property does not keep its
    // camera alive.
    std::shared_ptr<TWLCamera> camera() const override { return camera_.lock(); }
    QString localizedDisplayName() const override { return localizedDisplayName_; }
    void setLocalizedDisplayName(const QString& name) { localizedDisplayName_ = name; }
    TWLPropertyValueSetType valueSetType() const override { return TWLPropertyValueSetType::None; }
    TWLPropertyValuePtr currentValue() const override { return currentValue_; }
    // Stores the value without telling observers. Use applyComputedValue for a change they should
    // hear about.
    void setCurrentValue(TWLPropertyValuePtr value) { currentValue_ = std::move(value); }
    std::shared_ptr<TWLCameraPropertyObservation> addObserver(Observer observer) override;
    void removeObserver(const std::shared_ptr<TWLCameraPropertyObservation>& observation) override;
    TWLPropertyValuePtr pendingValue() const override { return pendingValue_; }
    // Also silent. A value set here stays until applyComputedValue meets an equal one or receives
    // none, or until it is replaced here.
    void setPendingValue(TWLPropertyValuePtr value) { pendingValue_ = std::move(value); }
    QList<TWLPropertyValuePtr> validSettableValues() const override { return {}; }
    TWLPropertyValuePtr validValueMatchingCommonValue(int64_t) const override { return nullptr; }
    void setValue(const TWLPropertyValuePtr& value, const platform::DispatchQueuePtr& completionQueue,
                  TWLErrorCompletion completionHandler) override;
    void setValue(const TWLPropertyValuePtr& value, TWLErrorCompletion completionHandler) override;
    void incrementValue(TWLErrorCompletion completionHandler) override;
    void incrementValueWithCompletionQueue(const platform::DispatchQueuePtr& completionQueue,
                                           TWLErrorCompletion completionHandler) override;
    void decrementValue(TWLErrorCompletion completionHandler) override;
    void decrementValueWithCompletionQueue(const platform::DispatchQueuePtr& completionQueue,
                                           TWLErrorCompletion completionHandler) override;

    // The adapter's new answer: stored and told to observers unless it equals
    // the current value (both none included).
    void applyComputedValue(const TWLPropertyValuePtr& value);

    // Lets an observation be removed by its token alone, without the observation object.
    void removeObserverWithToken(const QString& internalToken) override { observers_.removeToken(internalToken); }

private:
    // Derived from the identifier in the constructor and, like it, fixed for the object's life.
    const TWLPropertyCategory category_;
    const TWLPropertyIdentifier identifier_;
    const std::weak_ptr<TWLCamera> camera_;
    QString localizedDisplayName_;
    TWLPropertyValuePtr currentValue_;
    TWLPropertyValuePtr pendingValue_;
    // Holds the registrations; applyComputedValue is what notifies them.
    AdaptablePropertyObservers observers_;
};

}  // namespace TarnwellCore
