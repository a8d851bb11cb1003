#pragma once
// A record type's typed list of observer blocks, told with the type's cache on
// every change, in the order the observers registered. Holds its observers
// weakly; a gone observer's entry is dropped at the next telling. Used on the
// main thread only.
//
// Observing in the program: platform::Observable for values (RAII tokens),
// platform::NotificationCenter for broadcasts, Qt signals inside widgets; the
// record types' cache changes reach their observers through this list and
// AnyHasObserverOfMultipleTypes, which keep their log lines.
//
// This list is the record cache's counterpart of platform::Observable: one
// typed value (the whole cache) told to each observer on every change. It
// stays a list of its own because its observers register by identity (again
// replaces the block in its place, removal by identity, weak holding) rather
// than by token, and because a telling logs its count and dead blocks.

#include "support/ObserverBlocks.h"
#include "support/WLog.h"

#include <QMap>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <vector>

namespace tolva {

template <class DataType, class Cache = QMap<QString, DataType>>
class AnyHasObserver {
public:
    // Answers false when its observer is gone.
    using Block = std::function<bool(const Cache& cache, const QVariantMap& info)>;

    // typeName names the record type in log lines ("Event").
    explicit AnyHasObserver(QString typeName) : typeName_(std::move(typeName)) {}

    // Registering again replaces the observer's earlier block.
    template <class O>
    void addObserver(const std::shared_ptr<O>& observer, std::function<void(O&, const Cache&, const QVariantMap&)> fn) {
        std::weak_ptr<O> weak = observer;
        observerDataBlocks_.set(observer.get(), [weak, fn = std::move(fn)](const Cache& c, const QVariantMap& i) {
            auto strong = weak.lock();
            if (!strong) return false;
            fn(*strong, c, i);
            return true;
        });
    }
    void removeObserver(const void* observer) { observerDataBlocks_.erase(observer); }

    void tellObserversDataDidUpdate(const Cache& cache, const QVariantMap& info) {
        WLog(QStringLiteral("HasObserver(") + typeName_ + ") tellObserversDataDidUpdate - " +
             QString::number(cache.size()) + " values");
        const auto snapshot = observerDataBlocks_;
        std::vector<const void*> dead;
        for (const auto& [identity, block] : snapshot)
            if (!block(cache, info)) dead.push_back(identity);
        for (auto identity : dead) observerDataBlocks_.erase(identity);
        if (dead.empty()) return;
        WLog(QStringLiteral("HasObserver(") + typeName_ + ") tellObserversDataDidUpdate: removed " +
             QString::number(dead.size()) + " dead blocks");
    }

    const ObserverBlocks<const void*, Block>& observerDataBlocks() const { return observerDataBlocks_; }
    const QString& typeName() const { return typeName_; }

private:
    QString typeName_;
    ObserverBlocks<const void*, Block> observerDataBlocks_;
};

}  // namespace tolva
