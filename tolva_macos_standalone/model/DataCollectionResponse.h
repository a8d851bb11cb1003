#pragma once
// All answers of one guest, with the time they were given (as text).

#include "model/DataCollectionAnswer.h"

#include <memory>
#include <vector>

namespace tolva {

class DataCollectionResponse {
public:
    QString createdDate;  // "yyyy-MM-dd'T'HH:mm:ssZZZZZ", never read as a date here
    std::vector<std::shared_ptr<DataCollectionAnswer>> responses;

    static DataCollectionResponse decode(const QVariantMap& document);
    QVariantMap encode() const;

    // For log lines; names each answer's question type, never its value.
    QString description() const;
};

}  // namespace tolva
