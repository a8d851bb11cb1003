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

// A printer: paper in, the body, paper out (black on transparent, 112 x 96).
QImage drawPrint() {
    QImage image(112, 96, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawRect(QRectF(30, 6, 52, 26));
    p.drawRoundedRect(QRectF(8, 32, 96, 38), 8, 8);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(30, 56, 52, 34));
    return image;
}

// A camera: body, lens and flash (black on transparent, 112 x 96).
QImage drawCapture() {
    QImage image(112, 96, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath body;
    body.addRoundedRect(QRectF(6, 24, 100, 64), 10, 10);
    p.drawPath(body);
    p.drawLine(QPointF(36, 24), QPointF(44, 10));
    p.drawLine(QPointF(44, 10), QPointF(68, 10));
    p.drawLine(QPointF(68, 10), QPointF(76, 24));
    p.drawEllipse(QPointF(56, 56), 20, 20);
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
    else if (name == QLatin1String("icon-print")) image = drawPrint();
    else if (name == QLatin1String("icon-capture")) image = drawCapture();
    else return {};
    drawn.insert(name, image);
    return image;
}

}  // namespace tolva
