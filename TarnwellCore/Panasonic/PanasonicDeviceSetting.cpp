/*
 * Builds a setting and its choices from a menu item and answers which choices can be offered.
 * fromElement flattens one level of sub-groups, so that plain and nested choices lie in one map
 * ordered by value key. Enabled flags start false and are set later by the menu set;
 * offeredChoices filters by them.
 */
#include "TarnwellCore/Panasonic/PanasonicDeviceSetting.h"

#include "TarnwellCore/UtilityHelpers/TWLXMLDocument.h"

#include <QStringList>

namespace TarnwellCore {

std::shared_ptr<PanasonicDeviceSetting> PanasonicDeviceSetting::fromElement(const TWLXMLElement& element) {
    const auto id = element.attribute("id"), titleId = element.attribute("title_id"), type = element.attribute("func_type");
    if (!id || !titleId || !type) return nullptr;
    // The "group" is preferred; "menu" counts only when there is none.
    TWLXMLElement container = element.firstChild("group");
    if (!container) container = element.firstChild("menu");
    if (!container) return nullptr;
    auto setting = std::make_shared<PanasonicDeviceSetting>();
    setting->id_ = *id;
    setting->titleId_ = *titleId;
    setting->functionType_ = *type;
    for (const TWLXMLElement& item : container.children("item")) {
        if (const TWLXMLElement group = item.firstChild("group")) {
            const auto parent = PanasonicDeviceMenuItemGroupChoice::fromElement(item, nullptr);
            if (!parent) continue;
            for (const TWLXMLElement& sub : group.children("item"))
                if (auto choice = PanasonicDeviceMenuItemGroupChoice::fromElement(sub, parent))
                    setting->allChoicesByValue_[choice->valueKey()] = choice;
            // The opening item isn't a choice itself. Its command value is kept as the prefix with
            // which the menu set turns a reported value into a value key.
            setting->consumedSettingIdValues_[parent->id()] = parent->commandValue();
        } else if (auto choice = PanasonicDeviceMenuItemGroupChoice::fromElement(item, nullptr)) {
            setting->allChoicesByValue_[choice->valueKey()] = choice;
        }
    }
    return setting;
}

QList<PanasonicChoicePtr> PanasonicDeviceSetting::allChoices() const {
    QList<PanasonicChoicePtr> result;
    for (const auto& [key, choice] : allChoicesByValue_) result.append(choice);
    return result;
}

std::optional<QList<PanasonicChoicePtr>> PanasonicDeviceSetting::offeredChoices() const {
    // None says that the choices are hidden; an empty list says that there is none to offer.
    if (hideEnabledChoices_) return std::nullopt;
    QList<PanasonicChoicePtr> result;
    const bool all = id_ == QLatin1String("menu_item_id_drivemode");
    for (const auto& [key, choice] : allChoicesByValue_)
        if (all || choice->enabled()) result.append(choice);
    return result;
}

void PanasonicDeviceSetting::updateCurrentValue(const PanasonicChoicePtr& choice) {
    // The key is what counts: another object with the same value key is accepted and stored as
    // given.
    if (choice && allChoicesByValue_.count(choice->valueKey())) currentValue_ = choice;
}

QString PanasonicDeviceSetting::description() const {
    QStringList lines;
    if (const auto offered = offeredChoices())
        for (const auto& choice : *offered) lines << QStringLiteral("    ") + choice->description();
    return QStringLiteral("Setting id ") + id_ + QStringLiteral(", enabled choices: {\n") + lines.join(QLatin1Char('\n')) +
           QStringLiteral("\n}");
}

}  // namespace TarnwellCore
