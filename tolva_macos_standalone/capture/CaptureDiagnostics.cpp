/*
 * Writes diagnostic lines and errors to logging categories, and keeps the latest analytics event
 * names in a mutex-guarded list that can be read or cleared.
 */
#include "capture/CaptureDiagnostics.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QMutex>

namespace tolva {

namespace {
Q_LOGGING_CATEGORY(crashCategory, "tolva.crash", QtWarningMsg)
Q_LOGGING_CATEGORY(analyticsCategory, "tolva.analytics", QtWarningMsg)
QMutex gLock;
QStringList gEvents;
}  // namespace

void crashLog(const QString& line) { qCInfo(crashCategory).noquote() << line; }

void crashRecordError(const platform::Error& error) {
    qCWarning(crashCategory).noquote() << error.domain << error.code << error.localizedDescription();
}

void analyticsEvent(const QString& name) {
    qCInfo(analyticsCategory).noquote() << name;
    QMutexLocker lock(&gLock);
    // At most 100 names are kept: adding the 101st drops the oldest.
    gEvents.append(name);
    while (gEvents.size() > 100) gEvents.removeFirst();
}

QStringList recentAnalyticsEvents() {
    QMutexLocker lock(&gLock);
    // The copy is made while the lock is still held.
    return gEvents;
}

void clearRecentAnalyticsEvents() {
    QMutexLocker lock(&gLock);
    gEvents.clear();
}

}  // namespace tolva
