/*
 * Downloads pictures by address and hands them to the callers that wait for them. fetchPicture
 * puts its caller on the waiting list of the address; the first one there starts the request and
 * later ones share its reply. The reply takes the whole list, decodes the bytes, keeps a picture
 * that decoded and then runs the callbacks. fetchPicture does not look among the kept pictures, so
 * a caller that would rather reuse one asks cachedPicture first.
 */
#include "widgets/RemotePictures.h"

#include "backend/API.h"
#include "support/ContextSlots.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QUrl>
#include <memory>
#include <vector>

namespace tolva {
namespace {

constexpr double fetchTimeoutSeconds = 30;
// Pictures kept in memory before the oldest go.
constexpr int maxCachedPictures = 64;

// The pictures fetched in the current context, and who waits for a fetch under way.
struct PictureCache {
    struct Waiter {
        QPointer<QObject> receiver;
        std::function<void(const QImage&)> done;
    };
    struct State {
        QHash<QString, QImage> images;
        std::vector<QString> order;  // oldest first
        // An address has an entry here exactly while its fetch is under way.
        QHash<QString, std::vector<Waiter>> waiting;
        std::shared_ptr<API> client;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};

void remember(PictureCache::State& cache, const QString& address, const QImage& image) {
    // An address already kept holds its place in `order`, so the list has no duplicates and a
    // picture fetched again does not count as newer.
    if (!cache.images.contains(address)) cache.order.push_back(address);
    cache.images.insert(address, image);
    while (int(cache.order.size()) > maxCachedPictures) {
        cache.images.remove(cache.order.front());
        cache.order.erase(cache.order.begin());
    }
}

}  // namespace

QImage roundPicture(const QImage& image, int side) {
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, side, side));
    p.setClipPath(circle);
    // A 200 x 100 picture for side 50 scales to 100 x 50 and is drawn at x = -25, so the circle
    // shows its middle.
    const QSize filled = image.size().scaled(side, side, Qt::KeepAspectRatioByExpanding);
    p.drawImage(QRect((side - filled.width()) / 2, (side - filled.height()) / 2, filled.width(), filled.height()), image);
    return out;
}

std::optional<QString> webPictureAddress(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    return *text;
}

std::optional<QImage> cachedPicture(const QString& address) {
    const auto& images = contextSlot<PictureCache>().state->images;
    const auto found = images.constFind(address);
    if (found == images.constEnd()) return std::nullopt;
    return *found;
}

void fetchPicture(const QString& address, QObject* receiver, std::function<void(const QImage&)> done) {
    const std::shared_ptr<PictureCache::State> cache = contextSlot<PictureCache>().state;
    auto& waiting = cache->waiting[address];
    waiting.push_back({QPointer<QObject>(receiver), std::move(done)});
    if (waiting.size() > 1) return;
    if (!cache->client) cache->client = std::make_shared<API>();
    // Weak, so that a reply arriving after the context's state is gone does nothing.
    std::weak_ptr<PictureCache::State> weak(cache);
    cache->client->fetchData(QString(), address, QStringLiteral("GET"), std::nullopt, std::nullopt, fetchTimeoutSeconds,
                             [weak, address](const std::optional<QByteArray>& body, const std::optional<API::FetcherError>&) {
                                 const auto cache = weak.lock();
                                 if (!cache) return;
                                 // Taken out before the callbacks run: one that asks for the same
                                 // address again then starts a new fetch instead of joining a
                                 // finished one.
                                 const std::vector<PictureCache::Waiter> waiters = cache->waiting.take(address);
                                 const QImage image = body ? QImage::fromData(*body) : QImage();
                                 if (!image.isNull()) remember(*cache, address, image);
                                 for (const PictureCache::Waiter& w : waiters)
                                     if (w.receiver) w.done(image);
                             });
}

}  // namespace tolva
