/*
 * Reads one XML element of a command description into a value and the commands nested under it,
 * which can then be looked up by name or printed.
 */
#include "TarnwellCore/Olympus/TWLOlympusParameterInfo.h"

#include "TarnwellCore/Olympus/TWLOlympusCommandInfo.h"
#include "TarnwellCore/Olympus/TWLOlympusDescriptions.h"
#include "TarnwellCore/UtilityHelpers/TWLXMLDocument.h"

#include <QStringList>

namespace TarnwellCore {

TWLOlympusParameterInfo::TWLOlympusParameterInfo(const TWLXMLElement& element) {
    // A missing name and an empty one both give an empty value_; only hasValue_ tells them apart.
    const auto name = element.attribute("name");
    hasValue_ = name.has_value();
    value_ = name.value_or(QString());
    for (const auto& child : element.childElements())
        if (child.name().startsWith(QLatin1String("cmd"))) subCommands_.emplace_back(child, QString());
}
// Defaulted here because the header only forward-declares the vector's element type.
TWLOlympusParameterInfo::TWLOlympusParameterInfo(const TWLOlympusParameterInfo&) = default;
TWLOlympusParameterInfo& TWLOlympusParameterInfo::operator=(const TWLOlympusParameterInfo&) = default;
TWLOlympusParameterInfo::~TWLOlympusParameterInfo() = default;

// The pointer leads into subCommands_, so it ends with this object or with an assignment to it.
const TWLOlympusCommandInfo* TWLOlympusParameterInfo::subCommandNamed(const QString& name) const {
    for (const auto& command : subCommands_)
        if (command.name() == name) return &command;
    return nullptr;
}

QString TWLOlympusParameterInfo::description() const {
    if (subCommands_.empty()) return value_;
    return QStringLiteral("%1 [%2]").arg(hasValue_ ? value_ : QStringLiteral("[No valid value info]"), joinedOlympusDescriptions(subCommands_));
}

}  // namespace TarnwellCore
