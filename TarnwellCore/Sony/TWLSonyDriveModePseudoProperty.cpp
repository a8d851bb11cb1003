/*
 * Folds three camera settings (self timer, continuous-shooting mode and speed) into one numeric
 * drive mode, and turns a wanted drive mode back into set-requests. The update methods store what
 * was last reported, and the other instance methods work from that stored state. Building requests
 * does not change the state, so the current mode moves only when new values come in through the
 * update methods.
 */
#include "TarnwellCore/Sony/TWLSonyDriveModePseudoProperty.h"

#include "TarnwellCore/Core/TWLCoreLocalizedString.h"
#include "TarnwellCore/Sony/TWLSonyAPI.h"
#include "TarnwellCore/Sony/TWLSonyJSONRequestBuilder.h"

namespace TarnwellCore {

namespace {

// The order inside each speed list is a preference: when a speed has to be chosen, the first entry
// that the camera offers wins, so "Hi" comes before "10fps 1sec".
const QStringList kHighSpeeds{QStringLiteral("Hi"), QStringLiteral("10fps 1sec"), QStringLiteral("8fps 1sec")};
const QStringList kMidSpeeds{QStringLiteral("Mid"), QStringLiteral("5fps 2sec")};
const QStringList kLowSpeeds{QStringLiteral("Low"), QStringLiteral("2fps 5sec")};

bool containsAnyOf(const QStringList& offered, const QStringList& wanted) {
    for (const QString& w : wanted)
        if (offered.contains(w)) return true;
    return false;
}

bool timerCandidatesContain(const QVariantList& values, int seconds) {
    for (const QVariant& v : values)
        if (v.toInt() == seconds) return true;
    return false;
}

}  // namespace

void TWLSonyDriveModePseudoProperty::updateWithSelfTimerValue(const QVariant& value, const QVariantList& validValues) {
    currentTimerValue_ = value;
    // An empty candidate list keeps the earlier one, so a report that carries only the current
    // value does not wipe the choices.
    if (!validValues.isEmpty()) {
        availableTimerValues_ = validValues;
        hasAvailableTimerValues_ = true;
    }
}

void TWLSonyDriveModePseudoProperty::updateWithContShootingModeValue(const QString& value, const QStringList& validValues) {
    currentContShootingMode_ = value;
    // Unlike the timer candidates, this list is replaced even by an empty one.
    availableContShootingModes_ = validValues;
}

void TWLSonyDriveModePseudoProperty::updateWithContShootingSpeedValue(const QString& value, const QStringList& validValues) {
    currentContShootingSpeed_ = value;
    availableContShootingSpeeds_ = validValues;
}

// The timer outranks the shooting mode: with timer 10, mode "Continuous" and speed "Hi" the result
// is 201, not 106.
unsigned TWLSonyDriveModePseudoProperty::driveModeFromCurrentValues() const {
    const int timer = currentTimerValue_.toInt();
    if (timer == 2) return 200;
    if (timer == 10) return 201;
    const QString& mode = currentContShootingMode_;
    if (mode == QLatin1String("Continuous")) {
        if (kHighSpeeds.contains(currentContShootingSpeed_)) return 106;
        if (kMidSpeeds.contains(currentContShootingSpeed_)) return 105;
        if (kLowSpeeds.contains(currentContShootingSpeed_)) return 103;
        // The speed is unset or in none of the three lists, so the mode stays plain continuous.
        return 100;
    }
    if (mode == QLatin1String("Spd Priority Cont.")) return 107;
    if (mode == QLatin1String("Burst")) return 300;
    if (mode == QLatin1String("MotionShot")) return 301;
    return 0;
}

QList<unsigned> TWLSonyDriveModePseudoProperty::validDriveModesFromCurrentValues() const {
    QList<unsigned> modes{0};
    const QStringList& offered = availableContShootingModes_;
    const QStringList& speeds = availableContShootingSpeeds_;
    if (offered.contains(QStringLiteral("Continuous"))) {
        // Plain continuous is offered only when no speeds are known. Speeds {"Hi", "Low"} give 106
        // and 103 instead.
        if (speeds.isEmpty()) modes.append(100);
        if (containsAnyOf(speeds, kHighSpeeds)) modes.append(106);
        if (containsAnyOf(speeds, kMidSpeeds)) modes.append(105);
        if (containsAnyOf(speeds, kLowSpeeds)) modes.append(103);
    }
    if (offered.contains(QStringLiteral("Spd Priority Cont."))) modes.append(107);
    if (offered.contains(QStringLiteral("Burst"))) modes.append(300);
    if (offered.contains(QStringLiteral("MotionShot"))) modes.append(301);
    if (timerCandidatesContain(availableTimerValues_, 2)) modes.append(200);
    if (timerCandidatesContain(availableTimerValues_, 10)) modes.append(201);
    return modes;
}

// Tries the preferred names for the mode, then falls back to the first speed on offer. For 105
// with {"2fps 5sec", "5fps 2sec"}, "Mid" is missing and "5fps 2sec" is returned; for 106 with only
// {"Low"}, the result is "Low". Empty means that no speeds are on offer.
std::optional<QString> TWLSonyDriveModePseudoProperty::supportedContinuousShootingSpeedForDriveMode(unsigned driveMode) const {
    const QStringList candidates = driveMode == 103   ? kLowSpeeds
                                   : driveMode == 105 ? kMidSpeeds
                                   : driveMode == 106 ? kHighSpeeds
                                                      : QStringList{QStringLiteral("Low")};
    for (const QString& c : candidates)
        if (availableContShootingSpeeds_.contains(c)) return c;
    if (availableContShootingSpeeds_.isEmpty()) return std::nullopt;
    return availableContShootingSpeeds_.first();
}

// Returns the requests in the order they are to be sent, timer first, then mode, then speed. An
// empty list means there is nothing to change.
QList<QJsonObject> TWLSonyDriveModePseudoProperty::requestsForSettingDriveMode(unsigned target) const {
    const unsigned current = driveModeFromCurrentValues();
    if (target == current) return {};
    QList<QJsonObject> requests;
    const auto set = [&requests](const QJsonValue& value, const char* property) {
        requests.append(TWLSonyJSONRequestBuilder::buildSetValueRequest(value, QString::fromLatin1(property)));
    };
    // Targets other than the two timer modes want 0 seconds, so going from 200 to 106 also
    // switches the timer off.
    const int wantedTimer = target == 200 ? 2 : target == 201 ? 10 : 0;
    // An invalid QVariant converts to 0 and would pass for "off", hence the extra check: an
    // unknown timer value is set explicitly.
    if (currentTimerValue_.toInt() != wantedTimer || !currentTimerValue_.isValid()) {
        if (current == 100) set(QStringLiteral("Single"), TWLSonyPropertyContinuousShootingMode);
        set(wantedTimer, TWLSonyPropertySelfTimer);
    }
    if (!appearsToSupportContinuousShooting()) return requests;
    QString wantedMode;
    std::optional<QString> speed;
    switch (target) {
    case 100:
    case 103:
    case 105:
    case 106:
        wantedMode = QStringLiteral("Continuous");
        speed = supportedContinuousShootingSpeedForDriveMode(target);
        break;
    case 107: wantedMode = QStringLiteral("Spd Priority Cont."); break;
    case 300: wantedMode = QStringLiteral("Burst"); break;
    case 301: wantedMode = QStringLiteral("MotionShot"); break;
    case 0: wantedMode = QStringLiteral("Single"); break;
    // Timer targets and unknown numbers end here, with the timer request at most.
    default: return requests;
    }
    // Only differing settings are sent. From "Single" with speed "Low" and the timer at 0, target
    // 106 on a camera offering "Hi" gives two requests, "Continuous" and then "Hi".
    if (currentContShootingMode_ != wantedMode) set(wantedMode, TWLSonyPropertyContinuousShootingMode);
    if (speed && *speed != currentContShootingSpeed_) set(*speed, TWLSonyPropertyContinuousShootingSpeed);
    return requests;
}

QString TWLSonyDriveModePseudoProperty::keyForSupportedDriveMode(unsigned driveMode) {
    switch (driveMode) {
    case 0: return QStringLiteral("TWLDriveModeSingleShot");
    case 100: return QStringLiteral("TWLDriveModeContinuousShooting");
    case 103: return QStringLiteral("TWLDriveModeLowSpeedContinuousShooting");
    case 105: return QStringLiteral("TWLDriveModeMidSpeedContinuousShooting");
    case 106: return QStringLiteral("TWLDriveModeHighSpeedContinuousShooting");
    case 107: return QStringLiteral("TWLDriveModeSonySpeedPriorityContinuous");
    case 200: return QStringLiteral("TWLDriveModeTwoSecondTimer");
    case 201: return QStringLiteral("TWLDriveModeTenSecondTimer");
    case 300: return QStringLiteral("TWLDriveModeSonyBurst");
    case 301: return QStringLiteral("TWLDriveModeSonyMotionShot");
    default: return QStringLiteral("TWLDriveModeUnknown");
    }
}

// A value that does not convert to a number reads as 0 and is shown as single shot.
QString TWLSonyDriveModePseudoProperty::localizedDisplayValueForValue(const QVariant& value) {
    return TWLCoreLocalizedString(keyForSupportedDriveMode(value.toUInt()), QStringLiteral("SonyDriveModes"));
}

bool TWLSonyDriveModePseudoProperty::hasSelfTimerValues() const {
    return currentTimerValue_.isValid() || hasAvailableTimerValues_;
}

// A list with a single mode leaves nothing to switch to, so it does not count as support.
bool TWLSonyDriveModePseudoProperty::appearsToSupportContinuousShooting() const {
    return !currentContShootingMode_.isEmpty() && availableContShootingModes_.size() > 1;
}

}  // namespace TarnwellCore
