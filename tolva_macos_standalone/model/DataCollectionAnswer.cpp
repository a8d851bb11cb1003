/*
 * Stores an answer together with its whole question, so it can be understood without the form it
 * came from. The question is required, while a missing answer is valid and means that none was
 * given.
 */
#include "model/DataCollectionAnswer.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

namespace {
// The keys of a stored DataCollectionAnswer, read and written alike.
namespace Keys {
const QString answer = QStringLiteral("answer");
const QString question = QStringLiteral("question");
}  // namespace Keys
}  // namespace

DataCollectionAnswer DataCollectionAnswer::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    DataCollectionAnswer a;
    a.answer = r.optional<QString>(Keys::answer);
    a.question = r.required<DataCollectionQuestion>(Keys::question);
    return a;
}

QVariantMap DataCollectionAnswer::encode() const {
    DocumentWriter w;
    w.setIfPresent(Keys::answer, answer);
    w.set(Keys::question, question);
    return w.take();
}

QString DataCollectionAnswer::description() const {
    // Tests whether an answer is present, not its content: an empty text still logs as yes.
    return QStringLiteral("Question type=") + rawValue(question.type) + QStringLiteral(" answered=")
        + (answer ? QStringLiteral("yes") : QStringLiteral("no"));
}

}  // namespace tolva
