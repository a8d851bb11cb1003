#include "support/AssetImages.h"

#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <functional>

namespace tolva {
namespace {

// A transparent picture of `size` with `paint` run on an antialiased painter.
QImage drawn(QSize size, const std::function<void(QPainter&)>& paint) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p);
    return image;
}

QImage drawCloseX() {
    return drawn({60, 60}, [](QPainter& p) {
        p.setPen(QPen(Qt::black, 7, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(14, 14), QPointF(46, 46));
        p.drawLine(QPointF(46, 14), QPointF(14, 46));
    });
}

QImage drawArrowRight() {
    return drawn({18, 30}, [](QPainter& p) {
        p.setPen(QPen(QColor(0x91, 0x91, 0x91), 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath path;
        path.moveTo(3, 3);
        path.lineTo(15, 15);
        path.lineTo(3, 27);
        p.drawPath(path);
    });
}

QPen iconPen() { return QPen(Qt::black, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// A printer: paper in, the body, paper out.
QImage drawPrint() {
    return drawn({112, 96}, [](QPainter& p) {
        p.setPen(iconPen());
        p.drawRect(QRectF(30, 6, 52, 26));
        p.drawRoundedRect(QRectF(8, 32, 96, 38), 8, 8);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(30, 56, 52, 34));
    });
}

// A camera: body, viewfinder hump and lens.
QImage drawCapture() {
    return drawn({112, 96}, [](QPainter& p) {
        p.setPen(iconPen());
        p.drawRoundedRect(QRectF(6, 24, 100, 64), 10, 10);
        p.drawPolyline(QPolygonF({QPointF(36, 24), QPointF(44, 10), QPointF(68, 10), QPointF(76, 24)}));
        p.drawEllipse(QPointF(56, 56), 20, 20);
    });
}

// A QR code sign: three finder squares and a few modules.
QImage drawQRCodeIcon() {
    return drawn({96, 96}, [](QPainter& p) {
        p.setPen(iconPen());
        for (const QPointF corner : {QPointF(8, 8), QPointF(60, 8), QPointF(8, 60)}) p.drawRect(QRectF(corner, QSizeF(28, 28)));
        p.setBrush(Qt::black);
        for (const QPointF module : {QPointF(62, 62), QPointF(78, 62), QPointF(62, 78), QPointF(78, 80)})
            p.drawRect(QRectF(module, QSizeF(8, 8)));
    });
}

// An envelope in grey.
QImage drawEmail() {
    return drawn({112, 84}, [](QPainter& p) {
        QPen pen = iconPen();
        pen.setColor(QColor(0x78, 0x78, 0x78));
        p.setPen(pen);
        p.drawRoundedRect(QRectF(6, 6, 100, 72), 8, 8);
        p.drawPolyline(QPolygonF({QPointF(10, 12), QPointF(56, 48), QPointF(102, 12)}));
    });
}

// A speech bubble.
QImage drawSMS() {
    return drawn({104, 96}, [](QPainter& p) {
        p.setPen(iconPen());
        QPainterPath path;
        path.addRoundedRect(QRectF(6, 6, 92, 64), 18, 18);
        path.moveTo(26, 70);
        path.lineTo(18, 90);
        path.lineTo(44, 70);
        p.drawPath(path);
    });
}

// A box with an arrow leaving it upwards.
QImage drawShare() {
    return drawn({88, 112}, [](QPainter& p) {
        p.setPen(iconPen());
        p.drawPolyline(QPolygonF({QPointF(28, 44), QPointF(8, 44), QPointF(8, 106), QPointF(80, 106), QPointF(80, 44),
                                  QPointF(60, 44)}));
        p.drawLine(QPointF(44, 8), QPointF(44, 70));
        p.drawPolyline(QPolygonF({QPointF(28, 24), QPointF(44, 8), QPointF(60, 24)}));
    });
}

// Frame n (1 to 18) of the loading animation: twelve spokes, one bright.
QImage drawLoadFrame(int n) {
    return drawn({64, 64}, [n](QPainter& p) {
        p.translate(32, 32);
        for (int spoke = 0; spoke < 12; ++spoke) {
            const int age = ((n - 1) * 12 / 18 - spoke + 12) % 12;
            p.setPen(QPen(QColor(0, 0, 0, 255 - age * 18), 6, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(0, -14), QPointF(0, -26));
            p.rotate(30);
        }
    });
}

// The stepper's bars, a ticked circle, a crossed-out cloud, a warning triangle.
QImage drawMinus() {
    return drawn({60, 8}, [](QPainter& p) { p.fillRect(QRectF(0, 0, 60, 8), Qt::white); });
}

QImage drawPlus() {
    return drawn({60, 60}, [](QPainter& p) {
        p.fillRect(QRectF(0, 26, 60, 8), Qt::white);
        p.fillRect(QRectF(26, 0, 8, 60), Qt::white);
    });
}

QImage drawCheckmarkCircle() {
    return drawn({60, 60}, [](QPainter& p) {
        p.setPen(QPen(Qt::black, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawEllipse(QPointF(30, 30), 26, 26);
        p.drawPolyline(QPolygonF({QPointF(18, 31), QPointF(27, 40), QPointF(43, 21)}));
    });
}

QImage drawCloudOff() {
    return drawn({60, 60}, [](QPainter& p) {
        p.setPen(QPen(Qt::black, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath cloud;
        cloud.addRoundedRect(QRectF(8, 26, 44, 20), 10, 10);
        cloud.addEllipse(QPointF(28, 26), 12, 12);
        p.drawPath(cloud.simplified());
        p.drawLine(QPointF(8, 8), QPointF(52, 52));
    });
}

QImage drawAlertTriangle() {
    return drawn({60, 60}, [](QPainter& p) {
        p.setPen(QPen(Qt::black, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolygon(QPolygonF({QPointF(30, 6), QPointF(56, 52), QPointF(4, 52)}));
        p.drawLine(QPointF(30, 22), QPointF(30, 36));
        p.drawPoint(QPointF(30, 44));
    });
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
    else if (name == QLatin1String("icon-qrcode")) image = drawQRCodeIcon();
    else if (name == QLatin1String("email-grey")) image = drawEmail();
    else if (name == QLatin1String("icon-sms-2")) image = drawSMS();
    else if (name == QLatin1String("icon-share")) image = drawShare();
    else if (name.startsWith(QLatin1String("Load-Black-Artboard "))) {
        bool ok = false;
        const int n = name.mid(20).toInt(&ok);
        if (!ok || n < 1 || n > 18) return {};
        image = drawLoadFrame(n);
    } else if (name == QLatin1String("icon-minus")) image = drawMinus();
    else if (name == QLatin1String("icon-plus")) image = drawPlus();
    else if (name == QLatin1String("checkmark-circle")) image = drawCheckmarkCircle();
    else if (name == QLatin1String("icon-cloud-off")) image = drawCloudOff();
    else if (name == QLatin1String("alert-red-triangle")) image = drawAlertTriangle();
    else return {};
    drawn.insert(name, image);
    return image;
}

}  // namespace tolva
