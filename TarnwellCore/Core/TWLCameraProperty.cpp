#include "TarnwellCore/Core/TWLCameraProperty.h"

namespace TarnwellCore {

TWLPropertyValuePtr TWLCameraProperty::firstValueMatchingCommonValue(const QList<TWLPropertyValuePtr>& values,
                                                                     int64_t commonValue) {
    // -1 marks values without a common value; it never identifies one.
    if (commonValue == TWLPropertyValue::NoCommonValue) return nullptr;
    for (const auto& v : values)
        if (v && v->commonValue() == commonValue) return v;
    return nullptr;
}

}  // namespace TarnwellCore
