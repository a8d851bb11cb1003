#pragma once
// The looks an operator chooses for an event, their names and order, and
// their application to an image.

#include "platform/foundation/RawValue.h"
#include "platform/imaging/Image.h"
#include "platform/imaging/Pipeline.h"

#include <QString>
#include <array>
#include <memory>
#include <optional>

namespace tolva {

class MTFilter;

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
    // The live form over pipeline images: no look gives the image itself; a
    // numbered look its filter's output; the other looks one image step.
    static std::optional<platform::PipelineImage> apply(std::optional<FilterType> type,
                                                        const platform::PipelineImage& image);
    // A new filter of the numbered look; none for `none` and black and white.
    static std::unique_ptr<MTFilter> mtFilterClass(FilterType type);
};

QString rawValue(ImageFilter::FilterType type);
std::optional<ImageFilter::FilterType> fromRawValue(platform::RawTag<ImageFilter::FilterType>, const QString& raw);

// The picker's order: none first, the numbered looks, then black and white.
bool operator<(ImageFilter::FilterType a, ImageFilter::FilterType b);
inline bool operator>(ImageFilter::FilterType a, ImageFilter::FilterType b) { return b < a; }
inline bool operator<=(ImageFilter::FilterType a, ImageFilter::FilterType b) { return !(b < a); }
inline bool operator>=(ImageFilter::FilterType a, ImageFilter::FilterType b) { return !(a < b); }

}  // namespace tolva
