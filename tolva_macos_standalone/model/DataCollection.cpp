#include "model/DataCollection.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

namespace {
// The keys of a stored DataCollection, read and written alike.
namespace Keys {
const QString html = QStringLiteral("html");
const QString questions = QStringLiteral("questions");
}  // namespace Keys
}  // namespace

DataCollection DataCollection::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    DataCollection form;
    form.html = r.required<QString>(Keys::html);
    form.questions = r.required<std::vector<DataCollectionQuestion>>(Keys::questions);
    return form;
}

QVariantMap DataCollection::encode() const {
    DocumentWriter w;
    w.set(Keys::html, html);
    w.set(Keys::questions, questions);
    return w.take();
}

}  // namespace tolva
