/*
 * A video timer's state as a type and a number of seconds, with copying, comparison and a text
 * form. Two values are equal only when their types match and their seconds lie close together.
 */
#include "TarnwellCore/Core/TWLBasicVideoTimerValue.h"

#include <cmath>

namespace TarnwellCore {

std::shared_ptr<TWLVideoTimerValue> TWLBasicVideoTimerValue::copy() const {
    return std::make_shared<TWLBasicVideoTimerValue>(type_, value_);
}

bool TWLBasicVideoTimerValue::isEqual(const TWLVideoTimerValue& other) const {
    // A timer value of another class is never equal, whatever it holds.
    const auto* o = dynamic_cast<const TWLBasicVideoTimerValue*>(&other);
    // A small tolerance above 0.01 so that 10.0 and 10.01 count as equal despite binary rounding.
    return o && o->type_ == type_ && std::fabs(o->value_ - value_) <= 0.01 + 1e-9;
}

QString TWLBasicVideoTimerValue::description() const {
    // Infinity and NaN can't be converted to an integer, so they print as 0:0.
    const double v = std::isfinite(value_) ? value_ : 0.0;
    const auto minutes = static_cast<long long>(std::floor(v / 60.0));
    // Fractions are cut off and nothing is padded: 125.9 prints as 2:5.
    const auto seconds = static_cast<long long>(std::fmod(v, 60.0));
    QString text;
    switch (type_) {
    case TWLVideoTimerType::None: text = QStringLiteral("No timer"); break;
    case TWLVideoTimerType::CountingDown: text = QStringLiteral("Counting down: %1:%2").arg(minutes).arg(seconds); break;
    case TWLVideoTimerType::CountingUp: text = QStringLiteral("Counting up: %1:%2").arg(minutes).arg(seconds); break;
    default: text = QStringLiteral("unknown"); break;
    }
    return QStringLiteral("<TWLBasicVideoTimerValue: 0x%1>: ").arg(quintptr(this), 0, 16) + text;
}

}  // namespace TarnwellCore
