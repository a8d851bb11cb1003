#include "model/MediaCount.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

MediaCount MediaCount::decode(const QVariantMap& document) {
    return MediaCount{DocumentReader(document).required<qint64>(QStringLiteral("count"))};
}

QVariantMap MediaCount::encode() const {
    DocumentWriter w;
    w.set(QStringLiteral("count"), count);
    return w.take();
}

}  // namespace tolva
