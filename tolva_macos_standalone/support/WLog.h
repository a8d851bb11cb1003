#pragma once
// The program's one logging function. Off unless the operator switched it on
// (defaults key "WLog.loggingEnabled", read on every call); then every message
// becomes one timestamped line on standard output and in "debug-log.txt" in
// the documents folder. Callable from any thread; lines never interleave.

#include <QString>
#include <QUrl>

namespace tolva {

inline constexpr const char* loggingEnabledKey = "WLog.loggingEnabled";
inline constexpr const char* logFileName = "debug-log.txt";

void WLog(const QString& message, const QString& separator = QStringLiteral(" - "));

// Closes and deletes the log file, then logs "Logging reset.".
void resetLogging();

// An address as it may go to the log: its query, which may carry a sign-in
// or download token, is left out ("?<redacted>").
QString loggableUrl(const QUrl& url);

// "Main" on the main thread, else the thread's name, else its number.
QString currentThreadLabel();

}  // namespace tolva
