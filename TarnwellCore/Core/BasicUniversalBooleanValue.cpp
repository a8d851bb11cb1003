/*
 * Hands out one shared true value and one shared false value, each built on its first request and
 * returned by the same pointer ever after.
 */
#include "TarnwellCore/Core/BasicUniversalBooleanValue.h"

namespace TarnwellCore {

std::shared_ptr<BasicUniversalBooleanValue> BasicUniversalBooleanValue::on() {
    static const std::shared_ptr<BasicUniversalBooleanValue> value(new BasicUniversalBooleanValue(true));
    return value;
}

std::shared_ptr<BasicUniversalBooleanValue> BasicUniversalBooleanValue::off() {
    static const std::shared_ptr<BasicUniversalBooleanValue> value(new BasicUniversalBooleanValue(false));
    return value;
}

}  // namespace TarnwellCore
