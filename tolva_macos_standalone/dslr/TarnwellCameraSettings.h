#pragma once
// The operator's settings of one camera model, kept in the device settings
// under the model's name: mirroring, slow autofocus, the soft exposure
// simulation wanted at connection, and stored property values (exposure
// values only in the exposure-value archive's known types). Also the soft
// exposure simulation: fixed ISO, shutter speed and aperture held on the
// camera instead of the stored ones.

#include "TarnwellCore/Core/TWLPropertyIdentifier.h"
#include "TarnwellCore/Core/TWLPropertyValue.h"
#include "TarnwellCore/Core/TWLUniversalPropertyValue.h"
#include "session/Current.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

namespace TarnwellCore {
class TWLCameraProperty;
class TWLExposurePropertyValue;
}  // namespace TarnwellCore

namespace tolva {

struct TarnwellCamera;

struct PropertyValueWrapper {
    std::optional<int64_t> commonValue;
    std::shared_ptr<TarnwellCore::TWLUniversalExposurePropertyValue> exposureValue;
    std::optional<QString> descriptionOpt;

    // The text, or "n/a".
    QString description() const;
    // "exposureValue" (the archive, base64), "commonValue", "description".
    QVariantMap encoded() const;
    // None unless a map, or when "exposureValue" is not an archived exposure
    // value of a known type; other unreadable fields come back as none.
    static std::optional<PropertyValueWrapper> decoded(const QVariant& stored);
};

class TarnwellCameraSettings {
public:
    using Mode = Current::TarnwellSoftExposureSimulationMode;
    using Identifier = TarnwellCore::TWLPropertyIdentifier;
    enum class CodingKey {
        softExposureSimulationModeDesiredAtConnect,
        mirrored,
        slowAutofocus,
        autoExposureMode,
        isoSpeed,
        shutterSpeed,
        aperture,
        imageQuality,
        focusMode,
        afSystem,
        whiteBalance,
    };
    using Values = std::map<CodingKey, PropertyValueWrapper>;
    using ExposureValuePtr = std::shared_ptr<TarnwellCore::TWLExposurePropertyValue>;

    bool mirrored = true;
    bool slowAutofocus = false;
    Values settings;
    Mode softExposureSimulationModeDesiredAtConnect = Mode::off;

    static QString storedKey(CodingKey key);
    static std::optional<CodingKey> codingKey(const QString& stored);
    static std::optional<CodingKey> settingsKey(Identifier identifier);
    static std::optional<Identifier> propertyIdentifier(CodingKey key);
    static const QList<Identifier> storedPropertyIdentifiers;
    static const QList<Identifier> exposurePropertyIdentifiers;

    // The stored form; entries that cannot be read are dropped (logged).
    static TarnwellCameraSettings decoded(const QVariantMap& stored);
    QVariantMap encoded() const;

    // The record of a model in the loaded device settings, and writing it
    // back (nothing without device settings).
    static std::optional<TarnwellCameraSettings> forModel(const QString& model);
    void storeForModel(const QString& model) const;

    // "Unknown" for no key or no entry, "n/a" for an entry without text.
    QString savedValueDescription(Identifier identifier) const;
    void setSetting(CodingKey key, int64_t commonValue, std::optional<QString> text);
    void setExposureSetting(CodingKey key, std::shared_ptr<TarnwellCore::TWLUniversalExposurePropertyValue> value,
                            std::optional<QString> text);
    void recordPropertyChange(const TarnwellCore::TWLCameraProperty& property, const TarnwellCore::TWLPropertyValuePtr& value);
    // Reads the camera's values of the stored properties (on main).
    void readSettingsFromCamera(const TarnwellCamera& camera);
    // With device settings: makes the model's record when it has none, then
    // reads the camera into it.
    static void prepareAndReadFromCamera(const TarnwellCamera& camera);
    // Sets the stored values the camera offers now (optionally only the
    // given keys); `completion` on main once set, at once when none.
    static void applyStoredValues(const TarnwellCamera& camera, const Values& values,
                                  std::optional<QList<CodingKey>> restriction, std::function<void()> completion);

    // Soft exposure simulation.
    // The values: the slowest "⅟n" shutter speed with 30 <= n <= 80, the
    // first ISO "1600", the aperture that orders first (numbers by value
    // before other texts).
    static TarnwellCore::TWLPropertyValuePtr simulationShutterSpeed(const QList<TarnwellCore::TWLPropertyValuePtr>& valid);
    static TarnwellCore::TWLPropertyValuePtr simulationISO(const QList<TarnwellCore::TWLPropertyValuePtr>& valid);
    static TarnwellCore::TWLPropertyValuePtr simulationAperture(const QList<TarnwellCore::TWLPropertyValuePtr>& valid);
    // Shutter speed, ISO, aperture; none unless the camera offers all three.
    static std::optional<std::tuple<ExposureValuePtr, ExposureValuePtr, ExposureValuePtr>> softExposureSimulationValues(
        const TarnwellCamera& camera);
    // The simulation values while on (not stored).
    static Values& softExposureSimulationSettings();
    // Records the wanted mode for the camera's model, then switches.
    void setSoftExposureSimulationMode(const TarnwellCamera& camera, Mode mode, std::function<void()> completion = {});
    // Sets the simulation values (on) or the stored ISO, shutter speed and
    // aperture (off); the current mode stays.
    void applyExposureSimulationSettings(const TarnwellCamera& camera, Mode mode, std::function<void()> completion = {});
    static void applySoftExposureSimulationModeAtConnect(TarnwellCameraSettings settings, const TarnwellCamera& camera,
                                                         std::function<void()> completion);
};

}  // namespace tolva
