// The connected camera's wrapper: setting its properties.

#include "dslr/TarnwellCameraSettings.h"
#include "dslr/TarnwellManager.h"

#include "TarnwellCore/Core/TWLCamera.h"
#include "TarnwellCore/Core/TWLVideoFormatProperty.h"
#include "TarnwellCore/Core/TWLVideoFormatPropertyValue.h"
#include "session/Current.h"
#include "support/WLog.h"

namespace tolva {

using namespace TarnwellCore;

namespace {
QString trueFalse(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
}  // namespace

// Drops each wanted setting that the camera lacks, does not offer right now or has no current
// value for, and sends the rest through setProperty. The completion gets the earlier values of the
// settings that were sent, on the main queue, once each of them has been answered. That list has
// the same shape as the wanted one, so a caller can pass it back in to undo the change.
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
    // Shared by the answers of one call and kept alive by their closures. The list of previous
    // values is complete before the first property is set; from then on only the counter changes,
    // so the lock guards the counter alone.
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
    // The full count stands before the first setProperty, because that call answers at once when
    // the property has gone. With three settings the counter runs 3, 2, 1, 0 and only the third
    // answer calls finish; counting up inside the loop could reach zero early.
    pending->left = int(passing.size());
    for (const auto& [setting, property] : passing) {
        const QString name = property->localizedDisplayName();
        WLog(QStringLiteral("TarnwellCamera applySettings: set ") + (name.isEmpty() ? QStringLiteral("n/a") : name) +
             QStringLiteral(" to ") + setting.second->stringValue());
        // Gathered in a loop of its own, so that no previous value is read after a set of this
        // batch has begun.
        pending->previous.append({setting.first, property->currentValue()});
    }
    for (const auto& [setting, property] : passing) {
        // A failed set counts as an answer too, so one refusal does not hold up the completion,
        // which is not told what failed.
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

// Sends one value through the manager's retryOnBusy and reports the outcome as a bool. With no
// camera, no such property or a null value, completion(false) runs at once on the caller's thread.
void TarnwellCamera::setProperty(TWLPropertyIdentifier identifier, const TWLPropertyValuePtr& value, bool setByTarnwellSettings,
                                 std::function<void(bool)> completion) const {
    // The closures below hold this local, the identifier and the model instead of the wrapper, so
    // a late answer does not touch a wrapper that has gone.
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
            // The property is looked up again on main when the command runs, as it may have gone
            // since the check above. A missing one must still answer, or retryOnBusy would be left
            // without a result.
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
            // Values that come from the settings themselves are not recorded again. Others are
            // loaded, changed and stored in one main-queue block, and a model without a record
            // stays without one. The completion below does not wait for that block.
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

// Video formats

namespace tolva {

namespace {
using FormatPtr = std::shared_ptr<TWLVideoFormatPropertyValue>;
qint64 area(const FormatPtr& v) { return qint64(v->frameSize().width()) * v->frameSize().height(); }
QString describe(const FormatPtr& v) { return v ? v->description() : QStringLiteral("none"); }
}  // namespace

// Picks one compression level and returns the candidates that have it, in their given order. The
// first candidate fixes the frame rate and size to look at; there, levels 3, 4, 5 and 2 are tried
// in turn, with its own level as the fallback. If the first is 1080p at 30 with level 5, another
// 1080p at 30 has level 4 and none has 3, level 4 wins. The list must come sorted, best first, and
// without nulls.
TarnwellCamera::VideoFormatValues TarnwellCamera::videoFormatCompressionPreference(const VideoFormatValues& candidates) {
    if (candidates.isEmpty()) return {};
    const FormatPtr& top = candidates.front();
    int64_t preferred = top->compressionLevel();
    for (const int64_t level : {3, 4, 5, 2}) {
        const bool found = std::any_of(candidates.begin(), candidates.end(), [&](const FormatPtr& v) {
            return v->frameRate() == top->frameRate() && v->frameSize() == top->frameSize() && v->compressionLevel() == level;
        });
        if (found) {
            preferred = level;
            break;
        }
    }
    VideoFormatValues result;
    // Other sizes and rates stay in when their level matches; the slow-motion choice needs them to
    // find a 1920-wide variant.
    for (const auto& v : candidates)
        if (v->compressionLevel() == preferred) result << v;
    return result;
}

std::pair<FormatPtr, FormatPtr> TarnwellCamera::chooseVideoFormatValues(const VideoFormatValues& validIn) {
    VideoFormatValues valid;
    for (const auto& v : validIn)
        if (v) valid << v;
    const auto device = Current::deviceSettings();
    // The cap is 60 unless the preset asks for the highest rate, so missing device settings also
    // give 60.
    const int cap = device && device->appleCameraPreset == QLatin1String("highestFrameRateFPS") ? 240 : 60;
    QStringList lines;
    for (int i = 0; i < valid.size(); ++i) lines << QStringLiteral("%1: %2").arg(i).arg(valid[i]->description());
    WLog(QStringLiteral("TarnwellCamera discoverVideoFormatPropertyValues: maxVideoFrameRate=%1 total of %2 values -")
             .arg(cap)
             .arg(valid.size()));
    WLog(lines.join(QLatin1Char('\n')));

    VideoFormatValues video;
    // Full 1080p below 36 frames per second: 25 and 30 pass, 50 and 60 do not. The highest rate
    // then goes first.
    for (const auto& v : valid)
        if (v->frameSize() == QSize(1920, 1080) && v->frameRate() < 36) video << v;
    std::stable_sort(video.begin(), video.end(), [](const FormatPtr& a, const FormatPtr& b) { return a->frameRate() > b->frameRate(); });
    if (video.isEmpty()) {
        // Without such a value, whatever fits inside 1920x1080 will do, largest area first:
        // 1280x720 (921,600 pixels) comes before 640x480 (307,200).
        for (const auto& v : valid)
            if (v->frameSize().width() <= 1920 && v->frameSize().height() <= 1080 && v->frameRate() < 36) video << v;
        std::stable_sort(video.begin(), video.end(), [](const FormatPtr& a, const FormatPtr& b) { return area(a) > area(b); });
    }
    FormatPtr forVideo;
    if (const auto preferred = videoFormatCompressionPreference(video); !preferred.isEmpty()) forVideo = preferred.front();
    if (video.isEmpty()) WLog(QStringLiteral("TarnwellCamera discoverVideoFormatPropertyValues: no 1080p value found"));

    VideoFormatValues fast;
    for (const auto& v : valid)
        if (v->frameRate() >= 50 && v->frameRate() <= cap) fast << v;
    // The setting decides which quality leads. By rate, 1920x1080 at 120 beats 3840x2160 at 60, if
    // the cap lets 120 in; by area, the larger picture wins and the rate only breaks ties.
    if (device && device->highFPSCameraChoice == QLatin1String("usbCameraFramerate")) {
        std::stable_sort(fast.begin(), fast.end(), [](const FormatPtr& a, const FormatPtr& b) {
            if (a->frameRate() != b->frameRate()) return a->frameRate() > b->frameRate();
            return area(a) > area(b);
        });
    } else {
        std::stable_sort(fast.begin(), fast.end(), [](const FormatPtr& a, const FormatPtr& b) {
            if (area(a) != area(b)) return area(a) > area(b);
            return a->frameRate() > b->frameRate();
        });
    }
    FormatPtr forSlowmo;
    const auto preferredFast = videoFormatCompressionPreference(fast);
    if (preferredFast.isEmpty()) {
        WLog(QStringLiteral("TarnwellCamera discoverVideoFormatPropertyValues: no fast-format value found"));
    } else {
        forSlowmo = preferredFast.front();
        // A wider format gives way to a 1920-wide one of exactly the same rate and compression
        // level, so 3840x2160 at 60 becomes 1920x1080 at 60 when that is offered. Otherwise the
        // wide one stays.
        if (forSlowmo->frameSize().width() > 1920) {
            for (const auto& v : preferredFast) {
                if (v->frameSize().width() == 1920 && v->frameRate() == forSlowmo->frameRate()) {
                    WLog(QStringLiteral("TarnwellCamera discoverVideoFormatPropertyValues: using 1080p variant over ") +
                         QString::number(double(forSlowmo->frameSize().width()), 'f', 1) + QStringLiteral(" width variant"));
                    forSlowmo = v;
                    break;
                }
            }
        }
    }
    WLog(QStringLiteral("TarnwellCamera discoverVideoFormatPropertyValues: 1080p = ") + describe(forVideo) +
         QStringLiteral(", fast-format = ") + describe(forSlowmo));
    return {forVideo, forSlowmo};
}

// Keeps value, description and flag in step for both uses. A null choice clears all three, so
// nothing remains from an earlier discovery.
void TarnwellCamera::discoverVideoFormatPropertyValues(const TWLVideoFormatProperty& property) {
    const auto [video, slowmo] = chooseVideoFormatValues(property.validSettableVideoFormatValues());
    videoFormatValueForVideo = video;
    videoFormatValueForSlowmo = slowmo;
    videoFormatPropertyValueForVideo = video ? std::optional(video->description()) : std::nullopt;
    videoFormatPropertyValueForSlowmo = slowmo ? std::optional(slowmo->description()) : std::nullopt;
    facts.hasVideoFormatForVideo = video != nullptr;
    facts.hasVideoFormatForSlowmo = slowmo != nullptr;
}

}  // namespace tolva
