#pragma once
// One operator notice. Two notices are the same notice when their title and
// body are equal; whether it may be closed and when it was made do not count.

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace tolva {

struct LocalNotification {
    QString title;
    QString body;
    bool userCanClose = true;
    QDateTime creationDate = QDateTime::currentDateTimeUtc();

    bool operator==(const LocalNotification& other) const { return title == other.title && body == other.body; }

    // Stored form: "title", "body", "userCanClose" and "creationDate" (seconds
    // since 1 January 2001 UTC), all required.
    QJsonObject toJson() const;
    static std::optional<LocalNotification> fromJson(const QJsonObject& object);
};

}  // namespace tolva
