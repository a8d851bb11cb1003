#pragma once
// One command of an Olympus endpoint ("mode", "com", "DIR") with the values
// the camera accepts for it.

#include <QString>
#include <vector>

namespace TarnwellCore {

class TWLXMLElement;
class TWLOlympusParameterInfo;

class TWLOlympusCommandInfo {
public:
    TWLOlympusCommandInfo(const TWLXMLElement& element, const QString& httpMethod);
    TWLOlympusCommandInfo(const TWLOlympusCommandInfo&);
    TWLOlympusCommandInfo& operator=(const TWLOlympusCommandInfo&);
    ~TWLOlympusCommandInfo();

    const QString& name() const { return name_; }
    // Empty when the camera names none.
    const std::vector<TWLOlympusParameterInfo>& validValues() const { return validValues_; }
    // The first value equal to `value`, or none.
    const TWLOlympusParameterInfo* validParameterWithValue(const QString& value) const;
    QString description() const;

private:
    QString name_;
    std::vector<TWLOlympusParameterInfo> validValues_;
};

}  // namespace TarnwellCore
