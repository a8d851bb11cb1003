#pragma once
// Key-value observation: objects announce changes of named keys, observers
// get old and new values. Keys may depend on other keys, so that a change of
// one is also announced for the keys computed from it.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>

namespace platform {

class Observable {
public:
    struct Change {
        QString key;
        QVariant oldValue;  // filled with ObserveOld (and for prior notices)
        QVariant newValue;  // filled with ObserveNew
        bool isPrior = false;
    };
    enum Option { ObserveNew = 1, ObserveOld = 2, ObserveInitial = 4, ObservePrior = 8 };

    // Keeps the observation alive; destroying it (or calling invalidate)
    // stops it. Safe to outlive the observed object.
    class Observation {
    public:
        virtual ~Observation() = default;
        virtual void invalidate() = 0;
    };
    using Token = std::shared_ptr<Observation>;

    Observable();
    virtual ~Observable();

    // The handler runs on the thread that announces the change.
    [[nodiscard]] Token observe(const QString& key, int options, std::function<void(const Change&)> handler);
    [[nodiscard]] Token observe(const QString& key, std::function<void(const Change&)> handler) {
        return observe(key, ObserveNew | ObserveOld, std::move(handler));
    }

    // The current value of a key; subclasses answer the keys they publish.
    virtual QVariant valueForKey(const QString& key) const;

    void willChangeValue(const QString& key);
    void didChangeValue(const QString& key);

protected:
    // `key` is announced as changed whenever one of `affectingKeys` changes.
    void setDependentKeys(const QString& key, const QStringList& affectingKeys);
    // Called after observers of a key (and its dependants) have been told.
    virtual void keyDidChange(const QString& key);
    // A strong reference held while a change is announced, so that an
    // observer dropping the last other reference cannot free the object
    // under its own announcement. Shared objects answer themselves.
    virtual std::shared_ptr<const void> retainDuringAnnouncement() const { return nullptr; }

    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

private:
    struct Registry;
    std::shared_ptr<Registry> r_;
    QStringList affectedKeys(const QString& key) const;
};

}  // namespace platform
