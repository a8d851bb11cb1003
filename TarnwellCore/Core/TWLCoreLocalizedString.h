#pragma once
// Display texts of the library, looked up by key in named strings tables.
// A table is registered by the code that owns it, or read from the Qt
// resource ":/TarnwellCore/Strings/<table>.json" (one JSON object of texts).
// A key missing from its table, or a missing table, gives the key itself.

#include <QHash>
#include <QString>

namespace TarnwellCore {

QString TWLCoreLocalizedString(const QString& key, const QString& table);

// Adds the texts the table does not have yet; a text already there, its
// resource's included, is kept.
void TWLCoreRegisterStringsTable(const QString& table, const QHash<QString, QString>& texts);

}  // namespace TarnwellCore
