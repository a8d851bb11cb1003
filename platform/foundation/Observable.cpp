/*
 * Keeps the observers of named keys and announces changes in two steps: willChangeValue captures
 * old values before the change, and didChangeValue hands them out with the new ones after it. Both
 * calls belong on the same thread, since captured values are stored per thread. Each step covers
 * the key and the keys derived from it. The registry's mutex is released before handlers,
 * valueForKey and keyDidChange run, so these can call back into the object.
 */
#include "platform/foundation/Observable.h"

#include <QHash>
#include <QSet>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {
struct Observer {
    std::uint64_t id;
    QString key;
    int options;
    // Shared, so that the copies of an Observer taken for an announcement use one function object,
    // which stays alive even if the observer is removed meanwhile.
    std::shared_ptr<std::function<void(const Observable::Change&)>> handler;
};
}  // namespace

struct Observable::Registry {
    std::mutex mutex;
    std::vector<Observer> observers;
    std::uint64_t nextId = 1;
    QHash<QString, QStringList> dependents;  // affecting key -> keys computed from it
    // Old values captured by willChangeValue, per thread and key.
    std::map<std::pair<std::thread::id, QString>, QVariant> pendingOld;
};

namespace {
class ObservationImpl : public Observable::Observation {
public:
    ObservationImpl(std::weak_ptr<void> registry, std::function<void(std::uint64_t)> remove, std::uint64_t id)
        : registry_(std::move(registry)), remove_(std::move(remove)), id_(id) {}
    ~ObservationImpl() override { invalidate(); }
    void invalidate() override {
        // A second call finds the pointer reset and does nothing, so the destructor may follow an
        // explicit invalidate.
        if (auto r = registry_.lock()) remove_(id_);
        registry_.reset();
    }

private:
    std::weak_ptr<void> registry_;
    std::function<void(std::uint64_t)> remove_;
    std::uint64_t id_;
};
}  // namespace

Observable::Observable() : r_(std::make_shared<Registry>()) {}
Observable::~Observable() = default;

QVariant Observable::valueForKey(const QString&) const { return {}; }
void Observable::keyDidChange(const QString&) {}

Observable::Token Observable::observe(const QString& key, int options, std::function<void(const Change&)> handler) {
    auto shared = std::make_shared<std::function<void(const Change&)>>(std::move(handler));
    std::uint64_t id;
    {
        std::lock_guard lock(r_->mutex);
        id = r_->nextId++;
        r_->observers.push_back({id, key, options, shared});
    }
    // The token must not own the registry: once the observed object is gone, lock() fails and
    // removal becomes a no-op.
    std::weak_ptr<Registry> weak = r_;
    auto token = std::make_shared<ObservationImpl>(
        std::weak_ptr<void>(r_),
        [weak](std::uint64_t oid) {
            if (auto r = weak.lock()) {
                std::lock_guard lock(r->mutex);
                std::erase_if(r->observers, [oid](const Observer& o) { return o.id == oid; });
            }
        },
        id);
    // The observer is already registered but the caller has no token yet, so this first call
    // cannot invalidate it through the returned value.
    if (options & ObserveInitial) {
        Change c;
        c.key = key;
        if (options & ObserveNew) c.newValue = valueForKey(key);
        (*shared)(c);
    }
    return token;
}

void Observable::setDependentKeys(const QString& key, const QStringList& affectingKeys) {
    std::lock_guard lock(r_->mutex);
    for (const auto& a : affectingKeys) {
        auto& list = r_->dependents[a];
        if (!list.contains(key)) list.append(key);
    }
}

QStringList Observable::affectedKeys(const QString& key) const {
    std::lock_guard lock(r_->mutex);
    QStringList out{key};
    // The list grows while it is walked, which follows dependencies of any depth: if b depends on
    // a and c on b, a change of a gives a, b, c. The contains check also ends cycles.
    for (int i = 0; i < out.size(); ++i) {
        for (const auto& dep : r_->dependents.value(out[i])) {
            if (!out.contains(dep)) out.append(dep);
        }
    }
    return out;
}

void Observable::willChangeValue(const QString& key) {
    const auto tid = std::this_thread::get_id();
    for (const auto& k : affectedKeys(key)) {
        std::vector<Observer> targets;
        bool wantOld = false;
        {
            std::lock_guard lock(r_->mutex);
            for (const auto& o : r_->observers)
                if (o.key == k) {
                    targets.push_back(o);
                    wantOld = wantOld || (o.options & (ObserveOld | ObservePrior));
                }
        }
        if (targets.empty()) continue;
        // Read without the lock, because a subclass's getter may take locks of its own; skipped
        // when no observer asked for an old value or a prior notice.
        const QVariant old = wantOld ? valueForKey(k) : QVariant();
        {
            std::lock_guard lock(r_->mutex);
            r_->pendingOld[{tid, k}] = old;
        }
        for (const auto& o : targets) {
            if (!(o.options & ObservePrior)) continue;
            Change c;
            c.key = k;
            c.isPrior = true;
            if (o.options & ObserveOld) c.oldValue = old;
            (*o.handler)(c);
        }
    }
}

void Observable::didChangeValue(const QString& key) {
    // Held to the end of the function, as the loops below still use members after handlers have
    // run.
    const auto keepAlive = retainDuringAnnouncement();
    const auto tid = std::this_thread::get_id();
    const QStringList keys = affectedKeys(key);
    for (const auto& k : keys) {
        std::vector<Observer> targets;
        QVariant old;
        {
            std::lock_guard lock(r_->mutex);
            // Taken out even when nobody observes the key any more, so entries do not pile up. An
            // observer added since willChangeValue is told too, and without a captured value its
            // old value is an invalid QVariant.
            auto it = r_->pendingOld.find({tid, k});
            if (it != r_->pendingOld.end()) {
                old = it->second;
                r_->pendingOld.erase(it);
            }
            for (const auto& o : r_->observers)
                if (o.key == k) targets.push_back(o);
        }
        if (!targets.empty()) {
            bool wantNew = false;
            for (const auto& o : targets) wantNew = wantNew || (o.options & ObserveNew);
            const QVariant now = wantNew ? valueForKey(k) : QVariant();
            for (const auto& o : targets) {
                // An observer removed by an earlier handler is skipped.
                {
                    // The lock covers only this check and ends before the handler is called, so
                    // the handler can remove itself or others without deadlock.
                    std::lock_guard lock(r_->mutex);
                    bool alive = false;
                    for (const auto& cur : r_->observers) alive = alive || cur.id == o.id;
                    if (!alive) continue;
                }
                Change c;
                c.key = k;
                if (o.options & ObserveOld) c.oldValue = old;
                if (o.options & ObserveNew) c.newValue = now;
                (*o.handler)(c);
            }
        }
        // Reached for each affected key even without observers; Operation relies on this to notice
        // that it has finished.
        keyDidChange(k);
    }
}

}  // namespace platform
