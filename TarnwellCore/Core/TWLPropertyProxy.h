/*
 * Gives access to a single camera property through untyped QVariant values, covering its names,
 * current and pending values, the values it accepts, and setting it with a completion callback.
 */
#pragma once
// A proxy for one property of the older per-identifier calls; values are the
// camera's raw values.

#include "TarnwellCore/Core/TWLErrorCompletion.h"
#include "TarnwellCore/Core/TWLPropertyIdentifier.h"
#include "platform/foundation/DispatchQueue.h"

#include <QVariant>
#include <QVariantList>

namespace TarnwellCore {

// A forward declaration is enough here, because a shared_ptr can be returned without the full
// camera type.
class TWLCamera;

class TWLPropertyProxy {
public:
    virtual ~TWLPropertyProxy() = default;
    virtual TWLPropertyIdentifier propertyIdentifier() const = 0;
    virtual std::shared_ptr<TWLCamera> camera() const = 0;
    virtual QString propertyName() const = 0;
    virtual QString localizedPropertyName() const = 0;
    virtual QVariant value() const = 0;
    virtual QString localizedDisplayValue() const = 0;
    // Takes the value as an argument, so a choice can be given its text without being set first.
    virtual QString localizedDisplayValueForValue(const QVariant& value) const = 0;
    virtual QVariantList validSettableValues() const = 0;
    virtual QVariant zeroValue() const = 0;
    virtual QVariant automaticValue() const = 0;
    virtual QVariant pendingValue() const = 0;
    virtual void setValue(const QVariant& value, TWLErrorCompletion callback) = 0;
    // Same request as above, with the queue for the callback named by the caller.
    virtual void setValue(const QVariant& value, TWLErrorCompletion callback, const platform::DispatchQueuePtr& callbackQueue) = 0;
};

}  // namespace TarnwellCore
