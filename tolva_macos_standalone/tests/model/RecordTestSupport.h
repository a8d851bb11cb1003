#pragma once
// Helpers of the event and settings tests: the log written since a mark, and
// a default cloud app over a database file of the test's own.

#include <QString>
#include <QVariantMap>

namespace recordtest {

// Switches logging on; lines written from now on are returned by logSince().
qint64 startLogCapture();
QString logSince(qint64 mark);

// Configures the default cloud app over <projectId>.sqlite, replacing any
// earlier default app. With `corrupt` the file holds no database, so every
// read and write fails. The app is removed when the tests end, while the
// Qt application still runs its store's thread down.
void useDefaultCloudApp(const QString& projectId, bool corrupt = false);

}  // namespace recordtest
