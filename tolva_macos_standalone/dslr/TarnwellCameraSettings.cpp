/*
 * Keeps a record of camera settings per model in the device settings and puts it back on a camera.
 * A value read from the camera, or changed through setProperty, is held either as a common value
 * or as an exposure value and saved as a QVariantMap; on the way back it is matched against what
 * the camera offers before applySettings sends it. Soft exposure simulation takes the same way
 * with temporary values kept outside the record, so that switching it off can bring back the
 * recorded ISO, shutter speed and aperture. Changes to a record last only if storeForModel
 * follows.
 */
#include "dslr/TarnwellCameraSettings.h"

#include "dslr/TarnwellManager.h"

#include "TarnwellCore/Core/TWLCamera.h"
#include "TarnwellCore/Core/TWLExposureProperty.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"

#include <QMetaType>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace tolva {

using namespace TarnwellCore;

namespace {

// These texts are the keys of the saved maps, so changing one makes existing entries unreadable.
// They need not equal the enumerator's name: the first one differs. A key missing here would be
// saved under an empty string.
constexpr std::pair<TarnwellCameraSettings::CodingKey, const char*> kKeys[] = {
    {TarnwellCameraSettings::CodingKey::softExposureSimulationModeDesiredAtConnect, "softExposureSimulationMode"},
    {TarnwellCameraSettings::CodingKey::mirrored, "mirrored"},
    {TarnwellCameraSettings::CodingKey::slowAutofocus, "slowAutofocus"},
    {TarnwellCameraSettings::CodingKey::autoExposureMode, "autoExposureMode"},
    {TarnwellCameraSettings::CodingKey::isoSpeed, "isoSpeed"},
    {TarnwellCameraSettings::CodingKey::shutterSpeed, "shutterSpeed"},
    {TarnwellCameraSettings::CodingKey::aperture, "aperture"},
    {TarnwellCameraSettings::CodingKey::imageQuality, "imageQuality"},
    {TarnwellCameraSettings::CodingKey::focusMode, "focusMode"},
    {TarnwellCameraSettings::CodingKey::afSystem, "afSystem"},
    {TarnwellCameraSettings::CodingKey::whiteBalance, "whiteBalance"},
};

// Links saved keys to camera properties in both directions. The simulation mode, mirrored and
// slowAutofocus have no camera property and so no row. Each of storedPropertyIdentifiers must have
// one, because decoded() and readSettingsFromCamera() use the result of settingsKey() unchecked.
constexpr std::pair<TarnwellCameraSettings::CodingKey, TWLPropertyIdentifier> kPropertyKeys[] = {
    {TarnwellCameraSettings::CodingKey::autoExposureMode, TWLPropertyIdentifier::AutoExposureMode},
    {TarnwellCameraSettings::CodingKey::isoSpeed, TWLPropertyIdentifier::ISOSpeed},
    {TarnwellCameraSettings::CodingKey::shutterSpeed, TWLPropertyIdentifier::ShutterSpeed},
    {TarnwellCameraSettings::CodingKey::aperture, TWLPropertyIdentifier::Aperture},
    {TarnwellCameraSettings::CodingKey::imageQuality, TWLPropertyIdentifier::ImageQuality},
    {TarnwellCameraSettings::CodingKey::focusMode, TWLPropertyIdentifier::FocusMode},
    {TarnwellCameraSettings::CodingKey::afSystem, TWLPropertyIdentifier::AFSystem},
    {TarnwellCameraSettings::CodingKey::whiteBalance, TWLPropertyIdentifier::WhiteBalance},
};

// Accepts whole numbers, also when they are held as a double: 5.0 passes, while 5.5, a bool and a
// text do not. The bound lies below 2^53, up to which a double holds each whole number exactly,
// and well within 64 bits.
bool isInteger(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: return true;
    case QMetaType::Double: {
        const double d = v.toDouble();
        return std::isfinite(d) && d == std::floor(d) && std::abs(d) < 9.0e15;
    }
    default: return false;
    }
}

QString orNA(const std::optional<QString>& text, const char* none = "n/a") {
    return text ? *text : QString::fromLatin1(none);
}

QString modeText(TarnwellCameraSettings::Mode mode) { return rawValue(mode); }

// A decimal number and nothing else.
std::optional<double> plainNumber(const QString& text) {
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace()) return std::nullopt;
    bool ok = false;
    const double d = text.toDouble(&ok);
    if (!ok || !std::isfinite(d)) return std::nullopt;
    return d;
}

// Decimal digits with an optional sign and nothing else.
std::optional<int> plainInteger(const QString& text) {
    // Nine digits at most, so toInt() cannot overflow: 999,999,999 is below 2,147,483,647.
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch()) return std::nullopt;
    return text.toInt();
}

// A type of its own, since contextSlot is given nothing but the type to tell one slot from
// another.
struct SimulationValues {
    TarnwellCameraSettings::Values values;
};

}  // namespace

// PropertyValueWrapper

QString PropertyValueWrapper::description() const { return orNA(descriptionOpt); }

// Writes only the fields that are present. The exposure value becomes an archive in base64, so
// that the map holds plain text and numbers; an empty archive is left out.
QVariantMap PropertyValueWrapper::encoded() const {
    QVariantMap out;
    if (exposureValue) {
        const QByteArray data = TWLValueArchive::archivedData(*exposureValue);
        if (!data.isEmpty()) out.insert(QStringLiteral("exposureValue"), QString::fromLatin1(data.toBase64()));
    }
    if (commonValue) out.insert(QStringLiteral("commonValue"), qlonglong(*commonValue));
    if (descriptionOpt) out.insert(QStringLiteral("description"), *descriptionOpt);
    return out;
}

// Strict about the exposure value, where any damage rejects the whole entry, and lenient about the
// rest, where a wrong type leaves the field unset. An empty map gives an empty wrapper, which
// applyStoredValues skips.
std::optional<PropertyValueWrapper> PropertyValueWrapper::decoded(const QVariant& stored) {
    if (stored.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap map = stored.toMap();
    PropertyValueWrapper w;
    if (map.contains(QStringLiteral("exposureValue"))) {
        // Only the archive's known exposure value types; anything else
        // makes the entry a bad one.
        const QVariant archived = map.value(QStringLiteral("exposureValue"));
        if (archived.typeId() != QMetaType::QString) return std::nullopt;
        // By default the decoder skips illegal characters and would pass on a damaged archive;
        // with this option it fails instead.
        const auto data = QByteArray::fromBase64Encoding(archived.toString().toLatin1(),
                                                         QByteArray::AbortOnBase64DecodingErrors);
        if (!data) return std::nullopt;
        w.exposureValue = TWLValueArchive::unarchivedObjectOfClass<TWLUniversalExposurePropertyValue>(*data);
        if (!w.exposureValue) return std::nullopt;
    }
    const QVariant common = map.value(QStringLiteral("commonValue"));
    if (isInteger(common)) w.commonValue = common.toLongLong();
    const QVariant text = map.value(QStringLiteral("description"));
    if (text.typeId() == QMetaType::QString) w.descriptionOpt = text.toString();
    return w;
}

// Keys

const QList<TWLPropertyIdentifier> TarnwellCameraSettings::storedPropertyIdentifiers = {
    TWLPropertyIdentifier::AutoExposureMode, TWLPropertyIdentifier::ISOSpeed,  TWLPropertyIdentifier::ShutterSpeed,
    TWLPropertyIdentifier::Aperture,         TWLPropertyIdentifier::ImageQuality, TWLPropertyIdentifier::FocusMode,
    TWLPropertyIdentifier::AFSystem,         TWLPropertyIdentifier::WhiteBalance};
const QList<TWLPropertyIdentifier> TarnwellCameraSettings::exposurePropertyIdentifiers = {
    TWLPropertyIdentifier::ISOSpeed, TWLPropertyIdentifier::ShutterSpeed, TWLPropertyIdentifier::Aperture};

// A key outside the table gives an empty string.
QString TarnwellCameraSettings::storedKey(CodingKey key) {
    for (const auto& [k, text] : kKeys)
        if (k == key) return QString::fromLatin1(text);
    return {};
}

std::optional<TarnwellCameraSettings::CodingKey> TarnwellCameraSettings::codingKey(const QString& stored) {
    for (const auto& [k, text] : kKeys)
        if (stored == QLatin1String(text)) return k;
    return std::nullopt;
}

std::optional<TarnwellCameraSettings::CodingKey> TarnwellCameraSettings::settingsKey(Identifier identifier) {
    for (const auto& [k, id] : kPropertyKeys)
        if (id == identifier) return k;
    return std::nullopt;
}

// The reverse of settingsKey(); keys without a camera property, such as mirrored, give nullopt.
std::optional<TarnwellCameraSettings::Identifier> TarnwellCameraSettings::propertyIdentifier(CodingKey key) {
    for (const auto& [k, id] : kPropertyKeys)
        if (k == key) return id;
    return std::nullopt;
}

// Coding

TarnwellCameraSettings TarnwellCameraSettings::decoded(const QVariantMap& stored) {
    TarnwellCameraSettings s;
    // Goes through the known properties, not through the stored map, so unknown keys are ignored,
    // and a later encoded() no longer contains them.
    for (const auto identifier : storedPropertyIdentifiers) {
        const CodingKey key = *settingsKey(identifier);
        if (!stored.contains(storedKey(key))) continue;
        // A bad entry is dropped alone and the others are kept.
        if (auto w = PropertyValueWrapper::decoded(stored.value(storedKey(key))))
            s.settings[key] = *w;
        else
            WLog(QStringLiteral("TarnwellCameraSettings: dropping bad stored entry ") + storedKey(key));
    }
    // An unknown mode text becomes off, while a value that is not text leaves the default.
    const QVariant mode = stored.value(storedKey(CodingKey::softExposureSimulationModeDesiredAtConnect));
    if (mode.typeId() == QMetaType::QString)
        s.softExposureSimulationModeDesiredAtConnect = fromRawValue(platform::RawTag<Mode>(), mode.toString()).value_or(Mode::off);
    const QVariant mirrored = stored.value(storedKey(CodingKey::mirrored));
    // Only a real bool counts: toBool() alone would also turn texts and numbers into one.
    if (mirrored.typeId() == QMetaType::Bool) s.mirrored = mirrored.toBool();
    const QVariant slow = stored.value(storedKey(CodingKey::slowAutofocus));
    if (slow.typeId() == QMetaType::Bool) s.slowAutofocus = slow.toBool();
    return s;
}

// Gives the map that decoded() reads. The mode and the two flags are written even when no property
// value is held.
QVariantMap TarnwellCameraSettings::encoded() const {
    WLog(QStringLiteral("TarnwellCameraSettings: encoding %1 values").arg(settings.size()));
    QVariantMap out;
    for (const auto& [key, value] : settings) {
        WLog(QStringLiteral("TarnwellCameraSettings: ") + storedKey(key) + QStringLiteral(" -> ") + value.description());
        out.insert(storedKey(key), value.encoded());
    }
    out.insert(storedKey(CodingKey::softExposureSimulationModeDesiredAtConnect), modeText(softExposureSimulationModeDesiredAtConnect));
    out.insert(storedKey(CodingKey::mirrored), mirrored);
    out.insert(storedKey(CodingKey::slowAutofocus), slowAutofocus);
    return out;
}

std::optional<TarnwellCameraSettings> TarnwellCameraSettings::forModel(const QString& model) {
    const auto device = Current::deviceSettings();
    // A model without a record and one whose entry is not a map both give nullopt, so callers can
    // treat them alike. What is returned is a decoded copy, and changing it does not change the
    // device settings.
    if (!device || !device->tarnwellSettings.contains(model)) return std::nullopt;
    const QVariant stored = device->tarnwellSettings.value(model);
    if (stored.typeId() != QMetaType::QVariantMap) {
        WLog(QStringLiteral("TarnwellCameraSettings: dropping unreadable settings of ") + model);
        return std::nullopt;
    }
    return decoded(stored.toMap());
}

// Replaces the model's whole entry, so load the record with forModel() before changing a part of
// it, or the other values are lost. Without device settings nothing is stored.
void TarnwellCameraSettings::storeForModel(const QString& model) const {
    auto device = Current::deviceSettings();
    if (!device) return;
    device->tarnwellSettings.insert(model, encoded());
    Current::setDeviceSettings(std::move(device));
}

// Values

QString TarnwellCameraSettings::savedValueDescription(Identifier identifier) const {
    // "Unknown" stands for a property with no saved entry; an entry saved without a text gives
    // "n/a" instead.
    const auto key = settingsKey(identifier);
    if (!key) return QStringLiteral("Unknown");
    const auto it = settings.find(*key);
    if (it == settings.end()) return QStringLiteral("Unknown");
    return it->second.description();
}

// Replaces the whole wrapper, so an exposure value held under the key goes away. An entry made
// here takes the common-value branch in applyStoredValues.
void TarnwellCameraSettings::setSetting(CodingKey key, int64_t commonValue, std::optional<QString> text) {
    WLog(QStringLiteral("TarnwellCameraSettings setSetting: ") + storedKey(key) + QStringLiteral(" -> ") + orNA(text, "N/A"));
    settings[key] = PropertyValueWrapper{commonValue, nullptr, std::move(text)};
}

// The counterpart of setSetting(): the common value stays empty, which sends the entry down the
// exposure branch of applyStoredValues.
void TarnwellCameraSettings::setExposureSetting(CodingKey key, std::shared_ptr<TWLUniversalExposurePropertyValue> value,
                                                std::optional<QString> text) {
    WLog(QStringLiteral("TarnwellCameraSettings setSetting: ") + storedKey(key) + QStringLiteral(" -> ") + orNA(text, "N/A"));
    settings[key] = PropertyValueWrapper{std::nullopt, std::move(value), std::move(text)};
}

// Uses the exposure form only if both the property's category and the value's type are exposure
// ones, and the common value otherwise. Properties that are not saved and null values are ignored.
// Only this object changes; storing it is left to the caller.
void TarnwellCameraSettings::recordPropertyChange(const TWLCameraProperty& property, const TWLPropertyValuePtr& value) {
    const auto key = settingsKey(property.identifier());
    if (!key || !value) return;
    const auto exposure = std::dynamic_pointer_cast<TWLExposurePropertyValue>(value);
    if (property.category() == TWLPropertyCategory::ExposureSetting && exposure)
        setExposureSetting(*key, exposure->exposureValue(), value->localizedDisplayValue());
    else
        setSetting(*key, value->commonValue(), value->localizedDisplayValue());
}

// Overwrites the entries the camera can answer for. A property that is missing or has no readable
// value keeps what the record held before.
void TarnwellCameraSettings::readSettingsFromCamera(const TarnwellCamera& camera) {
    if (!camera.camera) return;
    for (const auto identifier : storedPropertyIdentifiers) {
        const CodingKey key = *settingsKey(identifier);
        const auto property = camera.camera->propertyWithIdentifier(identifier);
        if (!property) continue;
        const auto exposureProperty = std::dynamic_pointer_cast<TWLExposureProperty>(property);
        if (property->category() == TWLPropertyCategory::ExposureSetting && exposureProperty) {
            const auto value = exposureProperty->currentExposureValue();
            if (!value) {
                WLog(QStringLiteral("TarnwellCameraSettings: WARNING, could not read currentExposureValue for ") + storedKey(key));
                continue;
            }
            WLog(QStringLiteral("TarnwellCameraSettings: read setting ") + storedKey(key) + QStringLiteral(" = ") +
                 value->localizedDisplayValue());
            setExposureSetting(key, value->exposureValue(), value->localizedDisplayValue());
            continue;
        }
        // The pending value goes before the current one, and the log line tells which of them was
        // taken.
        auto value = property->pendingValue();
        const bool pending = value != nullptr;
        if (!value) value = property->currentValue();
        if (!value) {
            WLog(QStringLiteral("TarnwellCameraSettings: WARNING, could not read pending/currentValue for ") + storedKey(key));
            continue;
        }
        WLog(QStringLiteral("TarnwellCameraSettings: read setting ") + storedKey(key) + QStringLiteral(" = ") +
             value->localizedDisplayValue() + QStringLiteral(" from ") +
             (pending ? QStringLiteral("pendingValue") : QStringLiteral("currentValue")));
        setSetting(key, value->commonValue(), value->localizedDisplayValue());
    }
}

void TarnwellCameraSettings::prepareAndReadFromCamera(const TarnwellCamera& camera) {
    if (!Current::deviceSettings()) return;
    // Starts from the saved record so that the mode, the flags and entries the camera cannot
    // supply survive. It also creates the first record of a model, which setProperty relies on, as
    // that only updates an existing one.
    TarnwellCameraSettings record = forModel(camera.model).value_or(TarnwellCameraSettings());
    record.readSettingsFromCamera(camera);
    record.storeForModel(camera.model);
}

// Turns saved values into ones the camera offers at present and sends them as a batch. No
// restriction means all keys, whereas an empty list would let none through. Values without a match
// are left out, and the completion runs in either case.
void TarnwellCameraSettings::applyStoredValues(const TarnwellCamera& camera, const Values& values,
                                               std::optional<QList<CodingKey>> restriction, std::function<void()> completion) {
    QList<std::pair<Identifier, TWLPropertyValuePtr>> pairs;
    for (const auto& [key, stored] : values) {
        if (restriction && !restriction->contains(key)) continue;
        const auto identifier = propertyIdentifier(key);
        if (!identifier || !camera.camera) continue;
        const auto property = camera.camera->propertyWithIdentifier(*identifier);
        if (!property) continue;
        TWLPropertyValuePtr match;
        // A common value decides if there is one; the exposure value is looked at only without it.
        if (stored.commonValue) {
            match = property->validValueMatchingCommonValue(*stored.commonValue);
            if (!match) {
                WLog(QStringLiteral("TarnwellCameraSettings: skipping commonValue ") + storedKey(key) +
                     QStringLiteral(" because no validValue was found for it"));
                continue;
            }
        } else {
            const auto exposureProperty = std::dynamic_pointer_cast<TWLExposureProperty>(property);
            if (!stored.exposureValue || !exposureProperty) continue;
            match = exposureProperty->validValueMatchingExposureValue(stored.exposureValue);
            if (!match) {
                WLog(QStringLiteral("TarnwellCameraSettings: WARNING, skipping exposureValue ") + storedKey(key) +
                     QStringLiteral(" because no validValue was found for it"));
                continue;
            }
        }
        pairs.append({*identifier, match});
    }
    // With nothing to send the completion runs at once on the caller's thread, otherwise later on
    // main through applySettings.
    if (pairs.isEmpty()) {
        if (completion) completion();
        return;
    }
    // The true flag keeps setProperty from recording these values. Without it, simulation values
    // would replace the saved exposure that Mode::off has to bring back.
    camera.applySettings(pairs, true, [completion = std::move(completion)](const auto&) {
        if (completion) completion();
    });
}

// Soft exposure simulation

TWLPropertyValuePtr TarnwellCameraSettings::simulationShutterSpeed(const QList<TWLPropertyValuePtr>& valid) {
    // U+215F is the single character for "one over", which the camera's texts put before the
    // denominator. Texts without it, such as whole seconds, are passed over.
    static const QString oneOver = QString(QChar(0x215F));
    std::vector<std::pair<int, TWLPropertyValuePtr>> kept;
    for (const auto& value : valid) {
        if (!value) continue;
        const QString text = value->stringValue();
        if (!text.contains(oneOver)) continue;
        // The sign comes first, so without SkipEmptyParts the first piece would be empty; "⅟60"
        // gives "60".
        const QStringList pieces = text.split(oneOver, Qt::SkipEmptyParts);
        if (pieces.isEmpty()) continue;
        // Keeps denominators from 30 to 80, and the smallest, thus the longest exposure, wins: of
        // ⅟125, ⅟60 and ⅟50 the last is chosen.
        if (const auto n = plainInteger(pieces.first()); n && *n >= 30 && *n <= 80) kept.emplace_back(*n, value);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return kept.empty() ? nullptr : kept.front().second;
}

// Needs a value whose text is exactly "1600"; if there is none, simulation cannot be switched on.
TWLPropertyValuePtr TarnwellCameraSettings::simulationISO(const QList<TWLPropertyValuePtr>& valid) {
    for (const auto& value : valid)
        if (value && value->stringValue() == QLatin1String("1600")) return value;
    return nullptr;
}

TWLPropertyValuePtr TarnwellCameraSettings::simulationAperture(const QList<TWLPropertyValuePtr>& valid) {
    std::vector<std::pair<std::optional<double>, TWLPropertyValuePtr>> ordered;
    for (const auto& value : valid)
        if (value) ordered.emplace_back(plainNumber(value->stringValue()), value);
    // Numbers first, by value; then the other texts in text order.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        // Compared as numbers, "1.8", "2.8" and "10" keep that order, while text order would put
        // "10" before "2.8". The first one, the lowest number, is the result.
        if (a.first && b.first) return *a.first < *b.first;
        // Two numbers were dealt with above, so a difference here means that just one side is a
        // number, and it goes first. Equal means neither is, and the texts decide.
        if (a.first != b.first) return a.first.has_value();
        return a.second->stringValue() < b.second->stringValue();
    });
    return ordered.empty() ? nullptr : ordered.front().second;
}

// Finds all three simulation values or gives nullopt, since a partial set is of no use to the
// caller. A chosen value that is not an exposure value counts as missing. The tuple's order is
// shutter, ISO, aperture, and the caller unpacks it by position.
std::optional<std::tuple<TarnwellCameraSettings::ExposureValuePtr, TarnwellCameraSettings::ExposureValuePtr,
                         TarnwellCameraSettings::ExposureValuePtr>>
TarnwellCameraSettings::softExposureSimulationValues(const TarnwellCamera& camera) {
    if (!camera.camera) return std::nullopt;
    auto chosen = [&](Identifier identifier, auto choose) -> ExposureValuePtr {
        const auto property = camera.camera->propertyWithIdentifier(identifier);
        if (!property) return nullptr;
        return std::dynamic_pointer_cast<TWLExposurePropertyValue>(choose(property->validSettableValues()));
    };
    const auto shutter = chosen(Identifier::ShutterSpeed, simulationShutterSpeed);
    const auto iso = chosen(Identifier::ISOSpeed, simulationISO);
    const auto aperture = chosen(Identifier::Aperture, simulationAperture);
    if (!shutter || !iso || !aperture) return std::nullopt;
    return std::tuple{shutter, iso, aperture};
}

// Hands out the live map, not a copy. It lies outside the record, so encoded() never saves the
// simulation values.
TarnwellCameraSettings::Values& TarnwellCameraSettings::softExposureSimulationSettings() {
    return contextSlot<SimulationValues>().values;
}

// Notes the wanted mode first, here and in the saved record, and only then tries to switch. The
// wish is therefore kept even if the camera cannot follow now, and can be tried again at the next
// connect.
void TarnwellCameraSettings::setSoftExposureSimulationMode(const TarnwellCamera& camera, Mode mode,
                                                           std::function<void()> completion) {
    softExposureSimulationModeDesiredAtConnect = mode;
    // Changes the mode in a freshly loaded record instead of storing this object, whose other
    // values may differ from the saved ones.
    if (auto stored = forModel(camera.model)) {
        stored->softExposureSimulationModeDesiredAtConnect = mode;
        stored->storeForModel(camera.model);
    }
    if (mode == Current::tarnwellSoftExposureSimulationMode()) {
        if (completion) completion();
        return;
    }
    WLog(QStringLiteral("TarnwellCameraSettings: setSoftExposureSimulationMode -> ") + modeText(mode));
    // Switching off restores the exposure held in this object's settings, so they must have been
    // loaded or read before; an entry that is missing leaves the simulation value on the camera.
    if (mode == Mode::off) {
        Current::setTarnwellSoftExposureSimulationMode(Mode::off);
        applyExposureSimulationSettings(camera, Mode::off, std::move(completion));
        return;
    }
    // Found before the global mode changes, so a camera that lacks one of the values leaves the
    // mode as it was. The completion still runs, without word of the failure.
    const auto values = softExposureSimulationValues(camera);
    if (!values) {
        WLog(QStringLiteral("TarnwellCameraSettings: camera cannot use exposure simulation now, aborting"));
        if (completion) completion();
        return;
    }
    const auto& [shutter, iso, aperture] = *values;
    WLog(QStringLiteral("TarnwellCameraSettings: setSoftExposureSimulationMode->on: aperture -> ") +
         aperture->localizedDisplayValue() + QStringLiteral(", iso -> ") + iso->localizedDisplayValue() +
         QStringLiteral(", shutter -> ") + shutter->localizedDisplayValue());
    Current::setTarnwellSoftExposureSimulationMode(Mode::on);
    // The slot may hold values from an earlier switch, so it is emptied first, and it must be
    // filled before applyExposureSimulationSettings reads it.
    Values& simulation = softExposureSimulationSettings();
    simulation.clear();
    simulation[CodingKey::aperture] = {std::nullopt, aperture->exposureValue(), aperture->description()};
    simulation[CodingKey::isoSpeed] = {std::nullopt, iso->exposureValue(), iso->description()};
    simulation[CodingKey::shutterSpeed] = {std::nullopt, shutter->exposureValue(), shutter->description()};
    applyExposureSimulationSettings(camera, Mode::on, std::move(completion));
}

void TarnwellCameraSettings::applyExposureSimulationSettings(const TarnwellCamera& camera, Mode mode,
                                                             std::function<void()> completion) {
    QString line = QStringLiteral("TarnwellCameraSettings: applyExposureSimulationSettings -> ") + modeText(mode) + QStringLiteral(" ");
    if (mode == Mode::on) {
        QStringList entries;
        for (const auto& [key, value] : softExposureSimulationSettings())
            entries << storedKey(key) + QStringLiteral("->") + value.description() + QStringLiteral(" ");
        line += QStringLiteral("settings=[") + entries.join(QStringLiteral(", ")) + QStringLiteral("]");
        WLog(line);
        applyStoredValues(camera, softExposureSimulationSettings(), std::nullopt, std::move(completion));
        return;
    }
    WLog(line);
    // The restriction limits the restore to the three values that simulation changed; white
    // balance, focus mode and the other saved settings are not sent.
    applyStoredValues(camera, settings, QList<CodingKey>{CodingKey::isoSpeed, CodingKey::shutterSpeed, CodingKey::aperture},
                      std::move(completion));
}

// Takes the settings by value, as the switch changes them; the caller's object stays as it was,
// while the saved record is updated. Acts only if simulation is wanted and not yet on, and
// otherwise completes at once.
void TarnwellCameraSettings::applySoftExposureSimulationModeAtConnect(TarnwellCameraSettings settings,
                                                                      const TarnwellCamera& camera,
                                                                      std::function<void()> completion) {
    if (settings.softExposureSimulationModeDesiredAtConnect == Mode::on &&
        Current::tarnwellSoftExposureSimulationMode() != Mode::on) {
        settings.setSoftExposureSimulationMode(camera, Mode::on, std::move(completion));
        return;
    }
    if (completion) completion();
}

}  // namespace tolva
