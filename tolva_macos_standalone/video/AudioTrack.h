#pragma once
// One music track of the slow-motion movies.

#include <QDateTime>
#include <QString>

namespace tolva {

struct AudioTrack {
    QString name;
    QString lastPathComponent;
    qint64 fileSize = 0;
    QDateTime creationDate;
    bool isDefault = false;
    bool operator==(const AudioTrack&) const = default;
};

}  // namespace tolva
