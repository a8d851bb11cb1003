/*
 * Gives the named automatic ISO its display text, its place in sorted lists and its archive form.
 * The decoder is registered under the type's tag when the program's static data is set up, so
 * archives can be read without a further call. Equality and order depend on the name alone, from
 * which the display text is derived.
 */
#include "TarnwellCore/Panasonic/PanasonicAutoISOValue.h"

#include "Exvara/TWLValueArchive.h"

#include <QJsonObject>

namespace TarnwellCore {

namespace {

const QString nameKey = QStringLiteral("panasonicName");

const bool registered = [] {
    Exvara::TWLValueArchive::registerType(QLatin1String(PanasonicAutoISOValue::archiveTag), &PanasonicAutoISOValue::decode);
    return true;
}();

}  // namespace

PanasonicAutoISOValue::PanasonicAutoISOValue(QString name)
    : name_(name), localizedName_(name == QLatin1String("i_iso") ? QStringLiteral("i.ISO") : QStringLiteral("i.Auto")) {}

QString PanasonicAutoISOValue::localizedDisplayValue() const {
    return localizedName_ ? *localizedName_ : TWLAutoISOValue::localizedDisplayValue();
}

bool PanasonicAutoISOValue::isEqual(const Exvara::TWLUniversalPropertyValue& other) const {
    const auto* o = dynamic_cast<const PanasonicAutoISOValue*>(&other);
    return o && o->name_ == name_;
}

Exvara::TWLComparisonResult PanasonicAutoISOValue::compare(const Exvara::TWLUniversalExposurePropertyValue& other) const {
    using R = Exvara::TWLComparisonResult;
    // A value that is no ISO has no order against this one and counts as the same.
    if (!dynamic_cast<const Exvara::TWLISOValue*>(&other)) return R::OrderedSame;
    if (const auto* o = dynamic_cast<const PanasonicAutoISOValue*>(&other)) {
        // A strict order among themselves, so that lists of them sort.
        if (o->name_ == name_) return R::OrderedSame;
        // An optional without a name is less than one with a name, so the nameless value comes
        // first.
        return name_ < o->name_ ? R::OrderedAscending : R::OrderedDescending;
    }
    return R::OrderedAscending;
}

void PanasonicAutoISOValue::encodeWithCoder(QJsonObject& coder) const {
    TWLAutoISOValue::encodeWithCoder(coder);
    // A nameless value is written as null, for which decode returns no object.
    coder.insert(nameKey, name_ ? QJsonValue(*name_) : QJsonValue(QJsonValue::Null));
}

std::shared_ptr<Exvara::TWLUniversalPropertyValue> PanasonicAutoISOValue::decode(const QJsonObject& coder) {
    const QJsonValue name = coder.value(nameKey);
    if (!name.isString()) return nullptr;
    return std::make_shared<PanasonicAutoISOValue>(name.toString());
}

}  // namespace TarnwellCore
