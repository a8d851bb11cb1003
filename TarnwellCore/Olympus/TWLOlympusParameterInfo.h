#pragma once
// One parameter value of an Olympus command ("rec", "0640x0480"), with the
// sub-commands it opens.

#include <QString>
#include <QStringList>
#include <vector>

namespace TarnwellCore {

class TWLXMLElement;
class TWLOlympusCommandInfo;

class TWLOlympusParameterInfo {
public:
    explicit TWLOlympusParameterInfo(const TWLXMLElement& element);
    TWLOlympusParameterInfo(const TWLOlympusParameterInfo&);
    TWLOlympusParameterInfo& operator=(const TWLOlympusParameterInfo&);
    ~TWLOlympusParameterInfo();

    const QString& value() const { return value_; }
    // Empty when the camera names none.
    const std::vector<TWLOlympusCommandInfo>& subCommands() const { return subCommands_; }
    // The first sub-command named exactly `name`, or none.
    const TWLOlympusCommandInfo* subCommandNamed(const QString& name) const;
    QString description() const;

private:
    QString value_;
    bool hasValue_ = false;
    std::vector<TWLOlympusCommandInfo> subCommands_;
};

}  // namespace TarnwellCore
