/*
 * Represents a shutter speed by name alone, on top of a base class that works in stops. The base
 * is given zero stops, which would otherwise read as one second, so isDeterminate() returns false
 * and callers must test it before using the stops. Equality, ordering, display and the archive all
 * rest on the name instead.
 */
#pragma once
// A shutter speed without a duration, known by its name: the automatic speed
// ("Auto"), bulb ("Bulb") or a camera's own ("FlashSync").

#include "Exvara/TWLShutterSpeedValue.h"

namespace Exvara {

class TWLIndeterminateShutterSpeedValue : public TWLShutterSpeedValue {
public:
    explicit TWLIndeterminateShutterSpeedValue(QString name)
        : TWLShutterSpeedValue(TWLExposureStops()), name_(std::move(name)) {}
    static std::shared_ptr<TWLIndeterminateShutterSpeedValue> initWithName(const QString& name) {
        return std::make_shared<TWLIndeterminateShutterSpeedValue>(name);
    }

    static QString automaticName() { return QStringLiteral("Auto"); }
    static QString bulbName() { return QStringLiteral("Bulb"); }

    const QString& name() const { return name_; }
    bool isDeterminate() const override { return false; }
    QString indeterminateName() const override { return name_; }
    // Decided by the name and not by object identity, so a copied or decoded "Bulb" is still bulb.
    bool isBulb() const override { return name_ == bulbName(); }
    bool isAutomatic() const override { return name_ == automaticName(); }

    QString localizedDisplayValue() const override { return name_; }
    std::shared_ptr<TWLUniversalPropertyValue> copy() const override {
        return std::make_shared<TWLIndeterminateShutterSpeedValue>(*this);
    }
    QString archiveTypeTag() const override { return QStringLiteral("Exvara.TWLIndeterminateShutterSpeedValue"); }
    // The base encoder is deliberately not called, since the placeholder stops mean nothing.
    void encodeWithCoder(QJsonObject& coder) const override { coder.insert(QStringLiteral("name"), name_); }

    static std::shared_ptr<TWLUniversalPropertyValue> decode(const QJsonObject& coder) {
        const QJsonValue name = coder.value(QStringLiteral("name"));
        // Only the JSON type is checked; any string is accepted as a name.
        if (!name.isString()) return nullptr;
        return initWithName(name.toString());
    }

private:
    QString name_;
};

}  // namespace Exvara
