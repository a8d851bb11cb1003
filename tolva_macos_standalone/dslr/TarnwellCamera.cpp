// The connected camera's wrapper: setting its properties.

#include "dslr/TarnwellCameraSettings.h"
#include "dslr/TarnwellManager.h"

#include "TarnwellCore/Core/TWLCamera.h"
#include "support/WLog.h"

namespace tolva {

using namespace TarnwellCore;

namespace {
QString trueFalse(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
}  // namespace

void TarnwellCamera::applySettings(const QList<PropertySetting>& wanted, bool setByTarnwellSettings,
                                   std::function<void(QList<PropertySetting>)> completion) const {
    WLog(QStringLiteral("TarnwellCamera applySettings() setByTarnwellSettings=") + trueFalse(setByTarnwellSettings));
    QList<std::pair<PropertySetting, TWLCameraPropertyPtr>> passing;
    for (const auto& setting : wanted) {
        const auto property = camera ? camera->propertyWithIdentifier(setting.first) : nullptr;
        if (!property || !setting.second) continue;
        const auto valid = property->validSettableValues();
        if (valid.isEmpty() || !property->currentValue()) continue;
        const bool offered = std::any_of(valid.begin(), valid.end(), [&](const TWLPropertyValuePtr& v) {
            return v && setting.second->isEqual(*v);
        });
        if (offered) passing.append({setting, property});
    }
    struct Pending {
        std::mutex m;
        int left = 0;
        QList<PropertySetting> previous;
        std::function<void(QList<PropertySetting>)> completion;
    };
    auto pending = std::make_shared<Pending>();
    pending->completion = std::move(completion);
    auto finish = [pending] {
        platform::DispatchQueue::main()->async([pending] {
            if (pending->completion) pending->completion(pending->previous);
        });
    };
    if (passing.isEmpty()) {
        finish();
        return;
    }
    pending->left = int(passing.size());
    for (const auto& [setting, property] : passing) {
        const QString name = property->localizedDisplayName();
        WLog(QStringLiteral("TarnwellCamera applySettings: set ") + (name.isEmpty() ? QStringLiteral("n/a") : name) +
             QStringLiteral(" to ") + setting.second->stringValue());
        pending->previous.append({setting.first, property->currentValue()});
    }
    for (const auto& [setting, property] : passing) {
        setProperty(setting.first, setting.second, setByTarnwellSettings, [pending, finish](bool) {
            bool last = false;
            {
                std::lock_guard lock(pending->m);
                last = --pending->left == 0;
            }
            if (last) finish();
        });
    }
}

void TarnwellCamera::setProperty(TWLPropertyIdentifier identifier, const TWLPropertyValuePtr& value, bool setByTarnwellSettings,
                                 std::function<void(bool)> completion) const {
    const auto libraryCamera = camera;
    const auto property = libraryCamera ? libraryCamera->propertyWithIdentifier(identifier) : nullptr;
    if (!property || !value) {
        if (completion) completion(false);
        return;
    }
    QString name = property->localizedDisplayName();
    if (name.isEmpty()) name = QStringLiteral("property %1").arg(qulonglong(identifier));
    WLog(QStringLiteral("TarnwellCamera setProperty: ") + name + QStringLiteral(" -> ") + value->stringValue() +
         QStringLiteral(", setByTarnwellSettings=") + trueFalse(setByTarnwellSettings));
    const QString model = this->model;
    TarnwellManager::shared().retryOnBusy(
        [libraryCamera, identifier, value](TarnwellManager::CommandCompletion answer) {
            platform::DispatchQueue::main()->async([libraryCamera, identifier, value, answer] {
                const auto property = libraryCamera->propertyWithIdentifier(identifier);
                if (!property) {
                    answer(TarnwellManager::unknownError());
                    return;
                }
                property->setValue(value, answer);
            });
        },
        0, false, false,
        [name, value, model, libraryCamera, identifier, setByTarnwellSettings,
         completion = std::move(completion)](const std::optional<platform::Error>& error) {
            if (error) {
                WLog(QStringLiteral("TarnwellCamera setProperty, ERROR setting ") + name + QStringLiteral(" to ") +
                     value->stringValue() + QStringLiteral(": ") + error->localizedDescription());
                if (completion) completion(false);
                return;
            }
            if (!setByTarnwellSettings) {
                platform::DispatchQueue::main()->async([model, libraryCamera, identifier, value] {
                    auto stored = TarnwellCameraSettings::forModel(model);
                    const auto property = libraryCamera->propertyWithIdentifier(identifier);
                    if (!stored || !property) return;
                    stored->recordPropertyChange(*property, value);
                    stored->storeForModel(model);
                });
            }
            if (completion) completion(true);
        });
}

}  // namespace tolva
