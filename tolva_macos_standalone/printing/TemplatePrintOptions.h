#pragma once
// How one template prints on one printer: whether its image goes twice on the
// sheet, side by side along its short side ("2x6 -> 2x2x6").

#include <QVariantMap>

namespace tolva {

struct TemplatePrintOptions {
    bool shortestSideDoubled = false;

    // Only a value that is no keyed document fails; the key itself reads as
    // false when missing, null or of another type.
    static TemplatePrintOptions decode(const QVariantMap& document);
    QVariantMap encode() const;

    bool operator==(const TemplatePrintOptions& other) const = default;
};

}  // namespace tolva
