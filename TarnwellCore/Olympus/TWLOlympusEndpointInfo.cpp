/*
 * Builds an endpoint from its XML element and finds its commands by exact name. The command list
 * is filled once, during construction, and the descriptions are put together from it on request.
 */
#include "TarnwellCore/Olympus/TWLOlympusEndpointInfo.h"

#include "TarnwellCore/Olympus/TWLOlympusDescriptions.h"
#include "TarnwellCore/UtilityHelpers/TWLXMLDocument.h"

#include <QStringList>

namespace TarnwellCore {

TWLOlympusEndpointInfo::TWLOlympusEndpointInfo(const TWLXMLElement& element) {
    // The suffix is part of the stored name, so lookups must include it; a missing attribute
    // leaves just ".cgi".
    name_ = element.attribute("name").value_or(QString()) + QStringLiteral(".cgi");
    // Each method replaces the commands of the one before.
    for (const auto& method : element.children("http_method")) {
        const QString type = method.attribute("type").value_or(QString()).toUpper();
        std::vector<TWLOlympusCommandInfo> commands;
        for (const auto& command : method.children("cmd1")) commands.emplace_back(command, type);
        commands_ = std::move(commands);
    }
}

// Gives the first match, case-sensitively. The pointer refers into commands_, so it is valid only
// while this endpoint lives and is not assigned to.
const TWLOlympusCommandInfo* TWLOlympusEndpointInfo::commandWithName(const QString& name) const {
    for (const auto& command : commands_)
        if (command.name() == name) return &command;
    return nullptr;
}

QString TWLOlympusEndpointInfo::succinctDescription() const {
    if (commands_.empty()) return name_;
    return QStringLiteral("%1 %2").arg(name_, joinedOlympusDescriptions(commands_));
}

QString TWLOlympusEndpointInfo::description() const {
    return QStringLiteral("TWLOlympusEndpointInfo: %1").arg(succinctDescription());
}

}  // namespace TarnwellCore
