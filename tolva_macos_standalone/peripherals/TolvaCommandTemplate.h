#pragma once
// Command templates: text with \r and \n escapes and typed placeholders
// "{{kind-name}}", turned into the byte strings written to an accessory.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

#include "peripherals/TolvaDeviceStateCommandVariable.h"

namespace tolva {

struct TolvaDeviceProfileDoc;

struct TemplatePlaceholder {
    QString spec;
    bool operator==(const TemplatePlaceholder&) const = default;
};
using TemplateSegment = std::variant<QString, TemplatePlaceholder>;

QString unescapeTemplateText(QString text);
QList<TemplateSegment> parseCommandTemplate(const QString& commandTemplate);

// The variables made from the placeholders in order, each with the index of
// the value text it took (placeholders that make none are left out).
struct VariableAtValue {
    TolvaDeviceStateCommandVariable variable;
    qsizetype valueIndex;
};
QList<VariableAtValue> makeVariables(const QList<TemplateSegment>& segments, const QStringList& values);

// The writes for a template and its value texts, in order; empty: nothing to write.
QList<QByteArray> makeCommandData(const std::optional<QStringList>& values, const TolvaDeviceProfileDoc& profile,
                                  const QString& commandTemplate);

}  // namespace tolva
