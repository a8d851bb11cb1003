#pragma once
// One CGI endpoint of an Olympus camera's command list ("switch_cammode.cgi")
// with the commands of its last HTTP method.

#include "TarnwellCore/Olympus/TWLOlympusCommandInfo.h"
#include "TarnwellCore/Olympus/TWLOlympusParameterInfo.h"

#include <QString>
#include <vector>

namespace TarnwellCore {

class TWLXMLElement;

class TWLOlympusEndpointInfo {
public:
    explicit TWLOlympusEndpointInfo(const TWLXMLElement& element);

    const QString& name() const { return name_; }
    // Empty when the endpoint lists no method.
    const std::vector<TWLOlympusCommandInfo>& commands() const { return commands_; }
    const TWLOlympusCommandInfo* commandWithName(const QString& name) const;
    QString succinctDescription() const;
    QString description() const;

private:
    QString name_;
    std::vector<TWLOlympusCommandInfo> commands_;
};

}  // namespace TarnwellCore
