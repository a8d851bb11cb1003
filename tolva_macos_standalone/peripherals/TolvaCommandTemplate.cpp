/*
 * Turns a command template and its value texts into the bytes to write. parseCommandTemplate()
 * cuts the template into text and placeholder segments; makeVariables() and makeCommandData() then
 * walk these in order, and each placeholder draws its values from the front of a shared remainder,
 * so the order of the segments matters.
 */
#include "peripherals/TolvaCommandTemplate.h"

#include "peripherals/TolvaDeviceProfileDoc.h"
#include "peripherals/TolvaDeviceStateCommandVariable.h"

#include <QRegularExpression>

namespace tolva {

QString unescapeTemplateText(QString text) {
    // Replaces the two typed characters, backslash and letter, with the single control character.
    text.replace(QLatin1String("\\r"), QLatin1String("\r"));
    text.replace(QLatin1String("\\n"), QLatin1String("\n"));
    return text;
}

QList<TemplateSegment> parseCommandTemplate(const QString& commandTemplate) {
    // The match also swallows text around the braces, so only the position of capture 1 is used
    // below.
    static const QRegularExpression placeholder(QStringLiteral("[^\\{]*\\{\\{([^\\}]+)\\}\\}[^\\{]*"));
    QList<TemplateSegment> out;
    auto addText = [&](qsizetype from, qsizetype to) {
        if (to <= from) return;
        const QString text = unescapeTemplateText(commandTemplate.mid(from, to - from));
        if (!text.isEmpty()) out.append(text);
    };
    qsizetype next = 0;
    for (auto it = placeholder.globalMatch(commandTemplate); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // Steps over the braces. In "a{{x}}b" the capture spans 3 to 4, so the text before ends at
        // 1 and the next begins at 6.
        addText(next, match.capturedStart(1) - 2);
        out.append(TemplatePlaceholder{match.captured(1)});
        next = match.capturedEnd(1) + 2;
    }
    addText(next, commandTemplate.size());
    return out;
}

QList<VariableAtValue> makeVariables(const QList<TemplateSegment>& segments, const QStringList& values) {
    QList<VariableAtValue> out;
    QStringList left = values;
    for (const TemplateSegment& segment : segments) {
        const auto* p = std::get_if<TemplatePlaceholder>(&segment);
        if (!p) continue;
        // The number of values already taken is the index of the next one: with 3 values and 1
        // left, it is 2.
        const qsizetype index = values.size() - left.size();
        if (auto variable = TolvaDeviceStateCommandVariable::make(p->spec, left)) out.append({*variable, index});
    }
    return out;
}

QList<QByteArray> makeCommandData(const std::optional<QStringList>& values, const TolvaDeviceProfileDoc& profile,
                                  const QString& commandTemplate) {
    const QByteArray templateBytes = unescapeTemplateText(commandTemplate).toUtf8();
    // Without values the placeholders stay in the text as they are.
    if (!values) return {templateBytes};
    QStringList left = *values;
    QList<QByteArray> parts;
    for (const TemplateSegment& segment : parseCommandTemplate(commandTemplate)) {
        if (const auto* text = std::get_if<QString>(&segment)) {
            parts.append(text->toUtf8());
        } else if (auto variable = TolvaDeviceStateCommandVariable::make(std::get<TemplatePlaceholder>(segment).spec, left)) {
            parts.append(variable->commandData(profile, templateBytes));
        }
    }
    // Each segment becomes a write of its own here; otherwise all are joined into a single one.
    if (profile.writesVariablesIndividually) return parts;
    QByteArray joined;
    for (const QByteArray& part : parts) joined.append(part);
    return {joined};
}

}  // namespace tolva
