/*
 * Puts a round picture for an event on a label. loadThumbnail shows a cached picture at once;
 * otherwise it draws a disc with text and, if the event has a web picture, fetches that to replace
 * the disc. A counter stored on the label ties each fetch to the call that started it.
 */
#include "operator/EventThumbnail.h"

#include "model/Gallery.h"
#include "widgets/AccountAvatar.h"
#include "widgets/RemotePictures.h"
#include "widgets/StyleHelpers.h"

#include <QPainter>
#include <QPointer>

namespace tolva {
namespace {

// Kept as a dynamic property on the label, so a plain QLabel will do; an unset property reads as 0
// and the first call becomes 1.
constexpr char generationKey[] = "eventThumbnailGeneration";

int sideOf(const QLabel* view) { return std::min(view->width(), view->height()); }

// A fetched picture, cut round.
void show(QLabel* view, const QImage& image) {
    const int side = sideOf(view);
    if (side > 0 && !image.isNull()) view->setPixmap(QPixmap::fromImage(roundPicture(image, side)));
}

// One of the program's own pictures, round already.
void showDrawn(QLabel* view, const QImage& image) {
    // Draws the image without scaling, so it must already be made for the label's side.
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
    // About a third of the side, at least 8 pixels: a side of 60 gives 21, a side of 20 gives 8
    // instead of 7.
    font.setPixelSize(std::max(8, int(side * 0.36)));
    // Long texts shrink to fit inside the disc.
    const int room = int(out.width() * 0.8);
    while (font.pixelSize() > 8 && QFontMetrics(font).horizontalAdvance(text) > room) font.setPixelSize(font.pixelSize() - 1);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(out.rect(), Qt::AlignCenter, text);
    return out;
}

}  // namespace

QImage eventDefaultImage(const QString& name, const QColor& colour, int side) {
    // A blank name becomes a question mark, and at most two characters are drawn.
    return disc(colour, accountInitials(name.trimmed().isEmpty() ? QStringLiteral("?") : name).left(2), side);
}

QImage productImage(int side) { return disc(accountBrandColor1(), QStringLiteral("tolva"), side); }

void loadThumbnail(const Event& event, QLabel* view) {
    if (!view) return;
    const quint64 generation = view->property(generationKey).toULongLong() + 1;
    // Raised before any return, so a call that ends with a drawn or cached picture also outdates a
    // fetch still running.
    view->setProperty(generationKey, generation);
    const int side = sideOf(view);
    const std::optional<QString> address = webPictureAddress(event.imageStorageUrl);
    if (!address) {
        const auto gallery = event.galleryId ? Gallery::cache().constFind(*event.galleryId) : Gallery::cache().constEnd();
        // An event without a gallery id, or whose gallery is not cached, falls through to the
        // initials.
        const bool basic = gallery != Gallery::cache().constEnd() && gallery->expiryKind() == 0;
        showDrawn(view, basic ? productImage(side) : eventDefaultImage(event.name, brandColor1(), side));
        return;
    }
    if (const std::optional<QImage> cached = cachedPicture(*address)) {
        show(view, *cached);
        return;
    }
    showDrawn(view, eventDefaultImage(event.name, brandColor1(), side));
    QPointer<QLabel> weak(view);
    fetchPicture(*address, view, [weak, generation](const QImage& image) {
        // A failed fetch leaves the placeholder; a later call on the view wins.
        if (weak && !image.isNull() && weak->property(generationKey).toULongLong() == generation) show(weak, image);
    });
}

}  // namespace tolva
