// The property side of a Panasonic camera: backup stores filled from the
// camera's reports, the six menu-backed properties, observers, value sets,
// the lens ranges and the fixed values of a connection. Main queue.

#include "Exvara/TWLApertureValue.h"
#include "Exvara/TWLExposureStops.h"
#include "Exvara/TWLShutterSpeedValue.h"
#include "TarnwellCore/Core/TWLCoreLocalizedString.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TarnwellCoreVersion.h"
#include "TarnwellCore/Panasonic/PanasonicCamera.h"

#include "TarnwellCore/Panasonic/PanasonicLocalization.h"
#include "TarnwellCore/Panasonic/PanasonicMenuItemId.h"
#include "TarnwellCore/Core/TWLLegacyPropertyProxy.h"
#include "TarnwellCore/Panasonic/PanasonicService.h"
#include "TarnwellCore/Panasonic/PanasonicStopsValue.h"
#include "TarnwellCore/Panasonic/PanasonicValueConversions.h"

#include <QUuid>
#include <set>

namespace TarnwellCore {

namespace {

using ExposureValue = std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>;
platform::Error failure(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
platform::DispatchQueuePtr mainQueue() { return platform::DispatchQueue::main(); }

// Gives null for anything that is not an exposure value, so callers use it as a type test as well
// as a conversion.
ExposureValue exposureOf(const QVariant& value) {
    return value.canConvert<ExposureValue>() ? value.value<ExposureValue>() : nullptr;
}

// Exposure values compare by value, everything else as variants.
bool sameValue(const QVariant& a, const QVariant& b) {
    const auto x = exposureOf(a), y = exposureOf(b);
    // If just one side is an exposure value the two are unequal, without trying the variant
    // comparison below. Two plain values reach that comparison.
    if (x || y) return x && y && x->isEqual(*y);
    return a == b;
}

// The token is the key of an observer in its map, so the exact text handed out here is what the
// remove methods need back.
QString newToken() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

}  // namespace

// Null means that there is no menu set, that this set has no item for the property, or that the
// item is not among its settings. Callers treat the three alike.
PanasonicSettingPtr PanasonicCamera::menuSetting(TWLPropertyIdentifier identifier) const {
    if (!menuSet_) return nullptr;
    const auto item = PanasonicMenuValues::menuItem(identifier, menuSet_.get());
    if (!item) return nullptr;
    const auto& settings = menuSet_->settings();
    const auto it = settings.find(rawValue(*item));
    return it == settings.end() ? nullptr : it->second;
}

// The backup store wins over the menu, so a menu value shows through only while no backup entry
// exists. An invalid variant means that no value is known.
QVariant PanasonicCamera::currentValue(TWLPropertyIdentifier identifier) const {
    if (auto it = backupPropertyValues_.find(identifier); it != backupPropertyValues_.end()) return it->second;
    const auto setting = menuSetting(identifier);
    if (!setting || !setting->currentValue()) return {};
    const auto item = panasonicMenuItemIdFromRawValue(setting->id());
    return item ? PanasonicMenuValues::universalValue(*item, setting->currentValue()->valueKey()) : QVariant();
}

// An entry in the backup store shadows the menu even when its list is empty. After
// setBackupSettableValues stores an empty list, this returns nullopt and does not look at the menu
// choices. The hidden flag acts on backup lists alone, as the menu path does not read it.
std::optional<QVariantList> PanasonicCamera::validSettableValues(TWLPropertyIdentifier identifier) const {
    if (auto it = backupPropertySettableValues_.find(identifier); it != backupPropertySettableValues_.end()) {
        if (hiddenBackupSettableValueIdentifiers_.count(identifier) && hiddenBackupSettableValueIdentifiers_.at(identifier))
            return std::nullopt;
        return it->second.isEmpty() ? std::nullopt : std::optional(it->second);
    }
    const auto setting = menuSetting(identifier);
    const auto item = setting ? panasonicMenuItemIdFromRawValue(setting->id()) : std::nullopt;
    if (!item) return std::nullopt;
    QVariantList values;
    bool allExposure = true;
    for (const auto& choice : setting->offeredChoices().value_or(QList<PanasonicChoicePtr>{})) {
        const QVariant value = PanasonicMenuValues::universalValue(*item, choice->valueKey());
        // A choice with no universal counterpart is left out, so the result can be shorter than
        // the list the menu offers.
        if (!value.isValid()) continue;
        allExposure = allExposure && exposureOf(value);
        values << value;
    }
    if (values.isEmpty()) return std::nullopt;
    // The comparator dereferences exposureOf without a check, which holds only because allExposure
    // proved that every value is an exposure. One value of another kind leaves the whole list in
    // menu order.
    if (allExposure)
        std::stable_sort(values.begin(), values.end(),
                         [](const QVariant& a, const QVariant& b) { return exposureOf(a)->compare(*exposureOf(b)) == Exvara::TWLComparisonResult::OrderedAscending; });
    return values;
}

// Drops the difference between nothing known and nothing settable: both come back as an empty
// list.
QVariantList PanasonicCamera::validSettableValuesForProperty(TWLPropertyIdentifier identifier) const {
    return validSettableValues(identifier).value_or(QVariantList{});
}

// The fallback applies to each title, not to a whole language. If the table for
// localizationCountryCode_ exists but lacks this title, the fallback table is still searched. With
// no language map the result is nullopt, which callers turn into an empty string.
std::optional<QString> PanasonicCamera::menuTitle(const PanasonicLocalizable& item) const {
    if (!menuSet_ || !menuSet_->languageMap() || menuSet_->languageMap()->empty()) return std::nullopt;
    const auto& languages = *menuSet_->languageMap();
    auto lookup = [&](const QString& titleId) -> std::optional<QString> {
        for (const QString& code : {localizationCountryCode_, fallbackLocalizationCountryCode_}) {
            const auto table = languages.find(code);
            if (table == languages.end()) continue;
            if (auto it = table->second.find(titleId); it != table->second.end()) return it->second;
        }
        return std::nullopt;
    };
    // A choice inside a group reads as "parent: child". If the parent has no title, the child's
    // title stands alone through the last return. If only the child's title is missing, the text
    // ends after the colon and space.
    if (const auto* choice = dynamic_cast<const PanasonicDeviceMenuItemGroupChoice*>(&item); choice && choice->parentChoice())
        if (const auto parent = lookup(choice->parentChoice()->titleId()))
            return *parent + QStringLiteral(": ") + lookup(item.titleId()).value_or(QString());
    return lookup(item.titleId());
}

// Either kind of backup entry moves the name from the camera's menu to the library's own text. A
// menu setting without a title gives an empty string and does not fall back to the library name.
QString PanasonicCamera::localizedDisplayNameForProperty(TWLPropertyIdentifier identifier) const {
    const bool backed = backupPropertyValues_.count(identifier) || backupPropertySettableValues_.count(identifier);
    if (!backed)
        if (const auto setting = menuSetting(identifier)) return menuTitle(*setting).value_or(QString());
    return PanasonicLocalization::localizedDisplayName(identifier).value_or(QString());
}

// The order of the tests matters: exposure values format themselves whatever their source, backed
// properties use library text, and only then is the menu asked. setBackupValue stores a value
// before calling this, so a newly backed property already takes the library path.
QString PanasonicCamera::localizedDisplayValueForValue(const QVariant& value, TWLPropertyIdentifier identifier) const {
    if (const auto exposure = exposureOf(value)) return exposure->localizedDisplayValue();
    if (backupPropertyValues_.count(identifier) || backupPropertySettableValues_.count(identifier))
        return PanasonicLocalization::localizedDisplayValue(value, identifier).value_or(QString());
    const auto setting = menuSetting(identifier);
    if (!setting) return {};
    // Goes back from the universal value to the camera's own key, because the titles hang on the
    // menu choices and those are found by that key.
    const auto text = PanasonicMenuValues::panasonicRawValue(value, identifier, setting->offeredChoices());
    if (!text) return {};
    const auto it = setting->allChoicesByValue().find(*text);
    if (it == setting->allChoicesByValue().end()) return {};
    // Single shots read as the library's own text, whatever the menu calls them.
    if (identifier == TWLPropertyIdentifier::DriveMode && PanasonicMenuValues::wholeNumber(value) == 0)
        return TWLCoreLocalizedString(QStringLiteral("EOSDriveModeSingle"), QStringLiteral("CanonDriveModes"));
    return menuTitle(*it->second).value_or(QString());
}

QString PanasonicCamera::localizedDisplayValueForProperty(TWLPropertyIdentifier identifier) const {
    const QVariant value = currentValue(identifier);
    return value.isValid() ? localizedDisplayValueForValue(value, identifier) : QString();
}

// The set removes duplicates between the three sources, so a property with both a backup value and
// a menu item appears once. The result is in identifier order, not in order of arrival.
QList<TWLPropertyIdentifier> PanasonicCamera::knownProperties() const {
    std::set<TWLPropertyIdentifier> known;
    for (const auto& [identifier, value] : backupPropertyValues_) known.insert(identifier);
    for (const auto& [identifier, values] : backupPropertySettableValues_) known.insert(identifier);
    for (auto identifier : knownPropertiesFromMenuSet_.value_or(QList<TWLPropertyIdentifier>{})) known.insert(identifier);
    return QList<TWLPropertyIdentifier>(known.begin(), known.end());
}

// Keeps the order of the ids and skips those with no known menu item or no matching property.
// Repeats are not removed here; the overload without arguments does that when it merges.
QList<TWLPropertyIdentifier> PanasonicCamera::knownProperties(const QStringList& settingIds) {
    QList<TWLPropertyIdentifier> result;
    for (const QString& id : settingIds)
        if (const auto item = panasonicMenuItemIdFromRawValue(id))
            if (const auto property = PanasonicMenuValues::propertyIdentifier(*item)) result << *property;
    return result;
}

// The change has to run inside the callback, between the will and did calls, so that key observers
// see the old state before it and the new one after it. Both keys are announced because the same
// list is observed under two names. The wrapper is told only if it already exists; this does not
// create it.
void PanasonicCamera::announceKnownProperties(const std::function<void()>& change) {
    willChangeValue(QStringLiteral("knownProperties"));
    willChangeValue(QLatin1String(KnownPropertyIdentifiersKey));
    change();
    didChangeValue(QStringLiteral("knownProperties"));
    didChangeValue(QLatin1String(KnownPropertyIdentifiersKey));
    if (propertyAPIWrapper_) propertyAPIWrapper_->knownPropertiesDidChange();
}

// Built on first use, since shared_from_this works only once a shared pointer owns the camera. It
// must therefore not be called from the constructor.
LegacyPropertyAPIWrapper& PanasonicCamera::propertyAPIWrapper() {
    if (!propertyAPIWrapper_) {
        auto self = shared_from_this();
        propertyAPIWrapper_ = std::make_unique<LegacyPropertyAPIWrapper>(self, self);
    }
    return *propertyAPIWrapper_;
}

TWLCameraPropertyPtr PanasonicCamera::propertyWithIdentifier(TWLPropertyIdentifier identifier) {
    return propertyAPIWrapper().propertyWithIdentifier(identifier);
}

QList<TWLCameraPropertyPtr> PanasonicCamera::populatedPropertiesInCategory(TWLPropertyCategory category) {
    return propertyAPIWrapper().populatedPropertiesInCategory(category);
}

std::shared_ptr<TWLPropertyProxy> PanasonicCamera::proxyForProperty(TWLPropertyIdentifier identifier) {
    // The subscript adds an empty slot for a new identifier and the reference fills it in place.
    // Later calls for the same identifier return the same proxy.
    auto& proxy = propertyProxyStore_[identifier];
    if (!proxy) proxy = TWLLegacyPropertyProxy::create(identifier, shared_from_this(), TWLLegacyPropertyProxy::FirstText::ofValue);
    return proxy;
}

// An invalid variant means removal. Storing an equal value or removing an absent one returns
// early, so repeated reports from the camera cause no announcement and no observer calls.
void PanasonicCamera::setBackupValue(const QVariant& value, TWLPropertyIdentifier identifier, bool notify) {
    const auto it = backupPropertyValues_.find(identifier);
    if (it != backupPropertyValues_.end() && value.isValid() && sameValue(it->second, value)) return;
    if (it == backupPropertyValues_.end() && !value.isValid()) return;
    // This also runs when an existing value is merely replaced, so a known properties announcement
    // does not prove that the list itself changed.
    announceKnownProperties([&] {
        if (value.isValid()) backupPropertyValues_[identifier] = value;
        else backupPropertyValues_.erase(identifier);
    });
    // Without notify the value is still stored and announced above; only the property's own
    // observers are passed over.
    if (!notify) return;
    const QString text = value.isValid() ? localizedDisplayValueForValue(value, identifier) : QString();
    // The loop runs over a copy, so an observer may add or remove observers from inside its call.
    // One removed during the round is still called in that round.
    if (auto observers = propertyObservers_.find(identifier); observers != propertyObservers_.end())
        for (const auto& [token, observer] : std::map(observers->second))
            if (observer) observer(identifier, value, text);
}

// Nullopt and an empty list differ: nullopt erases the entry and lets the menu choices show again,
// while an empty list stays and keeps them covered. Equal lists are not filtered out here;
// updateSettableValues does that for its callers.
void PanasonicCamera::setBackupSettableValues(const std::optional<QVariantList>& values, TWLPropertyIdentifier identifier,
                                              bool notify) {
    announceKnownProperties([&] {
        if (values) backupPropertySettableValues_[identifier] = *values;
        else backupPropertySettableValues_.erase(identifier);
    });
    if (notify) notifySettableValuesObservers(identifier);
}

void PanasonicCamera::notifySettableValuesObservers(TWLPropertyIdentifier identifier) {
    const auto observers = settableValueObservers_.find(identifier);
    if (observers == settableValueObservers_.end()) return;
    // Read back through validSettableValues rather than passed in, so observers see the same
    // result as a direct query. A hidden, empty or erased list with no menu choices behind it
    // arrives as an empty list.
    const QVariantList values = validSettableValues(identifier).value_or(QVariantList{});
    for (const auto& [token, observer] : std::map(observers->second))
        if (observer) observer(identifier, values);
}

// Called after the menu set has changed, with the setting translated back to its property.
// Settings that map to no property are ignored. Settable value observers are told too, whether or
// not there are any value observers.
void PanasonicCamera::notifyObservers(const PanasonicSettingPtr& setting) {
    const auto item = panasonicMenuItemIdFromRawValue(setting->id());
    const auto identifier = item ? PanasonicMenuValues::propertyIdentifier(*item) : std::nullopt;
    if (!identifier) return;
    if (auto observers = propertyObservers_.find(*identifier); observers != propertyObservers_.end() && !observers->second.empty()) {
        // currentValue prefers the backup store, so if the property has a backup value, observers
        // receive that one and not the menu's.
        const QVariant value = currentValue(*identifier);
        const QString text = value.isValid() ? localizedDisplayValueForValue(value, *identifier) : QString();
        for (const auto& [token, observer] : std::map(observers->second))
            if (observer) observer(*identifier, value, text);
    }
    notifySettableValuesObservers(*identifier);
}

// On connection each of the five gets zero and its observers are told. On disconnection the
// entries are removed, and PowerSource alone goes without telling its observers, because both
// halves of the notify condition are then false. A second call with the same argument changes
// nothing, as setBackupValue filters it.
void PanasonicCamera::setFixedPropertyValues(bool connected) {
    const TWLPropertyIdentifier fixed[] = {TWLPropertyIdentifier::PowerSource, TWLPropertyIdentifier::InCameraBracketingEnabled,
                                           TWLPropertyIdentifier::MirrorLockupEnabled, TWLPropertyIdentifier::MirrorLockupStage,
                                           TWLPropertyIdentifier::DOFPreviewEnabled};
    for (auto identifier : fixed)
        setBackupValue(connected ? QVariant(qulonglong(0)) : QVariant(), identifier,
                       connected || identifier != TWLPropertyIdentifier::PowerSource);
}

// The block is not called with the present value; it hears of later changes only. The caller must
// keep the token to remove it.
QString PanasonicCamera::observeChangesToProperty(TWLPropertyIdentifier identifier, ValueObserver block) {
    const QString token = newToken();
    propertyObservers_[identifier][token] = std::move(block);
    return token;
}

void PanasonicCamera::removePropertyObserverForProperty(TWLPropertyIdentifier identifier, const QString& token) {
    // An unknown identifier or token is ignored, so removing twice does no harm.
    if (auto it = propertyObservers_.find(identifier); it != propertyObservers_.end()) it->second.erase(token);
}

QString PanasonicCamera::observeValidSettableValuesForProperty(TWLPropertyIdentifier identifier, SettableValuesObserver block) {
    const QString token = newToken();
    settableValueObservers_[identifier][token] = std::move(block);
    return token;
}

void PanasonicCamera::removeSettableValuesObserverForProperty(TWLPropertyIdentifier identifier, const QString& token) {
    if (auto it = settableValueObservers_.find(identifier); it != settableValueObservers_.end()) it->second.erase(token);
}

// ---- Lens ranges (reply parsed on cameraQueue, applied on the main queue)

void PanasonicCamera::applyLensInfo(const QStringList& parts) {
    std::weak_ptr<PanasonicCamera> weak = weak_from_this();
    // Holds the camera weakly, so a reply that outlives it is dropped. The changes are queued in
    // the order written: apertures, shutter speeds, lens status.
    auto apply = [weak](std::function<void(PanasonicCamera&)> change) {
        mainQueue()->async([weak, change] {
            if (auto self = weak.lock()) change(*self);
        });
    };
    const auto firstStops = PanasonicStopsValue::fromString(parts[1]);
    const auto secondStops = PanasonicStopsValue::fromString(parts[2]);
    const auto first = firstStops ? PanasonicInterop::apertureFromPanasonicStops(*firstStops) : nullptr;
    const auto second = secondStops ? PanasonicInterop::apertureFromPanasonicStops(*secondStops) : nullptr;
    // A range exists only if both ends parse and the second compares greater than the first. Two
    // equal ends therefore go to the else branch and give an empty aperture list.
    if (first && second && second->compare(*first) == Exvara::TWLComparisonResult::OrderedDescending) {
        // If no stops come back for a valid range, nothing is applied and the earlier aperture
        // list stays, unlike in the else branch, which clears it.
        if (const auto stops = Exvara::TWLExposureStops::stopsBetween(first->stopsFromF8(), second->stopsFromF8(), 5); !stops.isEmpty()) {
            QVariantList apertures;
            for (const auto& s : stops)
                if (auto aperture = Exvara::TWLApertureValue::initWithStopsFromF8(s)) apertures << QVariant::fromValue(ExposureValue(aperture));
            apply([apertures](PanasonicCamera& camera) { camera.updateSettableValues(apertures, TWLPropertyIdentifier::Aperture); });
        }
    } else {
        apply([](PanasonicCamera& camera) {
            camera.setBackupSettableValues(QVariantList{}, TWLPropertyIdentifier::Aperture, true);
        });
    }
    // This one upper bound, 64 as a quotient, is swapped for -1536/256, which is -6, before
    // parsing. The test is on the text, so the same number written in another way is not replaced.
    const QString upperText = parts[4] == QLatin1String("16384/256") ? QStringLiteral("-1536/256") : parts[4];
    const auto lowerStops = PanasonicStopsValue::fromString(parts[3]);
    const auto upperStops = PanasonicStopsValue::fromString(upperText);
    const auto lower = lowerStops ? PanasonicInterop::stopsFromPanasonicStops(*lowerStops) : std::nullopt;
    const auto upper = upperStops ? PanasonicInterop::stopsFromPanasonicStops(*upperStops) : std::nullopt;
    // A missing bound or an empty range leaves the previous shutter speeds in place; there is no
    // clearing branch as there is for apertures.
    if (lower && upper)
        if (const auto stops = Exvara::TWLExposureStops::stopsBetween(*lower, *upper, 5); !stops.isEmpty()) {
            // Bulb is put in by hand ahead of the computed speeds, as it is not taken from the
            // stops between the two bounds.
            QVariantList speeds{QVariant::fromValue(ExposureValue(Exvara::TWLShutterSpeedValue::bulbShutterSpeed()))};
            for (const auto& s : stops)
                if (auto speed = Exvara::TWLShutterSpeedValue::initWithStopsFromASecond(s)) speeds << QVariant::fromValue(ExposureValue(speed));
            apply([speeds](PanasonicCamera& camera) { camera.updateSettableValues(speeds, TWLPropertyIdentifier::ShutterSpeed); });
        }
    if (parts.size() >= 8) {
        bool ok = false;
        // Text that is not a number leaves the lens status as it was, rather than counting as
        // zero.
        const qlonglong attached = parts[7].toLongLong(&ok);
        if (ok) apply([attached](PanasonicCamera& camera) { camera.updateLensStatus(attached); });
    }
}

// Lens replies may repeat, so an identical list is dropped before observers hear of it. The order
// counts: the same values rearranged are stored as new. The sizes are compared first because
// std::equal is given no end for the second list.
void PanasonicCamera::updateSettableValues(const QVariantList& values, TWLPropertyIdentifier identifier) {
    if (const auto current = validSettableValues(identifier); current && current->size() == values.size() &&
        std::equal(current->begin(), current->end(), values.begin(), sameValue))
        return;
    setBackupSettableValues(values, identifier, true);
}

void PanasonicCamera::updateLensStatus(int64_t value) {
    // Reduces the report to 1 or 0: 3 becomes 1, while 0 and -1 become 0.
    const QVariant status(qulonglong(value > 0 ? 1 : 0));
    if (currentValue(TWLPropertyIdentifier::LensStatus) == status) return;
    setBackupValue(status, TWLPropertyIdentifier::LensStatus, true);
}

// ---- Setting values

void PanasonicCamera::setValue(const QVariant& value, TWLPropertyIdentifier identifier, TWLErrorCompletion completion) {
    setValue(value, identifier, std::move(completion), nullptr);
}

// Tries the menu first, then the direct exposure command, and otherwise answers NotAvailable. A
// value the menu cannot translate or find falls through to the later steps instead of failing at
// once. A null queue means that the completion runs on the main queue.
void PanasonicCamera::setValue(const QVariant& value, TWLPropertyIdentifier identifier, TWLErrorCompletion completion,
                               const platform::DispatchQueuePtr& callbackQueue) {
    const auto queue = callbackQueue ? callbackQueue : mainQueue();
    // This wrapper is callable even when the caller gave no completion, which is why
    // setExposureSetting can call it without a test.
    ErrorCallback callback = [completion, queue](const std::optional<platform::Error>& error) {
        if (completion) TWLCameraBase::deliverError(queue, completion, error);
    };
    if (const auto setting = menuSetting(identifier)) {
        const auto text = PanasonicMenuValues::panasonicRawValue(value, identifier, setting->offeredChoices());
        const auto it = text ? setting->allChoicesByValue().find(*text) : setting->allChoicesByValue().end();
        if (it != setting->allChoicesByValue().end()) {
            const PanasonicChoicePtr choice = it->second;
            // A choice inside a group takes two commands. The parent goes out with a null setting,
            // so sendMenuChoice neither records it as the current value nor tells observers; only
            // the child's success does that.
            if (const auto parent = choice->parentChoice()) {
                std::weak_ptr<PanasonicCamera> weak = weak_from_this();
                const auto parentChoice = std::const_pointer_cast<PanasonicDeviceMenuItemGroupChoice>(parent);
                // The parent first; the child follows whatever the parent's answer.
                return sendMenuChoice(parentChoice, nullptr, [weak, choice, setting, callback](const auto&) {
                    auto self = weak.lock();
                    // The camera may go away between the two commands. The caller still gets an
                    // answer, though the child is not sent.
                    if (!self) return callback(failure(TWLErrorCode::GenericProtocolFailure));
                    self->sendMenuChoice(choice, setting, callback);
                });
            }
            return sendMenuChoice(choice, setting, callback);
        }
    }
    if (identifier == TWLPropertyIdentifier::ShutterSpeed || identifier == TWLPropertyIdentifier::Aperture)
        return setExposureSetting(value, identifier, callback);
    callback(failure(TWLErrorCode::NotAvailable));
}

void PanasonicCamera::sendMenuChoice(const PanasonicChoicePtr& choice, const PanasonicSettingPtr& setting, ErrorCallback callback) {
    PanasonicRequestHandler::Query query{{"mode", choice->commandMode()}, {"type", choice->commandType()}, {"value", choice->commandValue()}};
    // The fourth field is sent only for choices that have one.
    if (choice->commandValue2()) query.append({"value2", *choice->commandValue2()});
    std::weak_ptr<PanasonicCamera> weak = weak_from_this();
    // A reply the result check rejects stores nothing.
    sendCommand(query, [weak, choice, setting, callback](const std::optional<platform::Error>& error) {
        auto self = weak.lock();
        // The menu set is tested again because it can be gone by the time the reply arrives. A
        // null setting marks a group parent, for which nothing is stored.
        if (!error && self && setting && self->menuSet_) {
            // Must come before notifyObservers, which reads the value back from the menu set and
            // would otherwise report the old one.
            self->menuSet_->updateCurrentValue(setting, choice);
            self->notifyObservers(setting);
        }
        // Runs last, so observers have been told by the time the caller hears of success. It also
        // runs when the camera is gone.
        if (callback) callback(error);
    }, true);
}

void PanasonicCamera::setExposureSetting(const QVariant& value, TWLPropertyIdentifier identifier, ErrorCallback callback) {
    const auto exposure = exposureOf(value);
    std::optional<QString> raw;
    if (auto aperture = std::dynamic_pointer_cast<Exvara::TWLApertureValue>(exposure)) raw = PanasonicInterop::rawPanasonicValue(*aperture);
    if (auto speed = std::dynamic_pointer_cast<Exvara::TWLShutterSpeedValue>(exposure)) raw = PanasonicInterop::rawPanasonicValue(*speed);
    // A value that is no exposure gives null in both casts and ends here, before any protection is
    // set or any command is sent.
    if (!raw) return callback(failure(TWLErrorCode::InvalidInput));
    // Set before sending, because live view frames that arrive while the command is under way
    // still carry the old value and would overwrite the new one.
    ignoreFromLiveViewUntil_[identifier] = {value, platform::Clock::shared().now() + platform::seconds(liveViewProtection)};
    const QString type = identifier == TWLPropertyIdentifier::Aperture ? QStringLiteral("focal") : QStringLiteral("shtrspeed");
    std::weak_ptr<PanasonicCamera> weak = weak_from_this();
    sendCommand({{"mode", "setsetting"}, {"type", type}, {"value", *raw}},
                [weak, value, identifier, callback](const std::optional<platform::Error>& error) {
        auto self = weak.lock();
        if (error) {
            // The camera refused the value, so live view must be heard again at once. After a
            // success the entry stays until a frame shows the new value or the time runs out.
            if (self) self->ignoreFromLiveViewUntil_.erase(identifier);
            return callback(error);
        }
        // Stored directly rather than through setValueFromLiveView, so observers hear of it with
        // the reply. A later frame with the same value is then filtered out as equal.
        if (self) self->setBackupValue(value, identifier, true);
        callback(std::nullopt);
    }, true);
}

// Only reads the entry: a lapsed one counts as not pending but stays in the map until the next
// live view value or a new setting replaces it.
bool PanasonicCamera::hasPendingLiveViewProtection(TWLPropertyIdentifier identifier) const {
    const auto it = ignoreFromLiveViewUntil_.find(identifier);
    return it != ignoreFromLiveViewUntil_.end() && platform::Clock::shared().now() < it->second.until;
}

// Suppose f/4 was just set over f/2.8. Frames still showing f/2.8 are dropped, the first one
// showing f/4 ends the protection, and a later f/5.6 is accepted even if the time has not run out.
// Properties without an entry go straight to the store.
void PanasonicCamera::setValueFromLiveView(const QVariant& value, TWLPropertyIdentifier identifier, bool notify) {
    if (auto it = ignoreFromLiveViewUntil_.find(identifier); it != ignoreFromLiveViewUntil_.end()) {
        if (sameValue(it->second.value, value)) ignoreFromLiveViewUntil_.erase(it);
        // The protection lapses after a while; until then older frames are dropped.
        else if (platform::Clock::shared().now() < it->second.until) return;
        else ignoreFromLiveViewUntil_.erase(it);
    }
    setBackupValue(value, identifier, notify);
}

// Builds the report line by line and joins it as UTF-8 text. It needs panasonicService_ to be set,
// while the capabilities and menu sections are left out when their data is absent.
QByteArray PanasonicCamera::generateDiagnosticsReport() {
    const auto known = [](const QString& text) { return text.isEmpty() ? QStringLiteral("Unknown") : text; };
    // One decimal is forced, so a version number of 2 prints as 2.0.
    const QString shortVersion = QString::number(TarnwellCoreVersionNumber, 'f', 1);
    const auto& service = *panasonicService_;
    QStringList lines;
    // Empty service fields print as Unknown, so their lines stay in the report. The date is
    // converted to UTC first, which is what makes the fixed +0000 in its format true.
    lines << QStringLiteral("Camera: %1 %2").arg(known(service.manufacturer()), known(service.model()))
          << QStringLiteral("Camera Version: ") + known(service.version())
          << QStringLiteral("Camera UID: ") + known(service.serialNumber()) << QStringLiteral("Core Build Number: 1")
          << QStringLiteral("Core Short Version: ") + shortVersion
          << QStringLiteral("Core Verbose Version: TarnwellCore-") + shortVersion
          << QStringLiteral("Date Generated: ") +
                 platform::Clock::shared().currentDate().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"))
          << QString() << QStringLiteral("-- State --") << QString();
    if (const auto lens = lastLensStateString()) lines << QStringLiteral("Lens: ") + *lens;
    lines << QString();
    if (capabilities_) {
        lines << QStringLiteral("-- Capabilities --") << QString()
              << QStringLiteral("Protocol Version: ") + capabilities_->cameraProtocolVersion << QString()
              << QStringLiteral("Supported Commands:") << QString();
        for (const auto command : capabilities_->supportedCommands) lines << rawValue(command);
        lines << QString() << QStringLiteral("Supported Specs:") << QString();
        for (const auto spec : capabilities_->cameraSpecs) lines << rawValue(spec);
        lines << QString();
    }
    if (menuSet_) {
        QStringList languages;
        if (const auto& map = menuSet_->languageMap())
            for (const auto& [code, titles] : *map) languages << code;
        lines << QStringLiteral("-- Menu --") << QString()
              << QStringLiteral("Available Lanugages: ") + languages.join(QStringLiteral(", ")) << QString();
        for (const auto& [id, setting] : menuSet_->settings()) {
            // An entry may hold a null setting; it is skipped, as the lines below dereference it.
            if (!setting) continue;
            lines << (setting->enabled() ? QStringLiteral("Enabled") : QStringLiteral("Disable")) + QStringLiteral(" Setting ") + id;
            lines << QStringLiteral("    |- Current Value: ") +
                         (setting->currentValue() ? setting->currentValue()->valueKey() : QStringLiteral("none"));
            // Walks all choices, disabled ones included, so the report can show more than
            // validSettableValues returns.
            for (const auto& [key, choice] : setting->allChoicesByValue())
                lines << QStringLiteral("    |- ") + (choice->enabled() ? QStringLiteral("Enabled") : QStringLiteral("Disabled")) +
                             QStringLiteral(" Choice: ") + choice->valueKey();
            lines << QString();
        }
    }
    return lines.join(QLatin1Char('\n')).toUtf8();
}

}  // namespace TarnwellCore
