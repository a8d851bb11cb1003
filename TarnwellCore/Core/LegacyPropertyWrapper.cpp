/*
 * Keeps a property in step with its provider and passes changes on. create builds the right class,
 * reads the first values and registers two provider observers; their callbacks read the provider
 * again and tell the property's own observers. Setting goes the other way: the value becomes
 * pending, the raw value is sent to the provider, and a failure takes the pending value back.
 * Provider reads, sets and registrations use underlyingIdentifier_, so changing it means
 * registering and reading anew.
 */
#include "TarnwellCore/Core/LegacyPropertyWrapper.h"

#include "TarnwellCore/Core/LegacyPropertyValueWrapper.h"
#include "TarnwellCore/Core/TWLError.h"
#include "platform/foundation/AssertOn.h"

#include <QUuid>

namespace TarnwellCore {

namespace {

// Handle given to whoever adds an observer. Destroying the last reference removes the observer, so
// the caller must keep the handle for as long as it wants to be told. The property is held weakly
// and may go first.
class ObserverToken : public TWLCameraPropertyObservation {
public:
    ObserverToken(QString token, std::weak_ptr<LegacyPropertyWrapper> property)
        : internalToken(std::move(token)), property_(std::move(property)) {}
    ~ObserverToken() override { invalidate(); }
    void invalidate() override {
        if (auto p = property_.lock()) p->removeObserverWithToken(internalToken);
        // Makes a second invalidate, including the one from the destructor, do nothing.
        property_.reset();
    }
    const QString internalToken;

private:
    std::weak_ptr<LegacyPropertyWrapper> property_;
};

// Reports NotAvailable through the queue, so the handler does not run inside the caller's own
// call. A null queue means the main one, and an empty handler is allowed.
void notAvailable(const platform::DispatchQueuePtr& queue, const TWLErrorCompletion& handler) {
    (queue ? queue : platform::DispatchQueue::main())->async([handler] {
        if (handler) handler(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotAvailable));
    });
}

}  // namespace

// With mirror set, 31 becomes 2 and 29 becomes 0, while 23 and everything else outside 29 to 32
// stay as they are. Without it the identifier comes back unchanged.
TWLPropertyIdentifier LegacyPropertyWrapper::underlyingIdentifierFor(TWLPropertyIdentifier identifier, bool mirror) {
    const uint64_t raw = rawValue(identifier);
    return mirror && raw >= 29 && raw <= 32 ? *platform::fromRawValue<TWLPropertyIdentifier>(raw - 29) : identifier;
}

LegacyPropertyWrapper::LegacyPropertyWrapper(TWLPropertyIdentifier identifier, std::weak_ptr<TWLCamera> camera,
                                             std::weak_ptr<TWLCameraLegacyPropertyAPI> provider)
    : identifier_(identifier), underlyingIdentifier_(identifier), camera_(std::move(camera)), provider_(std::move(provider)) {}

// Setup happens here and not in the constructor because registerObservations needs weak_from_this,
// which works only once a shared_ptr owns the object.
std::shared_ptr<LegacyPropertyWrapper> LegacyPropertyWrapper::create(TWLPropertyIdentifier identifier,
                                                                     std::weak_ptr<TWLCamera> camera,
                                                                     std::weak_ptr<TWLCameraLegacyPropertyAPI> provider) {
    std::shared_ptr<LegacyPropertyWrapper> p;
    switch (rawValue(identifier)) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 23:
    case 29:
    case 30:
    case 31:
    case 32: p.reset(new LegacyExposurePropertyWrapper(identifier, std::move(camera), std::move(provider))); break;
    case 27: p.reset(new LegacyVideoFormatPropertyWrapper(identifier, std::move(camera), std::move(provider))); break;
    case 28: p.reset(new LegacyLiveViewZoomPropertyWrapper(identifier, std::move(camera), std::move(provider))); break;
    default: p.reset(new LegacyPropertyWrapper(identifier, std::move(camera), std::move(provider))); break;
    }
    // Reads the member, since the parameter of the same name has been moved from by now.
    if (auto provider = p->provider_.lock()) p->localizedDisplayName_ = provider->localizedDisplayNameForProperty(identifier);
    // The first reads do not notify, as nobody can have added an observer yet.
    p->updateCurrentValue(false);
    p->updateValidSettableValues(false);
    p->registerObservations();
    return p;
}

LegacyPropertyWrapper::~LegacyPropertyWrapper() {
    unregisterObservations();
}

// An invalid raw value means no value and gives null. The raw value is interpreted under the
// underlying identifier, so that must be up to date before anything is read.
TWLPropertyValuePtr LegacyPropertyWrapper::wrap(const QVariant& raw) const {
    auto provider = provider_.lock();
    if (!raw.isValid()) return nullptr;
    return LegacyPropertyValueWrapper::make(
        underlyingIdentifier_, raw, provider ? provider->localizedDisplayValueForValue(raw, underlyingIdentifier_) : QString());
}

void LegacyPropertyWrapper::registerObservations() {
    auto provider = provider_.lock();
    if (!provider) return;
    // The provider keeps these callbacks, so they hold the property weakly: they neither keep it
    // alive nor touch it after it is gone.
    std::weak_ptr<LegacyPropertyWrapper> weak = weak_from_this();
    // The values passed to the callback are ignored; updateCurrentValue asks the provider again,
    // so first reads and changes take one path.
    valueObserver_ = provider->observeChangesToProperty(underlyingIdentifier_, [weak](auto, const QVariant&, const QString&) {
        if (auto self = weak.lock()) self->updateCurrentValue(true);
    });
    validValuesObserver_ = provider->observeValidSettableValuesForProperty(underlyingIdentifier_, [weak](auto, const auto&) {
        if (auto self = weak.lock()) self->updateValidSettableValues(true);
    });
}

// Must run while underlyingIdentifier_ is still the one used to register, because the provider is
// given it together with the token. Clearing the tokens makes a repeated call harmless.
void LegacyPropertyWrapper::unregisterObservations() {
    auto provider = provider_.lock();
    if (provider && !valueObserver_.isEmpty()) provider->removePropertyObserverForProperty(underlyingIdentifier_, valueObserver_);
    if (provider && !validValuesObserver_.isEmpty())
        provider->removeSettableValuesObserverForProperty(underlyingIdentifier_, validValuesObserver_);
    valueObserver_.clear();
    validValuesObserver_.clear();
}

void LegacyPropertyWrapper::tell(TWLPropertyChangeType change) {
    // Works on a copy, so an observer may add or remove observers while being told. One removed
    // during the round is still called in that round, and one added waits for the next.
    const auto observers = observerStorage_;
    for (const auto& [token, observer] : observers) observer(*this, change);
}

void LegacyPropertyWrapper::updateCurrentValue(bool notify) {
    auto provider = provider_.lock();
    // A provider that is gone leaves no current value, whereas updateValidSettableValues then
    // keeps its old list.
    currentValue_ = provider ? wrap(provider->valueForProperty(underlyingIdentifier_)) : nullptr;
    TWLPropertyChangeType change = TWLPropertyChangeType::Value;
    // Without a current value the pending one is dropped too, and observers get both changes in a
    // single call.
    if (!currentValue_ || (pendingValue_ && currentValue_->isEqual(*pendingValue_))) {
        pendingValue_.reset();
        change = TWLPropertyChangeType::Value | TWLPropertyChangeType::PendingValue;
    }
    if (notify) tell(change);
}

void LegacyPropertyWrapper::updateValidSettableValues(bool notify) {
    auto provider = provider_.lock();
    if (!provider) return;
    validSettableValues_.clear();
    // Raw values that wrap turns into null are left out, so the list holds no null entries.
    for (const QVariant& raw : provider->validSettableValuesForProperty(underlyingIdentifier_))
        if (auto value = wrap(raw)) validSettableValues_.append(value);
    if (notify) tell(TWLPropertyChangeType::ValidSettableValues);
}

void LegacyPropertyWrapper::updateUnderlyingIdentifier(bool notify) {
    auto provider = provider_.lock();
    if (!provider) return;
    const auto next = underlyingIdentifierFor(identifier_, provider->shouldMirrorNonVideoExposureProperties());
    // Nothing to do for identifiers that are not mirrored or whose mirroring has not changed;
    // observers are not told either.
    if (next == underlyingIdentifier_) return;
    // The order matters: unregister under the old identifier, switch, register under the new one,
    // then read. For 30, when mirroring starts, the observers leave 30 and move to 1 before the
    // values of 1 are read.
    unregisterObservations();
    underlyingIdentifier_ = next;
    registerObservations();
    updateCurrentValue(notify);
    updateValidSettableValues(notify);
    localizedDisplayName_ = provider->localizedDisplayNameForProperty(underlyingIdentifier_);
}

std::shared_ptr<TWLCameraPropertyObservation> LegacyPropertyWrapper::addObserver(Observer observer) {
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    observerStorage_.append({token, std::move(observer)});
    return std::make_shared<ObserverToken>(token, weak_from_this());
}

void LegacyPropertyWrapper::removeObserver(const std::shared_ptr<TWLCameraPropertyObservation>& observation) {
    // An observation of another class is ignored, and an unknown token removes nothing.
    if (auto token = std::dynamic_pointer_cast<ObserverToken>(observation)) removeObserverWithToken(token->internalToken);
}

void LegacyPropertyWrapper::removeObserverWithToken(const QString& token) {
    observerStorage_.removeIf([&](const auto& entry) { return entry.first == token; });
}

TWLPropertyValuePtr LegacyPropertyWrapper::validValueMatchingCommonValue(int64_t commonValue) const {
    return firstValueMatchingCommonValue(validSettableValues_, commonValue);
}

LegacyExposurePropertyWrapper::ValuePtr LegacyExposurePropertyWrapper::validValueMatchingExposureValue(
    const std::shared_ptr<TWLUniversalExposurePropertyValue>& value) const {
    // Returns the first valid value with an equal exposure value, or null when there is none or no
    // value is given.
    if (!value) return nullptr;
    for (const auto& v : validSettableExposureValues())
        if (v->exposureValue()->isEqual(*value)) return v;
    return nullptr;
}

void LegacyPropertyWrapper::setValue(const TWLPropertyValuePtr& value, TWLErrorCompletion completionHandler) {
    setValue(value, platform::DispatchQueue::main(), std::move(completionHandler));
}

void LegacyPropertyWrapper::setValue(const TWLPropertyValuePtr& value, const platform::DispatchQueuePtr& completionQueue,
                                     TWLErrorCompletion completionHandler) {
    // Pending state and observers are handled without a lock, so calls must come from the main
    // thread.
    platform::assertOnMain();
    auto provider = provider_.lock();
    if (!provider || !value) return notAvailable(completionQueue, completionHandler);
    // A value equal to the current one does not become pending, but it is still sent to the
    // provider.
    if (!currentValue_ || !value->isEqual(*currentValue_)) {
        pendingValue_ = value;
        // Observers hear of the pending value before the provider is asked, so they can show it
        // while the camera works.
        tell(TWLPropertyChangeType::PendingValue);
    }
    std::weak_ptr<LegacyPropertyWrapper> weak = weak_from_this();
    const auto queue = completionQueue ? completionQueue : platform::DispatchQueue::main();
    provider->setValue(value->opaqueValue(), underlyingIdentifier_,
                       [weak, queue, completionHandler](const std::optional<platform::Error>& error) {
                           // Success leaves the pending value alone here; only the handler is
                           // queued.
                           if (!error) {
                               queue->async([completionHandler] {
                                   if (completionHandler) completionHandler(std::nullopt);
                               });
                               return;
                           }
                           // The provider's callback may come on another thread, so the property
                           // is changed on the main queue. The handler is queued after that and
                           // finds the pending value already cleared; it runs even when the
                           // property is gone.
                           platform::DispatchQueue::main()->async([weak, queue, completionHandler, error] {
                               if (auto self = weak.lock()) {
                                   self->pendingValue_.reset();
                                   self->tell(TWLPropertyChangeType::PendingValue);
                               }
                               queue->async([completionHandler, error] {
                                   if (completionHandler) completionHandler(error);
                               });
                           });
                       });
}

// Stepping is not offered: the increment and decrement calls change nothing and just report
// NotAvailable.
void LegacyPropertyWrapper::incrementValue(TWLErrorCompletion handler) {
    notAvailable(nullptr, handler);
}
void LegacyPropertyWrapper::incrementValueWithCompletionQueue(const platform::DispatchQueuePtr& queue, TWLErrorCompletion handler) {
    notAvailable(queue, handler);
}
void LegacyPropertyWrapper::decrementValue(TWLErrorCompletion handler) {
    notAvailable(nullptr, handler);
}
void LegacyPropertyWrapper::decrementValueWithCompletionQueue(const platform::DispatchQueuePtr& queue, TWLErrorCompletion handler) {
    notAvailable(queue, handler);
}

QString LegacyPropertyWrapper::description() const {
    // Falls back to the identifier's number when the provider gave no name.
    const QString name = localizedDisplayName_.isEmpty() ? QStringLiteral("id %1").arg(rawValue(identifier_)) : localizedDisplayName_;
    return QStringLiteral("Property %1 with current value %2").arg(name, currentValue_ ? currentValue_->description() : QStringLiteral("nil"));
}

}  // namespace TarnwellCore
