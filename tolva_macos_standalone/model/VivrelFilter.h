#pragma once
// One AI style offered with a template: its id and the storage path of the
// style's image. Older documents keep styles as a map from id to an object
// holding only "imageStoragePath".

#include <QVariantMap>

namespace tolva {

struct VivrelFilter {
    QString id;
    QString imageStoragePath;

    static VivrelFilter decode(const QVariantMap& document);
    QVariantMap encode() const;

    bool operator==(const VivrelFilter&) const = default;
};

}  // namespace tolva
