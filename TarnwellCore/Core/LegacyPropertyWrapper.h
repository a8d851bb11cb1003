#pragma once
// A property object over a camera's per-identifier property calls: reads and
// sets through the underlying identifier (the still exposure identifier when
// the camera mirrors the video ones), keeps current, pending and valid
// values, and tells its observers. Main thread.

#include "TarnwellCore/Core/TWLCamera.h"
#include "TarnwellCore/Core/TWLCameraLegacyPropertyAPI.h"
#include "TarnwellCore/Core/TWLCameraProperty.h"

#include <QList>
#include <QString>

namespace TarnwellCore {

class LegacyPropertyWrapper : public TWLCameraProperty, public std::enable_shared_from_this<LegacyPropertyWrapper> {
public:
    static std::shared_ptr<LegacyPropertyWrapper> create(TWLPropertyIdentifier identifier, std::weak_ptr<TWLCamera> camera,
                                                         std::weak_ptr<TWLCameraLegacyPropertyAPI> provider);
    ~LegacyPropertyWrapper() override;

    TWLPropertyCategory category() const override { return categoryForPropertyIdentifier(identifier_); }
    TWLPropertyIdentifier identifier() const override { return identifier_; }
    TWLPropertyIdentifier underlyingIdentifier() const { return underlyingIdentifier_; }
    std::shared_ptr<TWLCamera> camera() const override { return camera_.lock(); }
    QString localizedDisplayName() const override { return localizedDisplayName_; }
    TWLPropertyValueSetType valueSetType() const override { return TWLPropertyValueSetType::Enumeration; }
    TWLPropertyValuePtr currentValue() const override { return currentValue_; }
    std::shared_ptr<TWLCameraPropertyObservation> addObserver(Observer observer) override;
    void removeObserver(const std::shared_ptr<TWLCameraPropertyObservation>& observation) override;
    TWLPropertyValuePtr pendingValue() const override { return pendingValue_; }
    QList<TWLPropertyValuePtr> validSettableValues() const override { return validSettableValues_; }
    TWLPropertyValuePtr validValueMatchingCommonValue(int64_t commonValue) const override;
    void setValue(const TWLPropertyValuePtr& value, const platform::DispatchQueuePtr& completionQueue,
                  TWLErrorCompletion completionHandler) override;
    void setValue(const TWLPropertyValuePtr& value, TWLErrorCompletion completionHandler) override;
    void incrementValue(TWLErrorCompletion completionHandler) override;
    void incrementValueWithCompletionQueue(const platform::DispatchQueuePtr& queue, TWLErrorCompletion handler) override;
    void decrementValue(TWLErrorCompletion completionHandler) override;
    void decrementValueWithCompletionQueue(const platform::DispatchQueuePtr& queue, TWLErrorCompletion handler) override;

    void updateUnderlyingIdentifier(bool notify);
    void updateCurrentValue(bool notify);
    void updateValidSettableValues(bool notify);
    void removeObserverWithToken(const QString& token);
    QString description() const;

    // 29 to 32 read and set 0 to 3 while the camera mirrors them.
    static TWLPropertyIdentifier underlyingIdentifierFor(TWLPropertyIdentifier identifier, bool mirror);

private:
    LegacyPropertyWrapper(TWLPropertyIdentifier identifier, std::weak_ptr<TWLCamera> camera,
                          std::weak_ptr<TWLCameraLegacyPropertyAPI> provider);
    TWLPropertyValuePtr wrap(const QVariant& raw) const;
    void registerObservations();
    void unregisterObservations();
    void tell(TWLPropertyChangeType change);

    const TWLPropertyIdentifier identifier_;
    TWLPropertyIdentifier underlyingIdentifier_;
    std::weak_ptr<TWLCamera> camera_;
    std::weak_ptr<TWLCameraLegacyPropertyAPI> provider_;
    QString valueObserver_, validValuesObserver_;
    QString localizedDisplayName_;
    TWLPropertyValuePtr currentValue_, pendingValue_;
    QList<TWLPropertyValuePtr> validSettableValues_;
    QList<std::pair<QString, Observer>> observerStorage_;
};

}  // namespace TarnwellCore
