#include "model/VivrelFilter.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

VivrelFilter VivrelFilter::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    return VivrelFilter{r.required<QString>(QStringLiteral("id")), r.required<QString>(QStringLiteral("imageStoragePath"))};
}

QVariantMap VivrelFilter::encode() const {
    DocumentWriter w;
    w.set(QStringLiteral("id"), id);
    w.set(QStringLiteral("imageStoragePath"), imageStoragePath);
    return w.take();
}

}  // namespace tolva
