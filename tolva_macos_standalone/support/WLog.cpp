/*
 * Builds log lines from a local timestamp, a thread label and the message, and hands each one to
 * the shared stream holder. The switch is read first, so a disabled call builds no line.
 */
#include "support/WLog.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "support/LoggingStreamHolder.h"

#include <QCoreApplication>
#include <QThread>

namespace tolva {

QString loggableUrl(const QUrl& url) {
    QString text = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
    if (url.hasQuery()) text += QStringLiteral("?<redacted>");
    return text;
}

QString currentThreadLabel() {
    QThread* thread = QThread::currentThread();
    const QCoreApplication* app = QCoreApplication::instance();
    // Before the application object exists no thread can be told to be the main one, so the label
    // falls through to the name or number.
    if (app && thread == app->thread()) return QStringLiteral("Main");
    if (!thread->objectName().isEmpty()) return thread->objectName();
    return QString::number(reinterpret_cast<quintptr>(thread));
}

void WLog(const QString& message, const QString& separator) {
    if (!platform::Defaults::standard().boolean(loggingEnabledKey)) return;
    const QDateTime now = platform::Clock::shared().currentDate().toLocalTime();
    // Four digits of fractional seconds; the clock counts milliseconds.
    const QString timestamp = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char('0');
    LoggingStreamHolder::shared().write(timestamp + separator + currentThreadLabel() + separator + message);
}

void resetLogging() {
    // The reset comes first, so the notice opens the new log instead of being deleted with the old
    // one.
    LoggingStreamHolder::shared().reset();
    WLog(QStringLiteral("Logging reset."));
}

}  // namespace tolva
