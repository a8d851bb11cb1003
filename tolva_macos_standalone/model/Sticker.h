#pragma once
// One sticker image as the guest flow handles it.

#include <QHash>
#include <QString>
#include <QUrl>

namespace tolva {

struct Sticker {
    QString storagePath;
    QUrl localUrl;  // the downloaded file

    bool operator==(const Sticker&) const = default;
};

inline size_t qHash(const Sticker& sticker, size_t seed = 0) { return qHashMulti(seed, sticker.storagePath, sticker.localUrl); }

}  // namespace tolva
