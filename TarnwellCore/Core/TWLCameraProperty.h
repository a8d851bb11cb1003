#pragma once
// One camera property object per identifier: the current value, a value
// being set, the values it may be set to, and observers. Used from the main
// thread; observers run on the main thread, completions on the queue given
// (the main queue when none).

#include "TarnwellCore/Core/TWLCameraPropertyObservation.h"
#include "TarnwellCore/Core/TWLErrorCompletion.h"
#include "TarnwellCore/Core/TWLPropertyCategory.h"
#include "TarnwellCore/Core/TWLPropertyChangeType.h"
#include "TarnwellCore/Core/TWLPropertyIdentifier.h"
#include "TarnwellCore/Core/TWLPropertyValue.h"
#include "TarnwellCore/Core/TWLPropertyValueSetType.h"
#include "platform/foundation/DispatchQueue.h"

#include <QList>

namespace TarnwellCore {

class TWLCamera;

class TWLCameraProperty {
public:
    using Observer = std::function<void(TWLCameraProperty& property, TWLPropertyChangeType change)>;

    virtual ~TWLCameraProperty() = default;

    virtual TWLPropertyCategory category() const = 0;
    virtual TWLPropertyIdentifier identifier() const = 0;
    // None once the camera is gone.
    virtual std::shared_ptr<TWLCamera> camera() const = 0;
    virtual QString localizedDisplayName() const = 0;
    virtual TWLPropertyValueSetType valueSetType() const = 0;
    virtual TWLPropertyValuePtr currentValue() const = 0;
    // Observers are told of a change in the order they were registered.
    virtual std::shared_ptr<TWLCameraPropertyObservation> addObserver(Observer observer) = 0;
    // A token from another kind of property is ignored.
    virtual void removeObserver(const std::shared_ptr<TWLCameraPropertyObservation>& observation) = 0;
    // The value being set while it differs from the current one.
    virtual TWLPropertyValuePtr pendingValue() const = 0;
    virtual QList<TWLPropertyValuePtr> validSettableValues() const = 0;
    // The first valid settable value with this common value.
    virtual TWLPropertyValuePtr validValueMatchingCommonValue(int64_t commonValue) const = 0;
    virtual void setValue(const TWLPropertyValuePtr& value, const platform::DispatchQueuePtr& completionQueue,
                          TWLErrorCompletion completionHandler) = 0;
    virtual void setValue(const TWLPropertyValuePtr& value, TWLErrorCompletion completionHandler) = 0;
    // One step, for Stepping properties; others answer NotAvailable.
    virtual void incrementValue(TWLErrorCompletion completionHandler) = 0;
    virtual void incrementValueWithCompletionQueue(const platform::DispatchQueuePtr& completionQueue,
                                                   TWLErrorCompletion completionHandler) = 0;
    virtual void decrementValue(TWLErrorCompletion completionHandler) = 0;
    virtual void decrementValueWithCompletionQueue(const platform::DispatchQueuePtr& completionQueue,
                                                   TWLErrorCompletion completionHandler) = 0;

    // The matching rule of validValueMatchingCommonValue, for implementations:
    // the first value whose common value equals `commonValue`; none for -1.
    static TWLPropertyValuePtr firstValueMatchingCommonValue(const QList<TWLPropertyValuePtr>& values, int64_t commonValue);
};

using TWLCameraPropertyPtr = std::shared_ptr<TWLCameraProperty>;

}  // namespace TarnwellCore
