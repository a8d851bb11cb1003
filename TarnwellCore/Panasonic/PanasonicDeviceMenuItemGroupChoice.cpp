/*
 * Builds one menu choice from the attributes of its XML element and derives its lookup key and log
 * text. The key from valueKey is what a setting files the choice under and what a menu set
 * searches for when the camera reports a value.
 */
#include "TarnwellCore/Panasonic/PanasonicDeviceMenuItemGroupChoice.h"

#include "TarnwellCore/UtilityHelpers/TWLXMLDocument.h"

namespace TarnwellCore {

std::shared_ptr<PanasonicDeviceMenuItemGroupChoice> PanasonicDeviceMenuItemGroupChoice::fromElement(
    const TWLXMLElement& element, std::shared_ptr<const PanasonicDeviceMenuItemGroupChoice> parent) {
    const auto id = element.attribute("id"), titleId = element.attribute("title_id"), mode = element.attribute("cmd_mode"),
               type = element.attribute("cmd_type"), value = element.attribute("cmd_value");
    if (!id || !titleId || !mode || !type || !value) return nullptr;
    auto choice = std::make_shared<PanasonicDeviceMenuItemGroupChoice>();
    choice->id_ = *id;
    choice->titleId_ = *titleId;
    choice->commandMode_ = *mode;
    choice->commandType_ = *type;
    choice->commandValue_ = *value;
    // Optional, unlike the five above: its absence shortens the key to the command value alone,
    // while a present but empty one still adds the "-".
    choice->commandValue2_ = element.attribute("cmd_value2");
    choice->parentChoice_ = std::move(parent);
    return choice;
}

QString PanasonicDeviceMenuItemGroupChoice::valueKey() const {
    return commandValue2_ ? commandValue_ + QLatin1Char('-') + *commandValue2_ : commandValue_;
}

QString PanasonicDeviceMenuItemGroupChoice::description() const {
    QString values = commandValue_;
    if (commandValue2_) values += QStringLiteral(", ") + *commandValue2_;
    return id_ + QStringLiteral(": ") + commandMode_ + QLatin1Char('(') + commandType_ + QStringLiteral(", ") + values +
           QLatin1Char(')');
}

}  // namespace TarnwellCore
