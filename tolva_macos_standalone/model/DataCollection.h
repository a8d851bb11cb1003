#pragma once
// An event's guest data-collection form: an HTML text above the questions.

#include "model/DataCollectionQuestion.h"

#include <vector>

namespace tolva {

struct DataCollection {
    QString html;
    std::vector<DataCollectionQuestion> questions;  // in form order

    static DataCollection decode(const QVariantMap& document);
    QVariantMap encode() const;

    bool operator==(const DataCollection&) const = default;
};

}  // namespace tolva
