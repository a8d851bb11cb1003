#include "model/DataCollectionAnswer.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

DataCollectionAnswer DataCollectionAnswer::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    DataCollectionAnswer a;
    a.answer = r.optional<QString>(QStringLiteral("answer"));
    a.question = r.required<DataCollectionQuestion>(QStringLiteral("question"));
    return a;
}

QVariantMap DataCollectionAnswer::encode() const {
    DocumentWriter w;
    w.setIfPresent(QStringLiteral("answer"), answer);
    w.set(QStringLiteral("question"), question);
    return w.take();
}

QString DataCollectionAnswer::description() const {
    return QStringLiteral("Question type=") + rawValue(question.type) + QStringLiteral(" answered=")
        + (answer ? QStringLiteral("yes") : QStringLiteral("no"));
}

}  // namespace tolva
