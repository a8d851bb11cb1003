/*
 * Composes a bottom-first list of layers into one picture. The canvas size, the layers and the
 * media count are checked before drawing starts, and a failed check gives no picture at all. After
 * that, generateCIImageFromLayer supplies a picture per layer, which is cut to its slot, turned,
 * placed and laid over the ones below; a layer whose picture cannot be made is skipped. Drawing
 * happens in a y-down space, so the finished picture is flipped back before the optional
 * sharpening.
 */
#include "imaging/LayerRenderer.h"

#include "imaging/LocalAssetSeam.h"
#include "platform/imaging/ImageCodec.h"
#include "support/WLog.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace tolva {

using Method = LayerRenderer::ResizeMethod;

namespace {
constexpr platform::CaseTextTable<Method, 3> methodTexts{{
    {Method::vImage, "vImage"},
    {Method::ciImageAffineTransform, "ciImageAffineTransform"},
    {Method::uiImageRenderer, "uiImageRenderer"},
}};

// Layer types that renderToCIImage refuses: one of them anywhere in the list makes the whole
// render fail.
bool isDynamic(LayerType type) { return type == LayerType::video || type == LayerType::liveview; }
}  // namespace

QString rawValue(Method method) { return platform::textForCase(methodTexts, method); }
std::optional<Method> fromRawValue(platform::RawTag<Method>, const QString& raw) {
    return platform::caseForText(methodTexts, raw);
}

LayerRenderer& LayerRenderer::shared() {
    static LayerRenderer renderer;
    return renderer;
}

std::function<double()>& LayerRenderer::mainScreenScale() {
    // The cast gives null without an application or with one that has no GUI, and the scale is
    // then 1.0. The screen is asked on each call, so a changed primary screen is picked up.
    static std::function<double()> scale = [] {
        const QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                    ? QGuiApplication::primaryScreen()
                                    : nullptr;
        return screen ? screen->devicePixelRatio() : 1.0;
    };
    return scale;
}

std::vector<NoneLayer> LayerRenderer::stickerLayers(const std::vector<StickerView>& views,
                                                    const std::optional<QSizeF>& canvas) {
    std::vector<NoneLayer> layers;
    if (views.empty() || !canvas || canvas->width() <= 0 || canvas->height() <= 0) return layers;
    const double wc = canvas->width(), hc = canvas->height();
    for (const StickerView& view : views) {
        const QTransform& t = view.transform;
        // For a turn by a with one scale s on both axes, m11 = s cos a, m12 = s sin a and m21 = -s
        // sin a, which is what these two lines invert. Different scales per axis do not fit this
        // form.
        const double angle = std::atan2(t.m12(), t.m11());
        const double s = std::sqrt(t.m11() * t.m11() + t.m21() * t.m21());
        const double w = view.bounds.width() * s, h = view.bounds.height() * s;
        // The vector from the centre to the top-left corner, (-w/2, -h/2), turned by angle. A 100
        // x 50 sticker turned by 90 degrees gives (25, -50), so with its centre at (200, 200) the
        // corner is at (225, 150). Layers turn about that corner, hence it becomes the origin, as
        // a fraction of the canvas.
        const QPointF corner(-w / 2 * std::cos(angle) + h / 2 * std::sin(angle),
                             -w / 2 * std::sin(angle) - h / 2 * std::cos(angle));
        NoneLayer layer;
        layer.rotation = angle * 180.0 / M_PI;
        layer.size = QSizeF(w / wc, h / hc);
        layer.origin = QPointF((view.center.x() + t.dx() + corner.x()) / wc, (view.center.y() + t.dy() + corner.y()) / hc);
        layer.alpha = view.alpha;
        layers.push_back(layer);
    }
    return layers;
}

std::optional<platform::Image> LayerRenderer::renderToCIImage(const std::vector<LayerContainer>& layers,
                                                              const std::vector<MediaDataContainer>& media,
                                                              ResizeMethod resizeMethod,
                                                              std::optional<double> sharpenRadius,
                                                              std::optional<double> sharpenIntensity,
                                                              const QSizeF& size, double scale, bool cropFillFromTop) {
    if (layers.empty() || (size.width() == 0 && size.height() == 0)) return std::nullopt;
    QSizeF canvas = size;
    if (scale != 1.0) {
        if (scale == 0) scale = mainScreenScale()();
        canvas = QSizeF(size.width() * scale, size.height() * scale);
    }
    const double W = canvas.width(), H = canvas.height();
    // Sizes come from stored templates: no NaN, negative or oversized canvas.
    if (!std::isfinite(W) || !std::isfinite(H) || W < 0 || H < 0 || W * H > double(platform::maxImagePixels)) {
        WLog(QStringLiteral("LayerRenderer ERROR: invalid canvas size"));
        return std::nullopt;
    }
    if (isDynamic(layers.front().type())) {
        WLog(QStringLiteral("LayerRenderer ERROR: invalid first layer type of ") + rawValue(layers.front().type()));
        return std::nullopt;
    }

    // Problems are collected instead of returning at the first one, so a single call logs them for
    // all layers.
    bool invalid = false;
    QHash<QString, QUrl> photoUrls;
    for (const LayerContainer& layer : layers) {
        if (isDynamic(layer.type())) {
            WLog(QStringLiteral("LayerRenderer ERROR: contains dynamic layer"));
            invalid = true;
        } else if (const auto* photo = layer.as<PhotoLayer>()) {
            if (!photo->storagePath || photo->storagePath->isEmpty()) {
                WLog(QStringLiteral("LayerRenderer ERROR: photoLayer.storagePath missing"));
                invalid = true;
            } else if (auto url = LocalAssetSeam::localUrl(*photo->storagePath)) {
                photoUrls.insert(*photo->storagePath, *url);
            } else {
                WLog(QStringLiteral("LayerRenderer WARNING: photoLayer not downloaded yet"));
                invalid = true;
            }
        }
    }
    if (invalid) return std::nullopt;

    // The sorted distinct orders are the index into media. Layers with orders 5, 2, 5 give {2, 5}:
    // media[0] goes to the layer with order 2 and media[1] to both layers with order 5.
    std::vector<qint64> orders;
    for (const LayerContainer& layer : layers)
        if (const auto* m = layer.as<MediaLayer>()) orders.push_back(m->order);
    std::sort(orders.begin(), orders.end());
    orders.erase(std::unique(orders.begin(), orders.end()), orders.end());
    if (orders.size() != media.size()) {
        WLog(QStringLiteral("LayerRenderer ERROR: wrong media count, ") + QString::number(orders.size()) +
             QStringLiteral(" != ") + QString::number(media.size()));
        return std::nullopt;
    }

    const QRectF bounds(0, 0, W, H);
    platform::Image picture = platform::Image::color(Qt::transparent).cropped(bounds);
    for (const LayerContainer& entry : layers) {
        const LayerType type = entry.type();
        if (type == LayerType::none || isDynamic(type)) continue;
        const Layer& layer = entry.value();
        const MediaDataContainer* medium = nullptr;
        LayerResizingBehavior behavior = LayerResizingBehavior::none;
        if (const auto* m = entry.as<MediaLayer>()) {
            // The search finds m->order because orders was built from these same layers, and the
            // count check above keeps the index within media.
            medium = &media[size_t(std::lower_bound(orders.begin(), orders.end(), m->order) - orders.begin())];
            behavior = m->resizingBehavior;
        } else if (const auto* p = entry.as<PhotoLayer>()) {
            behavior = p->resizingBehavior;
        }
        const QSizeF fraction = layer.size.value_or(QSizeF(1, 1));
        // Layer sizes are fractions of the canvas, and a missing size means all of it. Rounding
        // puts slots on whole pixels.
        const double w = std::round(W * fraction.width()), h = std::round(H * fraction.height());
        auto image = generateCIImageFromLayer(entry, medium, photoUrls, behavior, resizeMethod, QSizeF(w, h));
        if (!image) {
            WLog(QStringLiteral("LayerRenderer ERROR: generateCIImageFromLayer failed for type=") + rawValue(type));
            continue;
        }
        const QPointF origin = layer.origin.value_or(QPointF(0, 0));
        const double X = std::round(W * origin.x()), Y = std::round(H * origin.y());
        double dx = 0, dy = 0;
        // Centres the overhang of a filled medium: 200 x 300 in a 200 x 200 slot gives dy = 50.
        // Pictures have y pointing up here, so cropFillFromTop uses dy = 100 to keep the top rows.
        // For other layers the crop starts at (0, 0).
        if (type == LayerType::media && behavior == LayerResizingBehavior::scaleAspectFill) {
            const QRectF e = image->extent();
            dx = std::round((e.width() - w) * 0.5);
            dy = std::round(cropFillFromTop ? e.height() - h : (e.height() - h) * 0.5);
        }
        // Into the flipped (top-left, y down) space, turned about the slot's
        // top-left corner and moved to its place.
        QTransform place = QTransform::fromScale(1, -1) * QTransform::fromTranslate(-dx, dy + h);
        // Qt applies the left factor of a product first. The slot's top-left corner is at (0, 0)
        // at this point, so the turn must come before the move to (X, Y); the other way round the
        // slot would swing about the canvas corner. Rotation is stored in degrees.
        if (layer.rotation) place *= QTransform().rotateRadians(*layer.rotation * M_PI / 180.0);
        place *= QTransform::fromTranslate(X, Y);
        const platform::Image placed =
            image->cropped(QRectF(dx, dy, w, h)).transformed(place).withOpacity(layer.opacity());
        // Cropping after every layer keeps the extent at the canvas size when a layer hangs over
        // the edge.
        picture = placed.compositedOver(picture).cropped(bounds);
    }
    // Maps y to H - y, which brings the picture upright again and leaves its extent at (0, 0, W,
    // H).
    picture = picture.transformed(QTransform::fromScale(1, -1) * QTransform::fromTranslate(0, H));
    // Sharpening works on the composed picture, not on single layers, and needs both values. If it
    // fails, the unsharpened picture is returned.
    if (sharpenIntensity && *sharpenIntensity > 0 && sharpenRadius)
        if (auto sharp = picture.sharpened(*sharpenRadius, *sharpenIntensity, *sharpenIntensity)) picture = *sharp;
    return picture;
}

}  // namespace tolva
