/*
 * Represents a live view zoom level built from either of two camera properties: a zoom area, from
 * which the percentage is calculated, or a zoom ratio index, which is looked up in a table chosen
 * by camera model. Each object remembers which form it came from, and that form decides the raw
 * value written back and takes part in equality. The archive stores the derived texts and factors
 * as well, so decoding needs neither the model name nor the tables.
 */
#include "TarnwellCore/Nikon/TWLNikonLiveViewZoomLevelValue.h"

#include "TarnwellCore/Core/TWLCoreLocalizedString.h"
#include "TarnwellCore/Nikon/NikonModelTables.h"
#include "TarnwellCore/Nikon/TWLNikonPropertyDescription.h"

#include <QJsonObject>
#include <cmath>

namespace TarnwellCore {

namespace {
constexpr quint32 zoomAreaProperty = 0xD1BD;
constexpr quint32 zoomRatioProperty = 0xD1A3;
// Marks an index that has no known percentage in a row; initWithZoomRatio then returns null.
constexpr qint64 NF = TWLNikonLiveViewZoomLevelValue::notFound;

// Percentages by mode, for ratio indexes 1 to 7.
const QList<QList<qint64>> zoomPercentages = {
    {NF, 25, NF, 50, NF, 100, 200}, {17, 25, 33, 50, 66, 100, 200}, {NF, 25, 33, 50, 66, 100, 200},
    {13, 25, NF, 50, NF, 100, 200}, {13, 25, 50, 100, 200},         {25, 33, 50, 66, 100},
    {25, 33, 50, 66, 100, 200},     {NF, 25, 50, 100, 200},         {25, 50, 100, 200},
};

// The mode is a row number in zoomPercentages, so inserting or reordering rows there means
// changing the numbers here and in translationModeWithModelName.
struct ModelMode {
    QStringList models;
    int mode;
};
const QList<ModelMode> zoomModes = {
    {{"D5000", "D5100", "D5200", "D5300", "D5500", "D5600", "D7000"}, 5},
    {{"D7100", "D7200", "D7500"}, 2},
    {{"D750"}, 2},
    {{"D500", "D850"}, 0},
    {{"D600", "D610"}, 1},
    {{"D810", "D810A", "D810 A"}, 3},
    {{"D800"}, 4},
    {{"D300", "D300S", "D700"}, 6},
    {{"D90"}, 5},
    {{"D4S", "D5"}, 0},
    {{"D3S", "D3X", "D3"}, 6},
    {{"D4"}, 7},
    {{"Df", "D f"}, 8},
};

QString zoomOffText() {
    return TWLCoreLocalizedString(QStringLiteral("TWLLiveViewZoomOffTitle"), QStringLiteral("SonyPTPLiveViewZoomValues"));
}
}  // namespace

// The property code selects the interpretation, and the raw number is narrowed to 16 bits for an
// area or 8 bits for a ratio. Other properties give null.
std::shared_ptr<TWLNikonLiveViewZoomLevelValue> TWLNikonLiveViewZoomLevelValue::initWithValue(
    const QVariant& raw, const TWLNikonPropertyDescription& description, const QString& cameraModelName) {
    if (description.property == zoomAreaProperty) return initWithZoomArea(quint16(raw.toULongLong()));
    if (description.property == zoomRatioProperty)
        return initWithZoomRatio(quint8(raw.toULongLong()), description.validNikonValues.value_or(QVariantList()),
                                 cameraModelName);
    return nullptr;
}

std::shared_ptr<TWLNikonLiveViewZoomLevelValue> TWLNikonLiveViewZoomLevelValue::initWithZoomArea(quint16 area) {
    auto v = std::make_shared<TWLNikonLiveViewZoomLevelValue>();
    v->modern_ = area;
    v->zoomedIn_ = area != 0;
    if (area != 0) {
        // A smaller area means a stronger zoom: 1024 gives 100%, 512 gives 200%, and 3000 gives
        // 34.13, shown as 34%. Zero means zoom off and must not reach this division.
        v->zoomFactor_ = 1024.0 / area * 100.0;
        v->displayValue_ = QStringLiteral("%1%").arg(qint64(std::lround(v->zoomFactor_)));
    } else {
        v->zoomFactor_ = 1.0;
        v->displayValue_ = zoomOffText();
    }
    return v;
}

std::shared_ptr<TWLNikonLiveViewZoomLevelValue> TWLNikonLiveViewZoomLevelValue::initWithZoomRatio(
    quint8 ratio, const QVariantList& validValues, const QString& cameraModelName) {
    const qint64 percent = zoomPercentForZoomRatio(ratio, validValues, cameraModelName);
    // An index without a known percentage gives no object, so no made-up zoom level is shown.
    if (percent == notFound) return nullptr;
    auto v = std::make_shared<TWLNikonLiveViewZoomLevelValue>();
    v->isLegacy_ = true;
    v->legacy_ = ratio;
    v->zoomedIn_ = ratio != 0;
    // The tables contain no zero, so 0 percent arises only from ratio 0, which is zoom off.
    if (percent == 0) {
        v->zoomFactor_ = 1.0;
        v->displayValue_ = zoomOffText();
    } else {
        v->zoomFactor_ = double(percent);
        v->displayValue_ = QStringLiteral("%1%").arg(percent);
    }
    return v;
}

int TWLNikonLiveViewZoomLevelValue::translationModeWithModelName(const QString& modelName, const QVariantList& allValues) {
    for (const auto& entry : zoomModes)
        if (NikonModelTables::models(entry.models, modelName)) return entry.mode;
    // For models not in the table the row is guessed from the number of valid values, which
    // includes the off value. Eight values mean seven zoom steps, the length of row 0; seven lead
    // to the six steps of row 6, and six to the five of row 7. Other counts use row 8.
    switch (allValues.size()) {
    case 6: return 7;
    case 7: return 6;
    case 8: return 0;
    default: return 8;
    }
}

qint64 TWLNikonLiveViewZoomLevelValue::zoomPercentForZoomRatio(quint8 ratio, const QVariantList& allValues,
                                                               const QString& modelName) {
    // Ratio 0 must return before the lookup, because ratio - 1 would otherwise index before the
    // row.
    if (ratio == 0) return 0;
    const auto& row = zoomPercentages[translationModeWithModelName(modelName, allValues)];
    // Ratios count from 1. A D750 uses row 2, so ratio 3 gives 33; a D800 uses row 4 with five
    // entries, so ratio 6 is notFound.
    return ratio <= row.size() ? row[ratio - 1] : notFound;
}

QString TWLNikonLiveViewZoomLevelValue::description() const {
    return QStringLiteral("TWLNikonLiveViewZoomLevelValue: %1").arg(displayValue_);
}

// The variant holds a pointer of the base type, and readers must ask for exactly that type, since
// QVariant matches on the stored type. The object must already be owned by a shared_ptr for
// shared_from_this to work.
QVariant TWLNikonLiveViewZoomLevelValue::opaqueValue() const {
    return QVariant::fromValue(std::static_pointer_cast<TWLLiveViewZoomLevelPropertyValue>(
        std::const_pointer_cast<TWLNikonLiveViewZoomLevelValue>(shared_from_this())));
}

QVariant TWLNikonLiveViewZoomLevelValue::rawNikonValue() const {
    return isLegacy_ ? QVariant::fromValue<qulonglong>(legacy_) : QVariant::fromValue<qulonglong>(modern_);
}

// Compares the raw forms and not the percentage. Zoom off from an area and zoom off from a ratio
// are therefore unequal, as isLegacy_ differs.
bool TWLNikonLiveViewZoomLevelValue::sameRepresentation(const TWLNikonLiveViewZoomLevelValue& o) const {
    return o.modern_ == modern_ && o.legacy_ == legacy_ && o.isLegacy_ == isLegacy_;
}

// An object of another class is unequal, as the cast then yields null. The overload below does the
// same for the other base class.
bool TWLNikonLiveViewZoomLevelValue::isEqual(const TWLUniversalPropertyValue& other) const {
    const auto* o = dynamic_cast<const TWLNikonLiveViewZoomLevelValue*>(&other);
    return o && sameRepresentation(*o);
}

bool TWLNikonLiveViewZoomLevelValue::isEqual(const TWLPropertyValue& other) const {
    const auto* o = dynamic_cast<const TWLNikonLiveViewZoomLevelValue*>(&other);
    return o && sameRepresentation(*o);
}

std::shared_ptr<TWLUniversalPropertyValue> TWLNikonLiveViewZoomLevelValue::copy() const {
    return std::make_shared<TWLNikonLiveViewZoomLevelValue>(*this);
}

// The key names must match those in decode, which refuses an object lacking one of them. The
// display text is stored as it was when the value was built, so zoom off keeps the language of
// that moment.
void TWLNikonLiveViewZoomLevelValue::encodeWithCoder(QJsonObject& coder) const {
    coder.insert(QStringLiteral("modernRepresentation"), qint64(modern_));
    coder.insert(QStringLiteral("legacyRepresentation"), qint64(legacy_));
    coder.insert(QStringLiteral("isLegacy"), isLegacy_);
    coder.insert(QStringLiteral("zoomFactor"), zoomFactor_);
    coder.insert(QStringLiteral("zoomedIn"), zoomedIn_);
    coder.insert(QStringLiteral("displayValue"), displayValue_);
}

std::shared_ptr<TWLNikonLiveViewZoomLevelValue> TWLNikonLiveViewZoomLevelValue::decode(const QJsonObject& coder) {
    for (const char* key : {"modernRepresentation", "legacyRepresentation", "isLegacy", "zoomFactor", "zoomedIn", "displayValue"})
        if (!coder.contains(QLatin1String(key))) return nullptr;
    auto v = std::make_shared<TWLNikonLiveViewZoomLevelValue>();
    v->modern_ = quint16(coder.value(QStringLiteral("modernRepresentation")).toInteger());
    v->legacy_ = quint8(coder.value(QStringLiteral("legacyRepresentation")).toInteger());
    v->isLegacy_ = coder.value(QStringLiteral("isLegacy")).toBool();
    v->zoomFactor_ = coder.value(QStringLiteral("zoomFactor")).toDouble();
    const QJsonValue zoomedIn = coder.value(QStringLiteral("zoomedIn"));
    // Accepts a number as well as a boolean, so a stored 1 reads as true and 0 as false.
    v->zoomedIn_ = zoomedIn.isBool() ? zoomedIn.toBool() : zoomedIn.toDouble() != 0;
    v->displayValue_ = coder.value(QStringLiteral("displayValue")).toString();
    return v;
}

// The lambda gives decode the base-class return type; a null from decode is passed on as null.
void TWLNikonLiveViewZoomLevelValue::registerArchiveType() {
    TWLValueArchive::registerType(QLatin1String(archiveTag),
                                  [](const QJsonObject& coder) -> std::shared_ptr<TWLUniversalPropertyValue> { return decode(coder); });
}

}  // namespace TarnwellCore
