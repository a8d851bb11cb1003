#pragma once
// The camera's settings menu from the all-menu document, kept current by the
// current-menu documents: settings, their choices, enabled flags, current
// values and the titles by language. Confined to one queue (the camera's
// worker queue): every change and every read happens there.

#include "TarnwellCore/Panasonic/PanasonicDeviceSetting.h"
#include "platform/foundation/DispatchQueue.h"

#include <QByteArray>
#include <QStringList>
#include <map>
#include <optional>

namespace TarnwellCore {

class PanasonicDeviceMenuSet {
public:
    using LanguageMap = std::map<QString, std::map<QString, QString>>;

    // None when the bytes are absent, not XML, or lack "menuset",
    // "photosettings", "qmenu2" or a setting in either menu.
    static std::shared_ptr<PanasonicDeviceMenuSet> fromData(const std::optional<QByteArray>& data,
                                                            platform::DispatchQueuePtr queue);

    // Applies a current-menu document; unusable bytes change nothing.
    void update(const std::optional<QByteArray>& menuInfo);
    // After a choice's command succeeded: it becomes its setting's current value.
    void updateCurrentValue(const PanasonicSettingPtr& setting, const PanasonicChoicePtr& choice);
    void setHideEnabledChoices(const PanasonicSettingPtr& setting, bool hide);

    const QStringList& enabledSettingIds() const;
    const std::map<QString, PanasonicSettingPtr>& settings() const;
    const std::map<QString, std::shared_ptr<PanasonicEnableableValue>>& allItemsById() const;
    const std::map<QString, PanasonicSettingPtr>& consumedSettingIds() const;
    // None without a "titlelist".
    const std::optional<LanguageMap>& languageMap() const;
    const platform::DispatchQueuePtr& queue() const { return queue_; }

private:
    void checkQueue() const;

    platform::DispatchQueuePtr queue_;
    QStringList enabledSettingIds_;
    std::map<QString, PanasonicSettingPtr> settings_;
    std::map<QString, std::shared_ptr<PanasonicEnableableValue>> allItemsById_;
    std::map<QString, PanasonicSettingPtr> consumedSettingIds_;
    std::optional<LanguageMap> languageMap_;
};

}  // namespace TarnwellCore
