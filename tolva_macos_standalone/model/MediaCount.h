#pragma once
// The gallery service's answer to a count of media.

#include <QVariantMap>

namespace tolva {

struct MediaCount {
    qint64 count = 0;

    static MediaCount decode(const QVariantMap& document);
    QVariantMap encode() const;

    bool operator==(const MediaCount&) const = default;
};

}  // namespace tolva
