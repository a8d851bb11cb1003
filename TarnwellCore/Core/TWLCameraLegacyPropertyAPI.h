/*
 * Reads, sets and watches camera properties by identifier, with values carried as QVariant. The
 * display calls turn values into text, and the settable list tells what a property may be set to.
 * Values and settable lists are observed separately, each with its own pair of register and remove
 * calls.
 */
#pragma once
// The older per-identifier property calls that most camera classes offer;
// values are the camera's own representation.

#include "TarnwellCore/Core/TWLErrorCompletion.h"
#include "TarnwellCore/Core/TWLPropertyIdentifier.h"
#include "TarnwellCore/Core/TWLPropertyProxy.h"
#include "platform/foundation/DispatchQueue.h"

#include <QVariant>
#include <QVariantList>

namespace TarnwellCore {

class TWLCameraLegacyPropertyAPI {
public:
    using ValueObserver = std::function<void(TWLPropertyIdentifier identifier, const QVariant& newValue, const QString& token)>;
    using SettableValuesObserver = std::function<void(TWLPropertyIdentifier identifier, const QVariantList& values)>;

    virtual ~TWLCameraLegacyPropertyAPI() = default;

    // True when the video exposure identifiers (29 to 32) read and set the still ones (0 to 3).
    virtual bool shouldMirrorNonVideoExposureProperties() const = 0;
    virtual QList<TWLPropertyIdentifier> knownProperties() const = 0;
    virtual QVariant valueForProperty(TWLPropertyIdentifier identifier) const = 0;
    virtual QString localizedDisplayValueForProperty(TWLPropertyIdentifier identifier) const = 0;
    // Formats a value that need not be the current one, such as an entry of
    // validSettableValuesForProperty shown in a menu.
    virtual QString localizedDisplayValueForValue(const QVariant& value, TWLPropertyIdentifier identifier) const = 0;
    virtual QVariantList validSettableValuesForProperty(TWLPropertyIdentifier identifier) const = 0;
    virtual std::shared_ptr<TWLPropertyProxy> proxyForProperty(TWLPropertyIdentifier identifier) = 0;
    virtual QString localizedDisplayNameForProperty(TWLPropertyIdentifier identifier) const = 0;
    virtual void setValue(const QVariant& value, TWLPropertyIdentifier identifier, TWLErrorCompletion completionCallback) = 0;
    virtual void setValue(const QVariant& value, TWLPropertyIdentifier identifier, TWLErrorCompletion completionCallback,
                          const platform::DispatchQueuePtr& callbackQueue) = 0;
    // The observer also receives its token as an argument, so it can remove itself without storing
    // the returned string first.
    virtual QString observeChangesToProperty(TWLPropertyIdentifier identifier, ValueObserver block) = 0;
    // Pass the identifier used at registration along with its token. Tokens from
    // observeValidSettableValuesForProperty go to the other remove call.
    virtual void removePropertyObserverForProperty(TWLPropertyIdentifier identifier, const QString& token) = 0;
    virtual QString observeValidSettableValuesForProperty(TWLPropertyIdentifier identifier, SettableValuesObserver block) = 0;
    virtual void removeSettableValuesObserverForProperty(TWLPropertyIdentifier identifier, const QString& token) = 0;
};

}  // namespace TarnwellCore
