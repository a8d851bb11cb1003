/*
 * Applies a chosen look to a photo, either at once on an image or as a step in a pipeline. Grey
 * looks are computed here through a brightness table, while the numbered looks go to filter
 * objects created anew for each call. One table of looks supplies the stored names, the display
 * names and the list of cases. The two ways differ on failure: the direct one returns nothing,
 * whereas a pipeline step passes its input on.
 */
#include "imaging/ImageFilter.h"

#include "session/LocalizedStrings.h"
#include "imaging/NumberedLookFilter.h"
#include "imaging/MTFilterManager.h"

#include <algorithm>
#include <cmath>

namespace tolva {

using Type = ImageFilter::FilterType;

namespace {
struct LookEntry {
    Type type;
    const char* raw;
    const char* nameKey;
};
// none has to stay first, because the lookup falls back on the first entry. The size is fixed,
// here and in allCases(); too few rows would leave entries with null strings.
constexpr std::array<LookEntry, 13> looks{{
    {Type::none, "none", "Normal"},
    {Type::blackAndWhiteNatural, "blackAndWhiteNatural", "Bright"},
    {Type::blackAndWhitePunchy, "blackAndWhitePunchy", "Punchy"},
    {Type::blackAndWhiteFlat, "blackAndWhiteFlat", "Nitrate"},
    {Type::filter1, "filter1", "Cappuccino"},
    {Type::filter2, "filter2", "Auburn"},
    {Type::filter3, "filter3", "Ocean"},
    {Type::filter3b, "filter3b", "Sapphire"},
    {Type::filter4, "filter4", "Pinhole"},
    {Type::filter5, "filter5", "Jade"},
    {Type::filter6, "filter6", "Vintage"},
    {Type::filter7, "filter7", "Desert"},
    {Type::filter9, "filter9", "Silver"},
}};

const LookEntry& entry(Type type) {
    for (const auto& e : looks)
        if (e.type == type) return e;
    return looks[0];
}

QString sortKey(Type type) {
    const QString raw = rawValue(type);
    // The z moves the black and white looks behind the others: filter9 sorts before
    // zblackAndWhiteFlat.
    return raw.startsWith(QLatin1String("blackAndWhite")) ? QStringLiteral("z") + raw : raw;
}

double luma(QRgb p) { return (0.2125 * qRed(p) + 0.7154 * qGreen(p) + 0.0721 * qBlue(p)) / 255.0; }

// A grey look: each pixel's luma through curve (0...1 to 0...1), alpha kept.
std::optional<platform::Image> greyLook(const platform::Image& image, double (*curve)(double)) {
    // The curve runs once per table step instead of once per pixel. With brightCurve, grey 128 has
    // luma 0.502 and index 514, and comes out as 239. The kernel keeps its own copy of the table,
    // so it doesn't depend on this call's locals.
    std::array<uchar, 1024> table{};
    for (int i = 0; i < 1024; ++i)
        table[i] = uchar(std::lround(std::clamp(curve(i / 1023.0), 0.0, 1.0) * 255.0));
    return image.applyingRowKernel([table](QRgb* row, int count) {
        for (int i = 0; i < count; ++i) {
            const uchar g = table[std::clamp(int(std::lround(luma(row[i]) * 1023.0)), 0, 1023)];
            row[i] = qRgba(g, g, g, qAlpha(row[i]));
        }
    });
}

// Saturation 0, contrast 1.01 about the middle, then +0.9 EV.
double brightCurve(double g) { return ((g - 0.5) * 1.01 + 0.5) * std::exp2(0.9); }
// Strong contrast: a smooth S-curve with deepened shadows.
double punchyCurve(double g) {
    const double t = std::clamp(g, 0.0, 1.0);
    const double s = t * t * (3.0 - 2.0 * t);
    // The power darkens shadows most: 0.25 becomes 0.156 by the S-curve and about 0.118 here,
    // while 1 stays 1.
    return std::pow(s, 1.15);
}
// Soft tones: contrast lowered about the middle, lifted blacks.
double flatCurve(double g) { return 0.08 + 0.84 * std::pow(std::clamp(g, 0.0, 1.0), 0.95); }
}  // namespace

const std::array<Type, 13>& ImageFilter::allCases() {
    // Built on the first call and shared by later ones, in table order, which isn't the order of
    // operator<.
    static const std::array<Type, 13> cases = [] {
        std::array<Type, 13> out{};
        for (size_t i = 0; i < looks.size(); ++i) out[i] = looks[i].type;
        return out;
    }();
    return cases;
}

QString ImageFilter::displayName(Type type) { return localizedString(QString::fromLatin1(entry(type).nameKey)); }

std::optional<platform::Image> ImageFilter::apply(Type type, const platform::Image& image) {
    switch (type) {
    case Type::none:
        return image;
    case Type::blackAndWhiteNatural:
        return greyLook(image, brightCurve);
    case Type::blackAndWhitePunchy:
        return greyLook(image, punchyCurve);
    case Type::blackAndWhiteFlat:
        return greyLook(image, flatCurve);
    default:
        break;
    }
    MTFilterManager& manager = MTFilterManager::shared();
    auto bitmap = image.render();
    if (!bitmap) return std::nullopt;
    // Null for a look that isn't among the numbered ones, which ends this path without a result.
    auto filter = mtFilterClass(type);
    if (!filter) return std::nullopt;
    // The look sees straight (unpremultiplied) colours.
    filter->inputImage = platform::PipelineImage(*bitmap, platform::AlphaType::premultiplied).unpremultiplied();
    auto output = filter->outputImage();
    if (!output || !manager.context) return std::nullopt;
    return manager.context->createImage(*output);
}

std::optional<platform::PipelineImage> ImageFilter::apply(std::optional<FilterType> type,
                                                          const platform::PipelineImage& image) {
    if (!type) return image;
    MTFilterManager::shared();
    if (auto filter = mtFilterClass(*type)) {
        filter->inputImage = image;
        return filter->outputImage();
    }
    const FilterType look = *type;
    // Reached by looks without a filter object, such as the grey ones. The step holds the look by
    // value, as it may run after this call has returned.
    return platform::PipelineImage::imageStep(
        [look](const platform::Image& input) { return apply(look, input).value_or(input); }, image);
}

std::unique_ptr<MTFilter> ImageFilter::mtFilterClass(FilterType type) {
    // Callers own the new filter and set its input before asking for output.
    for (const NumberedLook& look : numberedLooks())
        if (look.look == type) return std::make_unique<NumberedLookFilter>(look);
    return nullptr;
}

QString rawValue(Type type) { return QString::fromLatin1(entry(type).raw); }

// Matches exactly, including case. Unknown text gives no value, unlike entry(), which falls back
// on none.
std::optional<Type> fromRawValue(platform::RawTag<Type>, const QString& raw) {
    for (const auto& e : looks)
        if (raw == QLatin1String(e.raw)) return e.type;
    return std::nullopt;
}

bool operator<(Type a, Type b) {
    // Testing b first keeps the order strict: none isn't less than itself, yet comes before the
    // other looks.
    if (b == Type::none) return false;
    if (a == Type::none) return true;
    const QString ka = sortKey(a), kb = sortKey(b);
    return ka != kb && ka < kb;
}

}  // namespace tolva
