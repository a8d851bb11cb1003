#include "operator/EventThumbnail.h"

#include "backend/API.h"
#include "model/Gallery.h"
#include "support/ContextSlots.h"
#include "widgets/AccountAvatar.h"
#include "widgets/StyleHelpers.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <memory>
#include <vector>

namespace tolva {
namespace {

constexpr double fetchTimeoutSeconds = 30;
// Pictures kept in memory before the oldest go.
constexpr int maxCachedImages = 64;
constexpr char generationKey[] = "eventThumbnailGeneration";

// The pictures fetched by address in the current context, and the views
// waiting for a fetch under way. Main thread.
struct ImageCache {
    struct State {
        QHash<QString, QImage> images;
        std::vector<QString> order;  // oldest first
        QHash<QString, std::vector<std::pair<QPointer<QLabel>, quint64>>> waiting;
        std::shared_ptr<API> client;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};

// `image` filling a circle `side` across (aspect fill, clipped).
QImage circular(const QImage& image, int side) {
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, side, side));
    p.setClipPath(circle);
    const QSize filled = image.size().scaled(side, side, Qt::KeepAspectRatioByExpanding);
    p.drawImage(QRect((side - filled.width()) / 2, (side - filled.height()) / 2, filled.width(), filled.height()), image);
    return out;
}

int sideOf(const QLabel* view) { return std::min(view->width(), view->height()); }

// A fetched picture, cut round.
void show(QLabel* view, const QImage& image) {
    const int side = sideOf(view);
    if (side > 0 && !image.isNull()) view->setPixmap(QPixmap::fromImage(circular(image, side)));
}

// One of the program's own pictures, round already.
void showDrawn(QLabel* view, const QImage& image) {
    if (sideOf(view) > 0) view->setPixmap(QPixmap::fromImage(image));
}

// A disc of `colour` with `text` in white across it.
QImage disc(const QColor& colour, const QString& text, int side) {
    QImage out(std::max(side, 1), std::max(side, 1), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(0, 0, out.width(), out.height()));
    QFont font = idiomFont(8, QFont::DemiBold);
    font.setPixelSize(std::max(8, int(side * 0.36)));
    // Long texts shrink to fit inside the disc.
    const int room = int(out.width() * 0.8);
    while (font.pixelSize() > 8 && QFontMetrics(font).horizontalAdvance(text) > room) font.setPixelSize(font.pixelSize() - 1);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(out.rect(), Qt::AlignCenter, text);
    return out;
}

void remember(ImageCache::State& cache, const QString& address, const QImage& image) {
    if (!cache.images.contains(address)) cache.order.push_back(address);
    cache.images.insert(address, image);
    while (int(cache.order.size()) > maxCachedImages) {
        cache.images.remove(cache.order.front());
        cache.order.erase(cache.order.begin());
    }
}

// Fetches `address` once for every view that waits for it.
void fetch(const std::shared_ptr<ImageCache::State>& cache, const QString& address, QLabel* view, quint64 generation) {
    auto& waiting = cache->waiting[address];
    waiting.emplace_back(QPointer<QLabel>(view), generation);
    if (waiting.size() > 1) return;
    if (!cache->client) cache->client = std::make_shared<API>();
    std::weak_ptr<ImageCache::State> weak(cache);
    cache->client->fetchData(QString(), address, QStringLiteral("GET"), std::nullopt, std::nullopt, fetchTimeoutSeconds,
                             [weak, address](const std::optional<QByteArray>& body, const std::optional<API::FetcherError>&) {
                                 const auto cache = weak.lock();
                                 if (!cache) return;
                                 const auto views = cache->waiting.take(address);
                                 const QImage image = body ? QImage::fromData(*body) : QImage();
                                 if (image.isNull()) return;  // the placeholder stays
                                 remember(*cache, address, image);
                                 for (const auto& [view, generation] : views)
                                     if (view && view->property(generationKey).toULongLong() == generation) show(view, image);
                             });
}

// The address of a picture on the web: http(s) with a host.
std::optional<QString> webAddress(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    return *text;
}

}  // namespace

QImage eventDefaultImage(const QString& name, const QColor& colour, int side) {
    return disc(colour, accountInitials(name.trimmed().isEmpty() ? QStringLiteral("?") : name).left(2), side);
}

QImage productImage(int side) { return disc(accountBrandColor1(), QStringLiteral("tolva"), side); }

void loadThumbnail(const Event& event, QLabel* view) {
    if (!view) return;
    const quint64 generation = view->property(generationKey).toULongLong() + 1;
    view->setProperty(generationKey, generation);
    const int side = sideOf(view);
    const std::optional<QString> address = webAddress(event.imageStorageUrl);
    if (!address) {
        const auto gallery = event.galleryId ? Gallery::cache().constFind(*event.galleryId) : Gallery::cache().constEnd();
        const bool basic = gallery != Gallery::cache().constEnd() && gallery->expiryKind() == 0;
        showDrawn(view, basic ? productImage(side) : eventDefaultImage(event.name, brandColor1(), side));
        return;
    }
    const auto cache = contextSlot<ImageCache>().state;
    if (const auto found = cache->images.constFind(*address); found != cache->images.constEnd()) {
        show(view, *found);
        return;
    }
    showDrawn(view, eventDefaultImage(event.name, brandColor1(), side));
    fetch(cache, *address, view, generation);
}

}  // namespace tolva
