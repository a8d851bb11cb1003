#pragma once
// The looks an operator chooses for an event, their names and order, and
// their application to an image.

#include "platform/foundation/RawValue.h"
#include "platform/imaging/Image.h"

#include <QString>
#include <array>
#include <optional>

namespace tolva {

class ImageFilter {
public:
    enum class FilterType {
        none,
        blackAndWhiteNatural,
        blackAndWhitePunchy,
        blackAndWhiteFlat,
        filter1,
        filter2,
        filter3,
        filter3b,
        filter4,
        filter5,
        filter6,
        filter7,
        filter9,
    };
    static const std::array<FilterType, 13>& allCases();

    // The localised name the filter picker shows.
    static QString displayName(FilterType type);

    // The look applied; none when it cannot be drawn. `none` gives the image
    // itself.
    static std::optional<platform::Image> apply(FilterType type, const platform::Image& image);
};

QString rawValue(ImageFilter::FilterType type);
std::optional<ImageFilter::FilterType> fromRawValue(platform::RawTag<ImageFilter::FilterType>, const QString& raw);

// The picker's order: none first, the numbered looks, then black and white.
bool operator<(ImageFilter::FilterType a, ImageFilter::FilterType b);
inline bool operator>(ImageFilter::FilterType a, ImageFilter::FilterType b) { return b < a; }
inline bool operator<=(ImageFilter::FilterType a, ImageFilter::FilterType b) { return !(b < a); }
inline bool operator>=(ImageFilter::FilterType a, ImageFilter::FilterType b) { return !(a < b); }

}  // namespace tolva
