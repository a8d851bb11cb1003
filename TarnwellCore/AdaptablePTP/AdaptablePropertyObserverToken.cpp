/*
 * Ties an observer's registration to the lifetime of a token. Adding stores the observer under a
 * fresh UUID string and returns a token with the same string; invalidating or destroying the token
 * asks the property to remove that entry. The token holds its property weakly, so it neither keeps
 * it alive nor calls one already gone.
 */
#include "TarnwellCore/AdaptablePTP/AdaptablePropertyObserverToken.h"

#include <QUuid>

namespace TarnwellCore {

AdaptablePropertyObserverToken::AdaptablePropertyObserverToken(QString internalToken,
                                                               std::weak_ptr<AdaptablePropertyObserverHost> property)
    : internalToken_(std::move(internalToken)), property_(std::move(property)) {}

AdaptablePropertyObserverToken::~AdaptablePropertyObserverToken() { invalidate(); }

void AdaptablePropertyObserverToken::invalidate() {
    if (auto property = property_.lock()) property->removeObserverWithToken(internalToken_);
    property_.reset();
}

std::shared_ptr<TWLCameraPropertyObservation> AdaptablePropertyObservers::add(
    TWLCameraProperty::Observer observer, std::weak_ptr<AdaptablePropertyObserverHost> property) {
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    storage_.append({token, std::move(observer)});
    return std::make_shared<AdaptablePropertyObserverToken>(token, std::move(property));
}

void AdaptablePropertyObservers::remove(const std::shared_ptr<TWLCameraPropertyObservation>& observation) {
    if (auto token = std::dynamic_pointer_cast<AdaptablePropertyObserverToken>(observation))
        removeToken(token->internalToken());
}

void AdaptablePropertyObservers::removeToken(const QString& internalToken) {
    storage_.removeIf([&](const auto& entry) { return entry.first == internalToken; });
}

void AdaptablePropertyObservers::notify(TWLCameraProperty& property, TWLPropertyChangeType change) const {
    // Walks a copy, since an observer may change the list while it runs: one removed midway is
    // still told this time, one added is first told at the next change.
    const auto observers = storage_;
    for (const auto& [token, observer] : observers)
        if (observer) observer(property, change);
}

}  // namespace TarnwellCore
