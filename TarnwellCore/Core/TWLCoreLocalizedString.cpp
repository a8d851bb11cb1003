/*
 * Keeps the display texts of all tables in one process-wide store guarded by a mutex. Lookup and
 * registration both go through tableTexts, which loads a table's resource on first use, so
 * resource texts are in place before any registered ones are merged.
 */
#include "TarnwellCore/Core/TWLCoreLocalizedString.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <mutex>

namespace TarnwellCore {

namespace {

// The lock covers both containers; references into texts must not be used after it is released.
struct Tables {
    std::mutex lock;
    QHash<QString, QHash<QString, QString>> texts;
    QSet<QString> resourcesRead;
};

Tables& tables() {
    static Tables t;
    return t;
}

QHash<QString, QString> readResource(const QString& table) {
    QHash<QString, QString> result;
    QFile file(QStringLiteral(":/TarnwellCore/Strings/%1.json").arg(table));
    if (!file.open(QIODevice::ReadOnly)) return result;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.value().isString()) result.insert(it.key(), it.value().toString());
    return result;
}

// The table's texts, its resource read in first; the caller holds the lock.
QHash<QString, QString>& tableTexts(Tables& t, const QString& table) {
    auto& texts = t.texts[table];
    if (!t.resourcesRead.contains(table)) {
        // Marked before reading, so a missing or unreadable resource is tried once and not on
        // every lookup.
        t.resourcesRead.insert(table);
        texts = readResource(table);
    }
    return texts;
}

}  // namespace

QString TWLCoreLocalizedString(const QString& key, const QString& table) {
    Tables& t = tables();
    std::lock_guard<std::mutex> guard(t.lock);
    // The key doubles as the default value, so an untranslated text shows up as its key.
    return tableTexts(t, table).value(key, key);
}

void TWLCoreRegisterStringsTable(const QString& table, const QHash<QString, QString>& texts) {
    Tables& t = tables();
    std::lock_guard<std::mutex> guard(t.lock);
    auto& existing = tableTexts(t, table);
    // The first text for a key wins, so registering a table twice changes nothing.
    for (auto it = texts.begin(); it != texts.end(); ++it)
        if (!existing.contains(it.key())) existing.insert(it.key(), it.value());
}

}  // namespace TarnwellCore
