#pragma once
// One guest's answer to one question, with a copy of the question. Shared and
// mutable: the data-collection screen fills it in.

#include "model/DataCollectionQuestion.h"

namespace tolva {

class DataCollectionAnswer {
public:
    std::optional<QString> answer;
    DataCollectionQuestion question;

    DataCollectionAnswer() = default;
    DataCollectionAnswer(DataCollectionQuestion question, std::optional<QString> answer = std::nullopt)
        : answer(std::move(answer)), question(std::move(question)) {}

    static DataCollectionAnswer decode(const QVariantMap& document);
    QVariantMap encode() const;

    // For log lines: the question's type and whether it was answered. An
    // answer may be a password, an address or a phone number, so the value
    // itself never appears.
    QString description() const;
};

}  // namespace tolva
