#include "model/DataCollection.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

DataCollection DataCollection::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    DataCollection form;
    form.html = r.required<QString>(QStringLiteral("html"));
    form.questions = r.required<std::vector<DataCollectionQuestion>>(QStringLiteral("questions"));
    return form;
}

QVariantMap DataCollection::encode() const {
    DocumentWriter w;
    w.set(QStringLiteral("html"), html);
    w.set(QStringLiteral("questions"), questions);
    return w.take();
}

}  // namespace tolva
