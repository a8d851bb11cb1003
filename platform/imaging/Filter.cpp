/*
 * Maps filter names to constructors and categories in one table shared by the process and guarded
 * by a mutex.
 */
#include "platform/imaging/Filter.h"

#include <QHash>
#include <mutex>

namespace platform {

namespace {
struct Entry {
    FilterRegistry::Constructor constructor;
    QStringList categories;
};
std::mutex registryMutex;
QHash<QString, Entry>& registry() {
    // Made on first use, so filters can be registered during static initialisation, whatever the
    // order.
    static QHash<QString, Entry> entries;
    return entries;
}
}  // namespace

void FilterRegistry::registerFilter(const QString& name, Constructor constructor, const QStringList& categories) {
    std::lock_guard lock(registryMutex);
    registry().insert(name, Entry{std::move(constructor), categories});
}

std::unique_ptr<Filter> FilterRegistry::create(const QString& name) {
    Constructor constructor;
    {
        std::lock_guard lock(registryMutex);
        auto it = registry().constFind(name);
        if (it == registry().constEnd()) return nullptr;
        // Copied so that the constructor runs without the lock and may itself use the registry.
        constructor = it->constructor;
    }
    auto filter = constructor ? constructor(name) : nullptr;
    if (filter) filter->setDefaults();
    return filter;
}

QStringList FilterRegistry::categories(const QString& name) {
    std::lock_guard lock(registryMutex);
    // An unknown name gives a default Entry, hence an empty list, and adds nothing to the table.
    return registry().value(name).categories;
}

}  // namespace platform
