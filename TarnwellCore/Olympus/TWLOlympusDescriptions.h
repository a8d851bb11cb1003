#pragma once
// Descriptions of the command-list tree's items, joined by ", ".

#include <QString>
#include <QStringList>

namespace TarnwellCore {

template <class List>
QString joinedOlympusDescriptions(const List& items) {
    QStringList texts;
    for (const auto& item : items) texts.append(item.description());
    return texts.join(QStringLiteral(", "));
}

}  // namespace TarnwellCore
