#pragma once
// The camera's menu: one choice of a setting (an "item" with the command
// that selects it), and the two roles that settings and choices share.

#include <QString>
#include <memory>
#include <optional>

namespace TarnwellCore {

class TWLXMLElement;

class PanasonicLocalizable {
public:
    virtual ~PanasonicLocalizable() = default;
    // The key of the item's title in the menu's language map.
    virtual QString titleId() const = 0;
};

class PanasonicEnableableValue {
public:
    virtual ~PanasonicEnableableValue() = default;
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }

private:
    bool enabled_ = false;
};

class PanasonicDeviceMenuItemGroupChoice : public PanasonicLocalizable, public PanasonicEnableableValue {
public:
    // None without "id", "title_id", "cmd_mode", "cmd_type" or "cmd_value".
    static std::shared_ptr<PanasonicDeviceMenuItemGroupChoice> fromElement(
        const TWLXMLElement& element, std::shared_ptr<const PanasonicDeviceMenuItemGroupChoice> parent);

    QString titleId() const override { return titleId_; }
    const QString& id() const { return id_; }
    const QString& commandMode() const { return commandMode_; }
    const QString& commandType() const { return commandType_; }
    const QString& commandValue() const { return commandValue_; }
    const std::optional<QString>& commandValue2() const { return commandValue2_; }
    const std::shared_ptr<const PanasonicDeviceMenuItemGroupChoice>& parentChoice() const { return parentChoice_; }
    // "burst" and "h" give "burst-h"; the choice's identity within its setting.
    QString valueKey() const;
    // "id: mode(type, value, value2)", for logs.
    QString description() const;

private:
    QString id_, titleId_, commandMode_, commandType_, commandValue_;
    std::optional<QString> commandValue2_;
    std::shared_ptr<const PanasonicDeviceMenuItemGroupChoice> parentChoice_;
};

using PanasonicChoicePtr = std::shared_ptr<PanasonicDeviceMenuItemGroupChoice>;

}  // namespace TarnwellCore
