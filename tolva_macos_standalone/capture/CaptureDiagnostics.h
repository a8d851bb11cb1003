#pragma once
// Where the camera code's crash-reporter breadcrumbs, recorded errors and
// analytics events go: the process log (the hosted crash reporter and
// analytics are not part of this program). The last events are kept for
// the operator's diagnostics.

#include "platform/foundation/Error.h"

#include <QString>
#include <QStringList>

namespace tolva {

void crashLog(const QString& line);
void crashRecordError(const platform::Error& error);
void analyticsEvent(const QString& name);
// Analytics events since start (newest last, at most 100).
QStringList recentAnalyticsEvents();
void clearRecentAnalyticsEvents();

}  // namespace tolva
