/*
 * Reads one command element of an XML description into a name and its list of permitted
 * parameters, which can then be searched by value or printed as text.
 */
#include "TarnwellCore/Olympus/TWLOlympusCommandInfo.h"

#include "TarnwellCore/Olympus/TWLOlympusParameterInfo.h"
#include "TarnwellCore/Olympus/TWLOlympusDescriptions.h"
#include "TarnwellCore/UtilityHelpers/TWLXMLDocument.h"

#include <QStringList>

namespace TarnwellCore {

// The second argument is ignored. A missing name becomes an empty string, and children whose names
// do not begin with "param" are skipped.
TWLOlympusCommandInfo::TWLOlympusCommandInfo(const TWLXMLElement& element, const QString&) {
    name_ = element.attribute("name").value_or(QString());
    for (const auto& child : element.childElements())
        if (child.name().startsWith(QLatin1String("param"))) validValues_.emplace_back(child);
}
TWLOlympusCommandInfo::TWLOlympusCommandInfo(const TWLOlympusCommandInfo&) = default;
TWLOlympusCommandInfo& TWLOlympusCommandInfo::operator=(const TWLOlympusCommandInfo&) = default;
TWLOlympusCommandInfo::~TWLOlympusCommandInfo() = default;

// Returns the first match, or null. The pointer refers into validValues_, so it must not outlive
// this object or an assignment to it.
const TWLOlympusParameterInfo* TWLOlympusCommandInfo::validParameterWithValue(const QString& value) const {
    for (const auto& parameter : validValues_)
        if (parameter.value() == value) return &parameter;
    return nullptr;
}

QString TWLOlympusCommandInfo::description() const {
    if (validValues_.empty()) return QStringLiteral("%1=[No valid value info]").arg(name_);
    return QStringLiteral("%1=%2").arg(name_, joinedOlympusDescriptions(validValues_));
}

}  // namespace TarnwellCore
