#pragma once
// The property object for one PTP property of an adaptable camera: the
// current and valid values both raw and as library values, a value being set
// (pending) and at most one request waiting for it to settle, observers, and
// setting or stepping through the adapter's messages. Main thread; the
// camera feeds it and owns it.

#include "platform/foundation/Clock.h"
#include "TarnwellCore/AdaptablePTP/AdaptablePropertyObserverToken.h"
#include "TarnwellCore/AdaptablePTP/PTPAdapter.h"
#include "TarnwellCore/Core/TWLCameraProperty.h"

#include <QUuid>

namespace TarnwellCore {

class AdaptablePTPCamera;

class AdaptablePTPCameraProperty : public virtual TWLCameraProperty,
                                   public AdaptablePropertyObserverHost,
                                   public std::enable_shared_from_this<AdaptablePTPCameraProperty> {
public:
    struct ValuePair {
        std::shared_ptr<BasicPTPPropertyValue> ptpValue;
        TWLPropertyValuePtr universalValue;
    };
    struct PendingValueSet {
        QUuid token;
        TWLPropertyValuePtr value;
        platform::DispatchQueuePtr queue;
        TWLErrorCompletion completion;
    };

    // Seconds a pending value is kept after the camera accepted the set.
    static constexpr double pendingValueTimeout = 1.0;

    // The class the identifier calls for (exposure, zoom or this one).
    static std::shared_ptr<AdaptablePTPCameraProperty> create(TWLPropertyIdentifier identifier, PTP::PropertyCode code,
                                                              const std::shared_ptr<AdaptablePTPCamera>& camera,
                                                              PTPAdapterPtr adapter);
    AdaptablePTPCameraProperty(TWLPropertyIdentifier identifier, PTP::PropertyCode code,
                               const std::shared_ptr<AdaptablePTPCamera>& camera, PTPAdapterPtr adapter);
    ~AdaptablePTPCameraProperty() override;

    // TWLCameraProperty
    TWLPropertyCategory category() const override { return category_; }
    TWLPropertyIdentifier identifier() const override { return identifier_; }
    std::shared_ptr<TWLCamera> camera() const override;
    QString localizedDisplayName() const override { return localizedDisplayName_; }
    void setLocalizedDisplayName(const QString& name) { localizedDisplayName_ = name; }
    TWLPropertyValueSetType valueSetType() const override { return valueSetType_; }
    TWLPropertyValuePtr currentValue() const override;
    std::shared_ptr<TWLCameraPropertyObservation> addObserver(Observer observer) override;
    void removeObserver(const std::shared_ptr<TWLCameraPropertyObservation>& observation) override;
    TWLPropertyValuePtr pendingValue() const override;
    QList<TWLPropertyValuePtr> validSettableValues() const override;
    TWLPropertyValuePtr validValueMatchingCommonValue(int64_t commonValue) const override;
    void setValue(const TWLPropertyValuePtr& value, const platform::DispatchQueuePtr& completionQueue,
                  TWLErrorCompletion completionHandler) override;
    void setValue(const TWLPropertyValuePtr& value, TWLErrorCompletion completionHandler) override;
    void incrementValue(TWLErrorCompletion completionHandler) override;
    void incrementValueWithCompletionQueue(const platform::DispatchQueuePtr& completionQueue,
                                           TWLErrorCompletion completionHandler) override;
    void decrementValue(TWLErrorCompletion completionHandler) override;
    void decrementValueWithCompletionQueue(const platform::DispatchQueuePtr& completionQueue,
                                           TWLErrorCompletion completionHandler) override;

    PTP::PropertyCode ptpPropertyCode() const { return ptpPropertyCode_; }
    const PTPAdapterPtr& adapter() const { return adapter_; }
    const std::optional<ValuePair>& currentPTPValue() const { return currentPTPValue_; }
    // None until a list arrives (distinct from an empty list).
    const std::optional<QList<ValuePair>>& validPTPSettableValues() const { return validPTPSettableValues_; }
    bool hasValidSettableValues() const { return validPTPSettableValues_.has_value(); }
    TWLPropertyValuePtr currentOperationPendingValue() const { return currentOperationPendingValue_; }

    // Updates from the camera (main thread).
    void updateCurrentValue(const std::shared_ptr<BasicPTPPropertyValue>& value);
    void updateValidSettableValues(const std::optional<QList<std::shared_ptr<BasicPTPPropertyValue>>>& values,
                                   const PTPPropertyDescription& description);
    void updateCurrentValue(const std::shared_ptr<BasicPTPPropertyValue>& value,
                            const std::optional<QList<std::shared_ptr<BasicPTPPropertyValue>>>& validSettableValues,
                            const PTPPropertyDescription& description);

    // Exposure values in the order shown to people: automatic values first,
    // then by stops (ascending; descending for shutter speed and aperture).
    // A list holding anything but exposure values keeps the camera's order.
    static QList<ValuePair> sortedValuePairs(QList<ValuePair> pairs, TWLPropertyIdentifier identifier);

    void removeObserverWithToken(const QString& internalToken) override;

protected:
    void notify(TWLPropertyChangeType change);

private:
    void step(bool increment, const platform::DispatchQueuePtr& queue, TWLErrorCompletion handler);
    bool clearPendingValueIfMatching(const TWLPropertyValuePtr& newValue);
    void handleCurrentOperationPendingValueCleared();
    void setValueAfterCurrentOperation(const TWLPropertyValuePtr& value, const platform::DispatchQueuePtr& queue,
                                       TWLErrorCompletion handler);
    void cancelTimeout();
    void scheduleTimeout();
    void applyCurrentValue(const std::shared_ptr<BasicPTPPropertyValue>& value);
    void applyValidSettableValues(const std::optional<QList<std::shared_ptr<BasicPTPPropertyValue>>>& values,
                                  const PTPPropertyDescription& description);

    const TWLPropertyCategory category_;
    const TWLPropertyIdentifier identifier_;
    const PTP::PropertyCode ptpPropertyCode_;
    const std::weak_ptr<AdaptablePTPCamera> ptpCamera_;
    const PTPAdapterPtr adapter_;
    QString localizedDisplayName_;
    TWLPropertyValueSetType valueSetType_ = TWLPropertyValueSetType::None;
    AdaptablePropertyObservers observers_;
    // A time-out fires only while its generation is current; a newer one or a
    // cleared pending value moves the generation on.
    quint64 timeoutGeneration_ = 0;
    platform::Clock::TimerId timeoutTimer_ = 0;
    TWLPropertyValuePtr currentOperationPendingValue_;
    std::optional<PendingValueSet> valueWaitingToBeSetAfterCurrentOperation_;
    std::optional<ValuePair> currentPTPValue_;
    std::optional<QList<ValuePair>> validPTPSettableValues_;
};

}  // namespace TarnwellCore
