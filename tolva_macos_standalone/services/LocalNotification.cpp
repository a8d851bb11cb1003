/*
 * Turns a notice into the JSON object it is stored as and back again, keeping the date to the
 * millisecond.
 */
#include "services/LocalNotification.h"


#include <cmath>

namespace tolva {
namespace {
// 2001-01-01T00:00:00Z in seconds since 1970.
constexpr double referenceEpoch = 978307200.0;
}  // namespace

QJsonObject LocalNotification::toJson() const {
    return {{"title", title},
            {"body", body},
            {"userCanClose", userCanClose},
            {"creationDate", double(creationDate.toMSecsSinceEpoch()) / 1000.0 - referenceEpoch}};
}

std::optional<LocalNotification> LocalNotification::fromJson(const QJsonObject& o) {
    const QJsonValue title = o.value("title"), body = o.value("body"), close = o.value("userCanClose"),
                     date = o.value("creationDate");
    // A missing key reads as an undefined value and fails its type check just as a wrong type
    // does, so no half-filled notice comes out.
    if (!title.isString() || !body.isString() || !close.isBool() || !date.isDouble()) return std::nullopt;
    LocalNotification n;
    n.title = title.toString();
    n.body = body.toString();
    n.userCanClose = close.toBool();
    // Rounding restores the millisecond written: 0.5 gives 978307200500, while cutting off a
    // binary fraction could land one lower.
    n.creationDate = QDateTime::fromMSecsSinceEpoch(qint64(std::llround((date.toDouble() + referenceEpoch) * 1000.0)),
                                                    Qt::UTC);
    return n;
}

}  // namespace tolva
