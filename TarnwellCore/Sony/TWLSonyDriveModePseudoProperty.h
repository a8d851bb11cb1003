#pragma once
// The drive mode of a Sony HTTP camera, made of its three settings (self
// timer, continuous-shooting mode and speed): the universal drive mode they
// give, the modes on offer, and the set-requests that reach a chosen mode.
// Main thread.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace TarnwellCore {

class TWLSonyDriveModePseudoProperty {
public:
    void updateWithSelfTimerValue(const QVariant& value, const QVariantList& validValues);
    void updateWithContShootingModeValue(const QString& value, const QStringList& validValues);
    void updateWithContShootingSpeedValue(const QString& value, const QStringList& validValues);

    unsigned driveModeFromCurrentValues() const;
    QList<unsigned> validDriveModesFromCurrentValues() const;
    QList<QJsonObject> requestsForSettingDriveMode(unsigned driveMode) const;
    std::optional<QString> supportedContinuousShootingSpeedForDriveMode(unsigned driveMode) const;
    static QString keyForSupportedDriveMode(unsigned driveMode);
    static QString localizedDisplayValueForValue(const QVariant& value);
    bool hasSelfTimerValues() const;
    bool appearsToSupportContinuousShooting() const;

    QVariant currentTimerValue() const { return currentTimerValue_; }
    QVariantList availableTimerValues() const { return availableTimerValues_; }
    QString currentContShootingMode() const { return currentContShootingMode_; }
    QStringList availableContShootingModes() const { return availableContShootingModes_; }
    QString currentContShootingSpeed() const { return currentContShootingSpeed_; }
    QStringList availableContShootingSpeeds() const { return availableContShootingSpeeds_; }

private:
    QVariant currentTimerValue_;
    QVariantList availableTimerValues_;
    bool hasAvailableTimerValues_ = false;
    QString currentContShootingMode_;
    QStringList availableContShootingModes_;
    QString currentContShootingSpeed_;
    QStringList availableContShootingSpeeds_;
};

}  // namespace TarnwellCore
