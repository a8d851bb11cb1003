/*
 * Builds the camera's menu from one large XML document and then keeps it current from smaller
 * ones. fromData merges two menus into settings_ and derives two indexes from it: allItemsById_
 * for settings and choices, and consumedSettingIds_ for items that only open a sub-group. update
 * looks each reported id up in the first index, then in the second, and changes the shared setting
 * and choice objects in place, so the maps see the change together. Changes and the accessors of
 * menu data check the queue first.
 */
#include "TarnwellCore/Panasonic/PanasonicDeviceMenuSet.h"

#include "TarnwellCore/UtilityHelpers/TWLXMLDocument.h"
#include "platform/foundation/AssertOn.h"

namespace TarnwellCore {

namespace {

std::map<QString, PanasonicSettingPtr> readSettings(const TWLXMLElement& menu) {
    std::map<QString, PanasonicSettingPtr> settings;
    // An item that fromElement can't read is skipped; of two with the same id the later one stays.
    for (const TWLXMLElement& item : menu.children("item"))
        if (auto setting = PanasonicDeviceSetting::fromElement(item)) settings[setting->id()] = setting;
    return settings;
}

}  // namespace

std::shared_ptr<PanasonicDeviceMenuSet> PanasonicDeviceMenuSet::fromData(const std::optional<QByteArray>& data,
                                                                         platform::DispatchQueuePtr queue) {
    if (!data) return nullptr;
    const auto document = TWLXMLDocument::parse(*data);
    if (!document) return nullptr;
    const TWLXMLElement menuset = document->root().firstChild("menuset");
    if (!menuset) return nullptr;
    const TWLXMLElement photoMenu = menuset.firstChild("photosettings").firstChild("menu");
    const TWLXMLElement quickMenu = menuset.firstChild("qmenu2").firstChild("menu");
    if (!photoMenu || !quickMenu) return nullptr;
    auto photo = readSettings(photoMenu);
    const auto quick = readSettings(quickMenu);
    if (photo.empty() || quick.empty()) return nullptr;

    auto set = std::make_shared<PanasonicDeviceMenuSet>();
    set->queue_ = std::move(queue);
    if (const TWLXMLElement titles = menuset.firstChild("titlelist")) {
        LanguageMap languages;
        for (const TWLXMLElement& language : titles.children("language")) {
            const auto code = language.attribute("code");
            if (!code) continue;
            std::map<QString, QString> entries;
            for (const TWLXMLElement& title : language.children("title")) {
                const auto id = title.attribute("id");
                const QString text = title.text();
                if (!id || text.isEmpty()) continue;
                entries[*id] = text;
            }
            languages[*code] = std::move(entries);
        }
        // A title list without usable languages gives an empty map, not none.
        set->languageMap_ = std::move(languages);
    }
    // A setting found in both menus is taken from the quick menu. This has to come before the
    // indexing below, or the indexes would point at setting objects that settings_ no longer
    // holds.
    for (const auto& [id, setting] : quick) photo[id] = setting;
    set->settings_ = std::move(photo);
    for (const auto& [id, setting] : set->settings_) {
        set->allItemsById_[id] = setting;
        for (const auto& choice : setting->allChoices()) set->allItemsById_[choice->id()] = choice;
        for (const auto& [consumed, value] : setting->consumedSettingIdValues()) set->consumedSettingIds_[consumed] = setting;
    }
    return set;
}

void PanasonicDeviceMenuSet::checkQueue() const {
    // A set made with a null queue skips the check.
    if (queue_) platform::assertOn(queue_);
}

void PanasonicDeviceMenuSet::update(const std::optional<QByteArray>& menuInfo) {
    checkQueue();
    if (!menuInfo) return;
    const auto document = TWLXMLDocument::parse(*menuInfo);
    if (!document) return;
    const TWLXMLElement info = document->root().firstChild("menuinfo");
    if (!info) return;
    // Collected afresh and stored only at the end, so the early returns above leave the previous
    // list in place. A setting whose item has no "enable" keeps its flag but isn't listed.
    QStringList enabled;
    for (const TWLXMLElement& group : info.childElements())
        for (const TWLXMLElement& item : group.children("item")) {
            const auto id = item.attribute("id");
            if (!id) continue;
            if (const auto indexed = allItemsById_.find(*id); indexed != allItemsById_.end()) {
                // Null when the id belongs to a choice: a choice takes the enabled flag, but only
                // a setting has a current value.
                const auto setting = std::dynamic_pointer_cast<PanasonicDeviceSetting>(indexed->second);
                if (const auto enable = item.attribute("enable")) {
                    indexed->second->setEnabled(*enable == QLatin1String("yes"));
                    if (indexed->second->enabled() && setting) enabled << setting->id();
                }
                if (const auto value = item.attribute("value"); value && setting) {
                    const auto& choices = setting->allChoicesByValue();
                    const auto choice = choices.find(*value);
                    // A value that matches no choice clears the current one instead of leaving an
                    // outdated one.
                    setting->setCurrentValue(choice == choices.end() ? nullptr : choice->second);
                }
            } else if (const auto consumed = consumedSettingIds_.find(*id); consumed != consumedSettingIds_.end()) {
                const PanasonicSettingPtr& setting = consumed->second;
                const auto prefix = setting->consumedSettingIdValues().find(*id);
                const auto value = item.attribute("value"), active = item.attribute("active");
                // Several sub-group items can belong to one setting, so an inactive one must not
                // overwrite the value set by the active one.
                if (prefix == setting->consumedSettingIdValues().end() || !value || !active || *active != QLatin1String("yes"))
                    continue;
                const auto& choices = setting->allChoicesByValue();
                // Sub-group choices are looked up by both command values: with the prefix "burst"
                // and a reported value "h", the key is "burst-h".
                const auto choice = choices.find(prefix->second + QLatin1Char('-') + *value);
                setting->setCurrentValue(choice == choices.end() ? nullptr : choice->second);
            }
        }
    enabledSettingIds_ = enabled;
}

void PanasonicDeviceMenuSet::updateCurrentValue(const PanasonicSettingPtr& setting, const PanasonicChoicePtr& choice) {
    checkQueue();
    // Unlike in update, an unknown or null choice leaves the current value alone here.
    if (setting) setting->updateCurrentValue(choice);
}

void PanasonicDeviceMenuSet::setHideEnabledChoices(const PanasonicSettingPtr& setting, bool hide) {
    checkQueue();
    if (setting) setting->setHideEnabledChoices(hide);
}

const QStringList& PanasonicDeviceMenuSet::enabledSettingIds() const {
    checkQueue();
    return enabledSettingIds_;
}

const std::map<QString, PanasonicSettingPtr>& PanasonicDeviceMenuSet::settings() const {
    checkQueue();
    return settings_;
}

const std::map<QString, std::shared_ptr<PanasonicEnableableValue>>& PanasonicDeviceMenuSet::allItemsById() const {
    checkQueue();
    return allItemsById_;
}

const std::map<QString, PanasonicSettingPtr>& PanasonicDeviceMenuSet::consumedSettingIds() const {
    checkQueue();
    return consumedSettingIds_;
}

const std::optional<PanasonicDeviceMenuSet::LanguageMap>& PanasonicDeviceMenuSet::languageMap() const {
    checkQueue();
    return languageMap_;
}

}  // namespace TarnwellCore
