/*
 * Works out the number and texts of a Sony value on demand and compares values. stringValue goes
 * through the virtual localizedDisplayValue, so the exposure and zoom variants change it by
 * overriding just that method, and the raw value steps in when the display text is empty.
 */
#include "TarnwellCore/Sony/PTP/SonyUniversalPropertyValue.h"

#include "TarnwellCore/Core/TWLCoreLocalizedString.h"
#include "TarnwellCore/Sony/PTP/SonyPropertyValueRules.h"

#include <QLocale>

namespace TarnwellCore {

namespace {

QString plainText(const QVariant& v) {
    if (auto n = sonyIntegerOf(v)) {
        // Read as unsigned, since the signed result of sonyIntegerOf would misstate values from
        // 2^63 up.
        if (v.metaType() == QMetaType::fromType<quint64>()) return QString::number(v.value<quint64>());
        return QString::number(*n);
    }
    return BasicPTPPropertyValue(v, PTP::DataType::invalid).description();
}

// Decimal, at most one fraction digit ("1", "2.5").
QString zoomFactorText(double factor) {
    // The C locale keeps the decimal point a dot, which the test for ".0" below relies on.
    static const QLocale locale = [] {
        QLocale l = QLocale::c();
        l.setNumberOptions(QLocale::OmitGroupSeparator);
        return l;
    }();
    QString text = locale.toString(factor, 'f', 1);
    if (text.endsWith(QLatin1String(".0"))) text.chop(2);
    return text.isEmpty() ? QString::number(factor) : text;
}

}  // namespace

int64_t SonyUniversalPropertyValue::commonValue() const {
    if (!commonValue_) commonValue_ = sonyCommonValue(ptpValue_.value(), ptpProperty_);
    return *commonValue_;
}

QString SonyUniversalPropertyValue::localizedDisplayValue() const {
    // A result of none is stored too, so the rule runs once even for a value without a text.
    if (!display_) display_ = sonyLocalizedDisplayValue(ptpValue_.value(), ptpProperty_);
    return display_->value_or(QString());
}

QString SonyUniversalPropertyValue::stringValue() const {
    const QString display = localizedDisplayValue();
    return display.isEmpty() ? plainText(ptpValue_.value()) : display;
}

bool SonyUniversalPropertyValue::isEqual(const TWLPropertyValue& other) const {
    // The exposure and zoom variants pass this cast as well and are compared by raw value.
    const auto* o = dynamic_cast<const SonyUniversalPropertyValue*>(&other);
    return o && ptpValue_.isEqual(o->ptpValue_);
}

QString SonyUniversalExposurePropertyValue::localizedDisplayValue() const {
    return exposureValue_ ? exposureValue_->localizedDisplayValue() : QString();
}

bool SonyUniversalZoomLevelPropertyValue::isEqual(const TWLPropertyValue& other) const {
    const auto* o = dynamic_cast<const SonyUniversalZoomLevelPropertyValue*>(&other);
    return o && o->sonyZoomPosition_.zoomLevel == sonyZoomPosition_.zoomLevel;
}

QString SonyUniversalZoomLevelPropertyValue::localizedDisplayValue() const {
    const QString table = QStringLiteral("SonyPTPLiveViewZoomValues");
    // The level decides here, not zoomFactor_, so level 0 shows the off title whatever
    // setZoomFactor stored.
    if (sonyZoomPosition_.zoomLevel == 0) return TWLCoreLocalizedString(QStringLiteral("TWLLiveViewZoomOffTitle"), table);
    return TWLCoreLocalizedString(QStringLiteral("TWLLiveViewZoomLevelFormatter"), table).arg(zoomFactorText(zoomFactor_));
}

}  // namespace TarnwellCore
