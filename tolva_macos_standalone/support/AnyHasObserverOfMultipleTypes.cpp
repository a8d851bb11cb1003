/*
 * Keeps one block per observer, keyed by its address, and passes each change to them in turn. A
 * block holds its observer weakly and answers false once it is gone; the telling collects those
 * keys and erases them after its loop, logging only when there were some.
 */
#include "support/AnyHasObserverOfMultipleTypes.h"

#include "support/WLog.h"

#include <QDebug>
#include <vector>

namespace tolva {

void AnyHasObserverOfMultipleTypes::addObserver(const std::shared_ptr<IsObserverOfMultipleTypes>& observer) {
    std::weak_ptr<IsObserverOfMultipleTypes> weak = observer;
    observerDataBlocks_.set(observer.get(), [weak](const QVariantMap& v, std::type_index t, const QVariantMap& i,
                                                   const QVariantMap& p) {
        // The locked pointer keeps the observer alive until dataDidUpdate returns.
        auto strong = weak.lock();
        if (!strong) return false;
        strong->dataDidUpdate(v, t, i, p);
        return true;
    });
}

void AnyHasObserverOfMultipleTypes::removeObserver(const IsObserverOfMultipleTypes* observer) {
    observerDataBlocks_.erase(observer);
}

void AnyHasObserverOfMultipleTypes::tellObserversDataDidUpdate(const QVariantMap& values, std::type_index type,
                                                               const QVariantMap& info,
                                                               const QVariantMap& previousValues) {
    // The loop runs over a copy, so an observer may add or remove entries from inside
    // dataDidUpdate without disturbing it.
    const auto snapshot = observerDataBlocks_;
    std::vector<const IsObserverOfMultipleTypes*> dead;
    for (const auto& [identity, block] : snapshot)
        if (!block(values, type, info, previousValues)) dead.push_back(identity);
    for (auto identity : dead) observerDataBlocks_.erase(identity);
    if (dead.empty()) return;
    QString dump;
    QDebug(&dump).nospace() << values;
    WLog(QStringLiteral("HasObserverOfMultipleTypes(") + dump + ") tellObserversDataDidUpdate: removed " +
         QString::number(dead.size()) + " dead blocks");
}

}  // namespace tolva
