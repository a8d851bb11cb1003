/*
 * Reads and writes one form question. Its type, name and optional flag are required, because no
 * default is put in for them; the offered choices and the shown text may be absent, which stays
 * distinct from an empty list or an empty text.
 */
#include "model/DataCollectionQuestion.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

namespace {
// The keys of a stored DataCollectionQuestion, read and written alike.
namespace Keys {
const QString type = QStringLiteral("type");
const QString answers = QStringLiteral("answers");
const QString text = QStringLiteral("text");
const QString optional = QStringLiteral("optional");
const QString name = QStringLiteral("name");
}  // namespace Keys
}  // namespace

DataCollectionQuestion DataCollectionQuestion::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    DataCollectionQuestion q;
    q.type = r.required<DataCollectionType>(Keys::type);
    q.answers = r.optional<QStringList>(Keys::answers);
    q.text = r.optional<QString>(Keys::text);
    q.optional = r.required<bool>(Keys::optional);
    q.name = r.required<QString>(Keys::name);
    return q;
}

QVariantMap DataCollectionQuestion::encode() const {
    DocumentWriter w;
    w.set(Keys::type, type);
    w.setIfPresent(Keys::answers, answers);
    w.setIfPresent(Keys::text, text);
    // Here optional is the question's own flag; in decode() r.optional is the reader's call for a
    // field that may be missing.
    w.set(Keys::optional, optional);
    w.set(Keys::name, name);
    return w.take();
}

}  // namespace tolva
