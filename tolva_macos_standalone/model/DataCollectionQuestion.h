#pragma once
// One question of an event's guest data-collection form.

#include "model/DataCollectionType.h"

#include <QStringList>
#include <optional>

namespace tolva {

struct DataCollectionQuestion {
    DataCollectionType type = DataCollectionType::string;
    std::optional<QStringList> answers;  // the choices offered
    std::optional<QString> text;         // as shown to the guest
    bool optional = false;               // may be left unanswered
    QString name;

    static DataCollectionQuestion decode(const QVariantMap& document);
    QVariantMap encode() const;

    bool operator==(const DataCollectionQuestion&) const = default;
};

}  // namespace tolva
