#pragma once
// The observer registrations of the adaptable camera's property objects: a
// token per observer (releasing it removes the observer) and the list the
// property keeps, told in registration order.

#include "TarnwellCore/Core/TWLCameraProperty.h"
#include "TarnwellCore/Core/TWLCameraPropertyObservation.h"

#include <QList>
#include <QString>
#include <memory>
#include <utility>

namespace TarnwellCore {

// What a token needs of its property.
class AdaptablePropertyObserverHost {
public:
    virtual ~AdaptablePropertyObserverHost() = default;
    virtual void removeObserverWithToken(const QString& internalToken) = 0;
};

class AdaptablePropertyObserverToken final : public TWLCameraPropertyObservation {
public:
    AdaptablePropertyObserverToken(QString internalToken, std::weak_ptr<AdaptablePropertyObserverHost> property);
    ~AdaptablePropertyObserverToken() override;

    const QString& internalToken() const { return internalToken_; }
    // Removes the observer once; later calls do nothing.
    void invalidate() override;

    bool operator==(const AdaptablePropertyObserverToken& other) const { return internalToken_ == other.internalToken_; }
    friend size_t qHash(const AdaptablePropertyObserverToken& t, size_t seed = 0) { return qHash(t.internalToken_, seed); }

private:
    const QString internalToken_;
    std::weak_ptr<AdaptablePropertyObserverHost> property_;
};

class AdaptablePropertyObservers {
public:
    std::shared_ptr<TWLCameraPropertyObservation> add(TWLCameraProperty::Observer observer,
                                                      std::weak_ptr<AdaptablePropertyObserverHost> property);
    // Tokens of other kinds are ignored.
    void remove(const std::shared_ptr<TWLCameraPropertyObservation>& observation);
    void removeToken(const QString& internalToken);
    // Synchronously, on the calling thread; an observer may add or remove others.
    void notify(TWLCameraProperty& property, TWLPropertyChangeType change) const;
    qsizetype size() const { return storage_.size(); }

private:
    QList<std::pair<QString, TWLCameraProperty::Observer>> storage_;
};

}  // namespace TarnwellCore
