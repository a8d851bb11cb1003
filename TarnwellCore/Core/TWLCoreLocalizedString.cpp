#include "TarnwellCore/Core/TWLCoreLocalizedString.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <mutex>

namespace TarnwellCore {

namespace {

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

}  // namespace

QString TWLCoreLocalizedString(const QString& key, const QString& table) {
    Tables& t = tables();
    std::lock_guard<std::mutex> guard(t.lock);
    if (!t.resourcesRead.contains(table)) {
        t.resourcesRead.insert(table);
        const auto fromResource = readResource(table);
        auto& texts = t.texts[table];
        for (auto it = fromResource.begin(); it != fromResource.end(); ++it)
            if (!texts.contains(it.key())) texts.insert(it.key(), it.value());
    }
    const auto tableIt = t.texts.constFind(table);
    if (tableIt == t.texts.constEnd()) return key;
    return tableIt->value(key, key);
}

void TWLCoreRegisterStringsTable(const QString& table, const QHash<QString, QString>& texts) {
    Tables& t = tables();
    std::lock_guard<std::mutex> guard(t.lock);
    auto& existing = t.texts[table];
    for (auto it = texts.begin(); it != texts.end(); ++it) existing.insert(it.key(), it.value());
}

}  // namespace TarnwellCore
