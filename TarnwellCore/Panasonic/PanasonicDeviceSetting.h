#pragma once
// The camera's menu: one setting with its selectable choices (keyed by value
// key), the choice that is current, and whether the camera offers it now.
// Changed only through its menu set, on the menu set's queue.

#include "TarnwellCore/Panasonic/PanasonicDeviceMenuItemGroupChoice.h"

#include <QList>
#include <map>

namespace TarnwellCore {

class PanasonicDeviceSetting : public PanasonicLocalizable, public PanasonicEnableableValue {
public:
    // None without "id", "title_id" or "func_type", or without a "group" or "menu".
    static std::shared_ptr<PanasonicDeviceSetting> fromElement(const TWLXMLElement& element);

    QString titleId() const override { return titleId_; }
    const QString& id() const { return id_; }
    const QString& functionType() const { return functionType_; }
    // A choice item that opens a sub-group: its id mapped to its command value.
    const std::map<QString, QString>& consumedSettingIdValues() const { return consumedSettingIdValues_; }
    bool hideEnabledChoices() const { return hideEnabledChoices_; }
    const PanasonicChoicePtr& currentValue() const { return currentValue_; }
    const std::map<QString, PanasonicChoicePtr>& allChoicesByValue() const { return allChoicesByValue_; }
    QList<PanasonicChoicePtr> allChoices() const;
    // None while hidden; every choice for drive mode; else the enabled ones.
    std::optional<QList<PanasonicChoicePtr>> offeredChoices() const;
    // "Setting id <id>, enabled choices: {...}", for logs.
    QString description() const;

private:
    friend class PanasonicDeviceMenuSet;
    void setHideEnabledChoices(bool hide) { hideEnabledChoices_ = hide; }
    void setCurrentValue(PanasonicChoicePtr choice) { currentValue_ = std::move(choice); }
    // Only a choice held under its value key becomes current.
    void updateCurrentValue(const PanasonicChoicePtr& choice);

    QString id_, titleId_, functionType_;
    std::map<QString, QString> consumedSettingIdValues_;
    bool hideEnabledChoices_ = false;
    PanasonicChoicePtr currentValue_;
    std::map<QString, PanasonicChoicePtr> allChoicesByValue_;
};

using PanasonicSettingPtr = std::shared_ptr<PanasonicDeviceSetting>;

}  // namespace TarnwellCore
