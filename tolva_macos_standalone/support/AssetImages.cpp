#include "support/AssetImages.h"

#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>

namespace tolva {
namespace {

QImage drawCloseX() {
    QImage image(60, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 7, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(14, 14), QPointF(46, 46));
    p.drawLine(QPointF(46, 14), QPointF(14, 46));
    return image;
}

QImage drawArrowRight() {
    QImage image(18, 30, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x91, 0x91, 0x91), 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path;
    path.moveTo(3, 3);
    path.lineTo(15, 15);
    path.lineTo(3, 27);
    p.drawPath(path);
    return image;
}

}  // namespace

QImage assetImage(const QString& name) {
    static QMutex mutex;
    static QHash<QString, QImage> drawn;
    QMutexLocker lock(&mutex);
    if (const auto it = drawn.constFind(name); it != drawn.constEnd()) return *it;
    QImage image;
    if (name == QLatin1String("close-x")) image = drawCloseX();
    else if (name == QLatin1String("icon-arrow-right")) image = drawArrowRight();
    else return {};
    drawn.insert(name, image);
    return image;
}

}  // namespace tolva
