#include "model/MediaCount.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

namespace {
// The keys of a stored MediaCount, read and written alike.
namespace Keys {
const QString count = QStringLiteral("count");
}  // namespace Keys
}  // namespace

MediaCount MediaCount::decode(const QVariantMap& document) {
    return MediaCount{DocumentReader(document).required<qint64>(Keys::count)};
}

QVariantMap MediaCount::encode() const {
    DocumentWriter w;
    w.set(Keys::count, count);
    return w.take();
}

}  // namespace tolva
