#pragma once
#include <QString>
#include <QVariantMap>
#include <typeindex>

namespace tolva {

// An observer of the record caches of several record types. `type` tells
// which record type changed (typeid of the record); values and previous
// values map record ids to records.
class IsObserverOfMultipleTypes {
public:
    virtual ~IsObserverOfMultipleTypes() = default;
    virtual void dataDidUpdate(const QVariantMap& values, std::type_index type, const QVariantMap& info,
                               const QVariantMap& previousValues) = 0;
};

}  // namespace tolva
