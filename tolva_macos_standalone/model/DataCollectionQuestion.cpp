#include "model/DataCollectionQuestion.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

DataCollectionQuestion DataCollectionQuestion::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    DataCollectionQuestion q;
    q.type = r.required<DataCollectionType>(QStringLiteral("type"));
    q.answers = r.optional<QStringList>(QStringLiteral("answers"));
    q.text = r.optional<QString>(QStringLiteral("text"));
    q.optional = r.required<bool>(QStringLiteral("optional"));
    q.name = r.required<QString>(QStringLiteral("name"));
    return q;
}

QVariantMap DataCollectionQuestion::encode() const {
    DocumentWriter w;
    w.set(QStringLiteral("type"), type);
    w.setIfPresent(QStringLiteral("answers"), answers);
    w.setIfPresent(QStringLiteral("text"), text);
    w.set(QStringLiteral("optional"), optional);
    w.set(QStringLiteral("name"), name);
    return w.take();
}

}  // namespace tolva
