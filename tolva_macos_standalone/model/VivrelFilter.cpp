#include "model/VivrelFilter.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

namespace {
// The keys of a stored VivrelFilter, read and written alike.
namespace Keys {
const QString id = QStringLiteral("id");
const QString imageStoragePath = QStringLiteral("imageStoragePath");
}  // namespace Keys
}  // namespace

VivrelFilter VivrelFilter::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    return VivrelFilter{r.required<QString>(Keys::id), r.required<QString>(Keys::imageStoragePath)};
}

QVariantMap VivrelFilter::encode() const {
    DocumentWriter w;
    w.set(Keys::id, id);
    w.set(Keys::imageStoragePath, imageStoragePath);
    return w.take();
}

}  // namespace tolva
