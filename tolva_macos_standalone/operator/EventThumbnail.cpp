#include "operator/EventThumbnail.h"

#include "assets/DownloadManager.h"
#include "services/ServiceNetworkAccessManager.h"
#include "widgets/AccountAvatar.h"
#include "widgets/StyleHelpers.h"

#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace tolva {
namespace {

constexpr qint64 maxImageBytes = 20 * 1024 * 1024;
constexpr char generationKey[] = "eventThumbnailGeneration";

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

void show(QLabel* view, const QImage& image) {
    const int side = std::min(view->width(), view->height());
    if (side > 0 && !image.isNull()) view->setPixmap(QPixmap::fromImage(circular(image, side)));
}

// The view's own fetcher: its replies end with it.
QNetworkAccessManager& network(QLabel* view) {
    auto* manager = view->findChild<QNetworkAccessManager*>(QString(), Qt::FindDirectChildrenOnly);
    return manager ? *manager : *new ServiceNetworkAccessManager(view);
}

}  // namespace

QImage eventDefaultImage(const QString& name, const QColor& colour, int side) {
    QImage out(std::max(side, 1), std::max(side, 1), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(0, 0, out.width(), out.height()));
    QFont font = idiomFont(std::max(8.0, side * 0.36), QFont::DemiBold);
    font.setPixelSize(std::max(8, int(side * 0.36)));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(out.rect(), Qt::AlignCenter, accountInitials(name.trimmed().isEmpty() ? QStringLiteral("?") : name).left(2));
    return out;
}

void loadEventThumbnail(const Event& event, QLabel* view) {
    if (!view) return;
    const quint64 generation = view->property(generationKey).toULongLong() + 1;
    view->setProperty(generationKey, generation);
    show(view, eventDefaultImage(event.name, brandColor1(), std::min(view->width(), view->height())));
    if (!event.imageStorageUrl) return;
    if (const std::optional<QUrl> local = DownloadManager::shared().localUrl(*event.imageStorageUrl)) {
        show(view, QImage(local->toLocalFile()));
        return;
    }
    // Addresses from documents are fetched only over http(s).
    const QUrl url(*event.imageStorageUrl);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) return;
    QNetworkRequest request(url);
    request.setTransferTimeout(30000);
    QNetworkReply* reply = network(view).get(request);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > maxImageBytes) reply->abort();
    });
    QPointer<QLabel> weak(view);
    QObject::connect(reply, &QNetworkReply::finished, reply, [weak, reply, generation] {
        reply->deleteLater();
        if (!weak || weak->property(generationKey).toULongLong() != generation || reply->error() != QNetworkReply::NoError) return;
        show(weak, QImage::fromData(reply->readAll()));
    });
}

}  // namespace tolva
