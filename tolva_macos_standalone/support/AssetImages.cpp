/*
 * Draws the program's icons and example pictures in code and serves them by name. assetImage looks
 * in a process-wide cache, then tries its fixed names, the numbered loading frames and portraits,
 * and last the lineIcons table; what it draws goes into the cache, and an unknown name is noted
 * and gives a null image. Misses belong to the current context rather than the process, so each
 * context has its own list. unresolvedAssetImageNames runs names through assetImage to find those
 * without a picture.
 */
#include "support/AssetImages.h"

#include "platform/capture/SyntheticCamera.h"

#include "support/ContextSlots.h"
#include "support/WLog.h"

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
    // A new QImage's pixels are uninitialised; without the fill, the untouched parts would show
    // leftover memory instead of being clear.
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
        // Drawn last and filled, so that the outgoing sheet, from y 56 to 90, hides the stretch of
        // the body's lower edge at y 70 that it crosses.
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
        // The outline runs from x 28 round to x 60 and is left open at the top, so the arrow's
        // shaft at x 44 passes through the gap.
        p.drawPolyline(QPolygonF({QPointF(28, 44), QPointF(8, 44), QPointF(8, 106), QPointF(80, 106), QPointF(80, 44),
                                  QPointF(60, 44)}));
        p.drawLine(QPointF(44, 8), QPointF(44, 70));
        p.drawPolyline(QPolygonF({QPointF(28, 24), QPointF(44, 8), QPointF(60, 24)}));
    });
}

// Frame n (1 to 18) of the loading animation: twelve spokes, one bright.
QImage drawLoadFrame(int n) {
    return drawn({64, 64}, [n](QPainter& p) {
        // With the origin in the middle, each turn by 30 degrees goes about the centre, and twelve
        // turns complete the circle.
        p.translate(32, 32);
        for (int spoke = 0; spoke < 12; ++spoke) {
            // The bright spoke is (n - 1) * 12 / 18, rounded down, so 18 frames make one turn of
            // 12 spokes and some neighbouring frames look alike. Age counts how far a spoke trails
            // it, and the + 12 keeps the remainder from going negative. In frame 4 the bright
            // spoke is 2: spoke 2 has age 0 and alpha 255, spoke 1 age 1 and alpha 237, spoke 3
            // age 11 and alpha 57.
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

// The bars are 8 thick and centred, as 26 + 8 / 2 = 30, and have the length and thickness of
// drawMinus's strip, so the two match side by side. Both pictures are white, unlike the black
// icons around them, and reach the picture's edges.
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
        // Merges the rounded bar and the circle into one outline; otherwise their edges inside the
        // cloud would be stroked as well.
        p.drawPath(cloud.simplified());
        p.drawLine(QPointF(8, 8), QPointF(52, 52));
    });
}

QImage drawPlayCircle() {
    return drawn({60, 60}, [](QPainter& p) {
        p.setPen(QPen(Qt::black, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawEllipse(QPointF(30, 30), 26, 26);
        p.setBrush(Qt::black);
        p.drawPolygon(QPolygonF({QPointF(24, 18), QPointF(42, 30), QPointF(24, 42)}));
    });
}

QImage drawAlertTriangle() {
    return drawn({60, 60}, [](QPainter& p) {
        p.setPen(QPen(Qt::black, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolygon(QPolygonF({QPointF(30, 6), QPointF(56, 52), QPointF(4, 52)}));
        p.drawLine(QPointF(30, 22), QPointF(30, 36));
        // A point drawn with a round-capped pen is a dot as wide as the pen, here 5.
        p.drawPoint(QPointF(30, 44));
    });
}


// The line icons below share one 60 x 60 square and one pen; callers tint them.
QPen linePen(double width = 5) { return QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// Runs paint with the shared pen and no brush, so closed shapes come out as outlines. An entry in
// the table may change pen or brush freely, since each icon gets a painter of its own.
QImage lineIcon(const std::function<void(QPainter&)>& paint) {
    return drawn({60, 60}, [&](QPainter& p) {
        p.setPen(linePen());
        p.setBrush(Qt::NoBrush);
        paint(p);
    });
}

// (dx, dy) points the way the arrow flies, and its length sets the size. Each barb runs back from
// the tip at 45 degrees to it, about 0.7 of that length. For tip (12, 30) and direction (-26, 0)
// the barbs end at (25, 17) and (25, 43), so the head points left.
void arrowHead(QPainter& p, QPointF tip, double dx, double dy) {
    p.drawPolyline(QPolygonF({tip + QPointF(-dy - dx, dx - dy) * 0.5, tip, tip + QPointF(dy - dx, -dx - dy) * 0.5}));
}

// A head and shoulders; a child's is smaller, a woman's has long hair.
QImage drawHead(bool female, bool child) {
    return lineIcon([&](QPainter& p) {
        const double k = child ? 0.75 : 1.0;
        const QPointF c(30, child ? 26 : 22);
        p.drawEllipse(c, 11 * k, 13 * k);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so 0
        // and 180 * 16 give the upper half of the ellipse: hair that falls from the crown to both
        // sides of the head.
        if (female) p.drawArc(QRectF(c.x() - 15 * k, c.y() - 16 * k, 30 * k, 40 * k), 0, 180 * 16);
        // The factor k shrinks the shoulders, but their ends stay at y 54: the arc's box starts at
        // 54 - 14 * k and is 28 * k high, so its middle is 54 for both sizes.
        p.drawArc(QRectF(30 - 22 * k, 54 - 14 * k, 44 * k, 28 * k), 0, 180 * 16);
    });
}

// A head's outline as a cut-out over the live view: white, the head clear.
QImage drawHeadCutout(bool landscape) {
    const QSize size = landscape ? QSize(640, 480) : QSize(480, 640);
    return drawn(size, [&](QPainter& p) {
        QPainterPath frame;
        frame.addRect(QRectF(QPointF(0, 0), size));
        QPainterPath head;
        const double w = size.width() * 0.38;
        // The two shares give heads of nearly equal height in pixels: 480 * 0.62 = 297.6 in
        // landscape and 640 * 0.46 = 294.4 in portrait.
        const double h = size.height() * (landscape ? 0.62 : 0.46);
        head.addEllipse(QRectF((size.width() - w) / 2, size.height() * 0.12, w, h));
        // Subtracting the head leaves it fully clear, while the rest gets white at alpha 150 of
        // 255, through which the view still shows.
        p.fillPath(frame.subtracted(head), QColor(255, 255, 255, 150));
        p.setPen(QPen(Qt::white, 6, Qt::DashLine));
        p.drawPath(head);
    });
}

using Painter = std::function<void(QPainter&)>;

// Each name the screens ask for and its picture.
const QHash<QString, std::function<QImage()>>& lineIcons() {
    // Built once, on the first call, and not changed afterwards, so reading it needs no lock. It
    // holds functions rather than pictures: an icon is drawn only when assetImage asks for it.
    static const QHash<QString, std::function<QImage()>> table = [] {
        QHash<QString, std::function<QImage()>> t;
        // paint is copied into the stored function, because it must outlive this call. A name
        // added twice would keep only the later picture, as insert replaces.
        auto add = [&t](const char* name, Painter paint) { t.insert(QString::fromLatin1(name), [paint] { return lineIcon(paint); }); };
        add("icon-arrow-back", [](QPainter& p) {
            p.drawLine(QPointF(50, 30), QPointF(12, 30));
            arrowHead(p, QPointF(12, 30), -26, 0);
        });
        add("icon-aiphoto", [](QPainter& p) {
            p.drawRoundedRect(QRectF(6, 14, 40, 36), 6, 6);
            p.drawPolyline(QPolygonF({QPointF(10, 46), QPointF(22, 32), QPointF(30, 40), QPointF(36, 34), QPointF(44, 44)}));
            p.drawLine(QPointF(50, 4), QPointF(50, 20));
            p.drawLine(QPointF(42, 12), QPointF(58, 12));
        });
        // Four curves that start and end at (30, 30): the first two make the right loop, the last
        // two the left, together a figure of eight lying on its side.
        add("icon-boomerang-2", [](QPainter& p) {
            QPainterPath loop;
            loop.moveTo(30, 30);
            loop.cubicTo(42, 12, 58, 22, 52, 34);
            loop.cubicTo(46, 46, 36, 38, 30, 30);
            loop.cubicTo(24, 22, 14, 14, 8, 26);
            loop.cubicTo(2, 38, 18, 48, 30, 30);
            p.drawPath(loop);
        });
        add("icon-copy", [](QPainter& p) {
            p.drawRoundedRect(QRectF(18, 18, 34, 36), 5, 5);
            p.drawPolyline(QPolygonF({QPointF(12, 42), QPointF(8, 42), QPointF(8, 6), QPointF(40, 6), QPointF(40, 12)}));
        });
        add("icon-download", [](QPainter& p) {
            p.drawLine(QPointF(30, 6), QPointF(30, 40));
            arrowHead(p, QPointF(30, 40), 0, 24);
            p.drawLine(QPointF(8, 52), QPointF(52, 52));
        });
        add("icon-upload", [](QPainter& p) {
            p.drawLine(QPointF(30, 44), QPointF(30, 8));
            arrowHead(p, QPointF(30, 8), 0, -24);
            p.drawLine(QPointF(8, 52), QPointF(52, 52));
        });
        add("icon-email", [](QPainter& p) {
            p.drawRoundedRect(QRectF(6, 14, 48, 34), 4, 4);
            p.drawPolyline(QPolygonF({QPointF(8, 16), QPointF(30, 34), QPointF(52, 16)}));
        });
        add("icon-sms", [](QPainter& p) {
            QPainterPath bubble;
            bubble.addRoundedRect(QRectF(6, 8, 48, 34), 10, 10);
            p.drawPath(bubble);
            p.drawPolyline(QPolygonF({QPointF(16, 42), QPointF(14, 54), QPointF(28, 42)}));
        });
        add("icon-error", [](QPainter& p) {
            p.drawEllipse(QPointF(30, 30), 24, 24);
            p.drawLine(QPointF(30, 16), QPointF(30, 34));
            p.drawPoint(QPointF(30, 43));
        });
        add("icon-event", [](QPainter& p) {
            p.drawRoundedRect(QRectF(6, 10, 48, 44), 5, 5);
            p.drawLine(QPointF(6, 22), QPointF(54, 22));
            p.drawLine(QPointF(18, 4), QPointF(18, 14));
            p.drawLine(QPointF(42, 4), QPointF(42, 14));
        });
        add("icon-gallery", [](QPainter& p) {
            for (int i = 0; i < 4; ++i) p.drawRoundedRect(QRectF(8 + (i % 2) * 24, 8 + (i / 2) * 24, 20, 20), 3, 3);
        });
        add("icon-photos", [](QPainter& p) {
            p.drawRoundedRect(QRectF(6, 12, 48, 38), 5, 5);
            p.drawEllipse(QPointF(20, 24), 4, 4);
            p.drawPolyline(QPolygonF({QPointF(8, 46), QPointF(26, 30), QPointF(38, 40), QPointF(52, 28)}));
        });
        add("icon-gif", [](QPainter& p) {
            p.drawRoundedRect(QRectF(4, 12, 52, 36), 6, 6);
            // Text needs the application object's fonts, so this icon must not be asked for before
            // QApplication exists. The size is in pixels, so it does not depend on the picture's
            // dots per inch.
            QFont f;
            f.setPixelSize(18);
            f.setBold(true);
            p.setFont(f);
            p.drawText(QRectF(4, 12, 52, 36), Qt::AlignCenter, QStringLiteral("GIF"));
        });
        add("icon-help", [](QPainter& p) {
            p.drawEllipse(QPointF(30, 30), 24, 24);
            p.drawArc(QRectF(22, 14, 16, 16), -90 * 16, 270 * 16);
            p.drawLine(QPointF(30, 30), QPointF(30, 35));
            p.drawPoint(QPointF(30, 44));
        });
        add("icon-notification", [](QPainter& p) {
            QPainterPath bell;
            bell.moveTo(12, 44);
            bell.cubicTo(18, 38, 16, 30, 16, 24);
            bell.cubicTo(16, 8, 44, 8, 44, 24);
            bell.cubicTo(44, 30, 42, 38, 48, 44);
            bell.closeSubpath();
            p.drawPath(bell);
            p.drawArc(QRectF(24, 44, 12, 10), 180 * 16, 180 * 16);
        });
        add("icon-pause", [](QPainter& p) {
            p.drawLine(QPointF(22, 12), QPointF(22, 48));
            p.drawLine(QPointF(38, 12), QPointF(38, 48));
        });
        add("icon-sliders", [](QPainter& p) {
            for (int i = 0; i < 3; ++i) {
                const double y = 14 + i * 16;
                p.drawLine(QPointF(6, y), QPointF(54, y));
                // The white fill covers the track behind the knob; without it the line would run
                // through the circle.
                p.setBrush(Qt::white);
                p.drawEllipse(QPointF(i == 1 ? 38 : 20, y), 5, 5);
                p.setBrush(Qt::NoBrush);
            }
        });
        // The camera settings screen's icons.
        add("icon-mirror", [](QPainter& p) {
            p.drawLine(QPointF(30, 6), QPointF(30, 54));
            p.drawPolygon(QPolygonF({QPointF(24, 14), QPointF(24, 46), QPointF(6, 46)}));
            p.drawPolygon(QPolygonF({QPointF(36, 14), QPointF(36, 46), QPointF(54, 46)}));
        });
        add("icon-lock-unlocked", [](QPainter& p) {
            p.drawRoundedRect(QRectF(12, 26, 36, 26), 4, 4);
            // The shackle's left end stops at y 20, above the body's top at y 26, while the line
            // below carries the right end down to that height: the gap makes the lock look open.
            p.drawArc(QRectF(30, 8, 20, 24), 0, 180 * 16);
            p.drawLine(QPointF(50, 20), QPointF(50, 26));
        });
        add("icon-flash-on", [](QPainter& p) {
            p.drawPolygon(QPolygonF({QPointF(34, 4), QPointF(14, 34), QPointF(28, 34), QPointF(24, 56), QPointF(46, 24),
                                     QPointF(32, 24)}));
        });
        // The same bolt as icon-flash-on with a bar across; the points are repeated here, so a
        // change to one belongs in both.
        add("icon-flash-off", [](QPainter& p) {
            p.drawPolygon(QPolygonF({QPointF(34, 4), QPointF(14, 34), QPointF(28, 34), QPointF(24, 56), QPointF(46, 24),
                                     QPointF(32, 24)}));
            p.drawLine(QPointF(8, 8), QPointF(52, 52));
        });
        add("camera-switch", [](QPainter& p) {
            p.drawRoundedRect(QRectF(6, 16, 48, 34), 6, 6);
            p.drawArc(QRectF(18, 22, 24, 22), 30 * 16, 150 * 16);
            p.drawArc(QRectF(18, 22, 24, 22), 210 * 16, 150 * 16);
        });
        add("icon-eye", [](QPainter& p) {
            p.drawEllipse(QRectF(6, 18, 48, 24));
            p.drawEllipse(QPointF(30, 30), 7, 7);
        });
        // A camera whose screen shows a dark live view beside a bright one.
        add("canon_exposure_simulation", [](QPainter& p) {
            p.drawRoundedRect(QRectF(4, 14, 52, 36), 5, 5);
            p.drawRect(QRectF(8, 10, 12, 4));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(32, 20, 18, 24));
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRectF(10, 20, 18, 24));
        });
        add("icon-focus", [](QPainter& p) {
            for (const QPointF c : {QPointF(8, 8), QPointF(52, 8), QPointF(8, 52), QPointF(52, 52)}) {
                // Both arms of a bracket point towards the middle: the corner (52, 8) gets dx -10
                // and dy 10, so its arms end at (42, 8) and (52, 18).
                const double dx = c.x() < 30 ? 10 : -10;
                const double dy = c.y() < 30 ? 10 : -10;
                p.drawLine(c, QPointF(c.x() + dx, c.y()));
                p.drawLine(c, QPointF(c.x(), c.y() + dy));
            }
            p.drawEllipse(QPointF(30, 30), 6, 6);
        });
        add("icon-sound", [](QPainter& p) {
            p.drawPolygon(QPolygonF({QPointF(6, 24), QPointF(16, 24), QPointF(28, 12), QPointF(28, 48), QPointF(16, 36), QPointF(6, 36)}));
            p.drawArc(QRectF(26, 18, 16, 24), -60 * 16, 120 * 16);
            p.drawArc(QRectF(24, 8, 28, 44), -60 * 16, 120 * 16);
        });
        add("icon-text", [](QPainter& p) {
            p.drawLine(QPointF(10, 12), QPointF(50, 12));
            p.drawLine(QPointF(30, 12), QPointF(30, 50));
            p.drawLine(QPointF(22, 50), QPointF(38, 50));
        });
        add("icon-time", [](QPainter& p) {
            p.drawEllipse(QPointF(30, 30), 24, 24);
            p.drawPolyline(QPolygonF({QPointF(30, 14), QPointF(30, 30), QPointF(42, 36)}));
        });
        add("icon-trash", [](QPainter& p) {
            p.drawLine(QPointF(8, 14), QPointF(52, 14));
            p.drawPolyline(QPolygonF({QPointF(22, 14), QPointF(24, 6), QPointF(36, 6), QPointF(38, 14)}));
            p.drawPolygon(QPolygonF({QPointF(14, 14), QPointF(18, 54), QPointF(42, 54), QPointF(46, 14)}));
        });
        add("icon-video-play", [](QPainter& p) {
            p.drawRoundedRect(QRectF(4, 10, 52, 40), 6, 6);
            p.drawPolygon(QPolygonF({QPointF(24, 20), QPointF(40, 30), QPointF(24, 40)}));
        });
        add("icon-video", [](QPainter& p) {
            p.drawRoundedRect(QRectF(4, 16, 36, 28), 5, 5);
            p.drawPolygon(QPolygonF({QPointF(40, 26), QPointF(56, 18), QPointF(56, 42), QPointF(40, 34)}));
        });
        add("icon-boomerang", [](QPainter& p) {
            // The arc starts at 30 degrees on a circle of radius 22 about (30, 30), which is the
            // point (49, 19) where the arrow's tip is set.
            p.drawArc(QRectF(8, 8, 44, 44), 30 * 16, 300 * 16);
            arrowHead(p, QPointF(49, 19), 6, -10);
        });
        add("icon-video-sound", [](QPainter& p) {
            p.drawRoundedRect(QRectF(4, 14, 36, 32), 5, 5);
            p.drawPolygon(QPolygonF({QPointF(40, 26), QPointF(56, 16), QPointF(56, 44), QPointF(40, 34)}));
        });
        add("plus-circle", [](QPainter& p) {
            p.drawEllipse(QPointF(30, 30), 24, 24);
            p.drawLine(QPointF(30, 18), QPointF(30, 42));
            p.drawLine(QPointF(18, 30), QPointF(42, 30));
        });
        add("caret-circle-right", [](QPainter& p) {
            p.drawEllipse(QPointF(30, 30), 24, 24);
            p.drawPolyline(QPolygonF({QPointF(26, 18), QPointF(38, 30), QPointF(26, 42)}));
        });
        add("tool-attract", [](QPainter& p) {
            p.drawRoundedRect(QRectF(4, 8, 52, 36), 5, 5);
            p.drawLine(QPointF(20, 54), QPointF(40, 54));
            p.drawLine(QPointF(30, 44), QPointF(30, 54));
            p.drawPolygon(QPolygonF({QPointF(24, 18), QPointF(38, 26), QPointF(24, 34)}));
        });
        add("tool-bluetooth", [](QPainter& p) {
            p.drawPolyline(QPolygonF({QPointF(16, 18), QPointF(42, 40), QPointF(30, 52), QPointF(30, 8), QPointF(42, 20), QPointF(16, 42)}));
        });
        add("tool-camera", [](QPainter& p) {
            p.drawRoundedRect(QRectF(4, 16, 52, 36), 6, 6);
            p.drawPolyline(QPolygonF({QPointF(18, 16), QPointF(22, 8), QPointF(38, 8), QPointF(42, 16)}));
            p.drawEllipse(QPointF(30, 34), 10, 10);
        });
        add("tool-sticker", [](QPainter& p) {
            QPainterPath sticker;
            sticker.moveTo(8, 8);
            sticker.lineTo(52, 8);
            sticker.lineTo(52, 36);
            sticker.lineTo(36, 52);
            sticker.lineTo(8, 52);
            sticker.closeSubpath();
            p.drawPath(sticker);
            p.drawPolyline(QPolygonF({QPointF(52, 36), QPointF(36, 36), QPointF(36, 52)}));
        });
        add("tool-template", [](QPainter& p) {
            p.drawRoundedRect(QRectF(10, 4, 40, 52), 4, 4);
            p.drawRect(QRectF(16, 10, 28, 18));
            p.drawRect(QRectF(16, 32, 28, 18));
        });
        add("screenshot-edit-event", [](QPainter& p) {
            p.drawRoundedRect(QRectF(4, 6, 52, 48), 5, 5);
            p.drawLine(QPointF(4, 18), QPointF(56, 18));
            p.drawLine(QPointF(22, 44), QPointF(40, 26));
            p.drawLine(QPointF(20, 46), QPointF(24, 46));
        });
        add("logo-tolvaEvents", [](QPainter& p) {
            p.drawEllipse(QPointF(30, 30), 24, 24);
            p.drawLine(QPointF(18, 20), QPointF(42, 20));
            p.drawLine(QPointF(30, 20), QPointF(30, 44));
        });
        // Gives head-male, head-male-child, head-female and head-female-child. These and the
        // cut-outs go in directly instead of through add, since drawHead already calls lineIcon
        // and the cut-outs have a size of their own.
        for (const bool female : {false, true})
            for (const bool child : {false, true}) {
                const QString name = QStringLiteral("head-") + (female ? "female" : "male") + (child ? "-child" : "");
                t.insert(name, [female, child] { return drawHead(female, child); });
            }
        t.insert(QStringLiteral("head-cutout-landscape"), [] { return drawHeadCutout(true); });
        t.insert(QStringLiteral("head-cutout-portrait"), [] { return drawHeadCutout(false); });
        return t;
    }();
    return table;
}

// The names not found so far, one list per context, with the mutex that guards it.
struct AssetImageMisses {
    QMutex mutex;
    QStringList names;
};

// Logged once per name and context; the context keeps the list for checks.
void noteMiss(const QString& name) {
    // Without a current context there is no slot to keep the list in, so the miss goes unrecorded
    // and unlogged.
    if (!ContextSlots::hasCurrent()) return;
    // assetImage calls this with its own mutex held, so the order is that mutex first, then this
    // one; taking them the other way round elsewhere could deadlock.
    auto& misses = contextSlot<AssetImageMisses>();
    QMutexLocker lock(&misses.mutex);
    if (misses.names.contains(name)) return;
    misses.names.append(name);
    WLog(QStringLiteral("AssetImages: no image named \"") + name + QStringLiteral("\""));
}

}  // namespace

// Draws a picture on the first request for its name. One lock covers lookup, drawing and
// insertion, so two threads asking for the same name do not draw it twice, but a slow drawing
// holds up the others. The mutex is not recursive: no drawing function may call assetImage. The
// local drawn is the cache and hides the helper of that name.
QImage assetImage(const QString& name) {
    static QMutex mutex;
    static QHash<QString, QImage> drawn;
    QMutexLocker lock(&mutex);
    // The copy shares its pixels with the cache until one side writes, so a caller that tints its
    // image leaves the cached one as it was.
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
        // The prefix is 20 characters long, space included, so "Load-Black-Artboard 4" gives 4. A
        // missing number or trailing letters fail in toInt, and the range check keeps n to what
        // drawLoadFrame expects.
        const int n = name.mid(20).toInt(&ok);
        if (!ok || n < 1 || n > 18) {
            noteMiss(name);
            return {};
        }
        image = drawLoadFrame(n);
    } else if (name == QLatin1String("icon-minus")) image = drawMinus();
    else if (name == QLatin1String("icon-plus")) image = drawPlus();
    else if (name == QLatin1String("checkmark-circle")) image = drawCheckmarkCircle();
    else if (name == QLatin1String("icon-cloud-off")) image = drawCloudOff();
    else if (name == QLatin1String("alert-red-triangle")) image = drawAlertTriangle();
    else if (name == QLatin1String("play-circle")) image = drawPlayCircle();
    else if (name.startsWith(QLatin1String("glam-demo-"))) {
        // Example portraits: the synthetic camera's figure, one seed per picture.
        bool ok = false;
        const int n = name.mid(10).toInt(&ok);
        if (!ok || n < 1 || n > 3) {
            noteMiss(name);
            return {};
        }
        image = platform::capture::SyntheticCamera::make(quint32(n))->renderFrame(n * 7, QSize(600, 800));
    }
    else if (const auto it = lineIcons().constFind(name); it != lineIcons().constEnd()) image = (*it)();
    else {
        // A miss returns before the insert below and is not cached; a cached null would be
        // answered early, and a later context would never note the name.
        noteMiss(name);
        return {};
    }
    drawn.insert(name, image);
    return image;
}

// Lists names that assetImage can resolve, built once. The fixed ones are written out by hand, so
// a branch added to assetImage needs its name here too, and the bounds 18 and 3 must follow the
// checks there. The lineIcons names come in by themselves, in QHash order, which may differ from
// run to run.
const QStringList& assetImageNamesInUse() {
    static const QStringList names = [] {
        QStringList n{QStringLiteral("close-x"),          QStringLiteral("icon-arrow-right"), QStringLiteral("icon-print"),
                      QStringLiteral("icon-capture"),     QStringLiteral("icon-qrcode"),      QStringLiteral("email-grey"),
                      QStringLiteral("icon-sms-2"),       QStringLiteral("icon-share"),       QStringLiteral("icon-minus"),
                      QStringLiteral("icon-plus"),        QStringLiteral("checkmark-circle"), QStringLiteral("icon-cloud-off"),
                      QStringLiteral("alert-red-triangle"), QStringLiteral("play-circle")};
        for (auto it = lineIcons().constBegin(); it != lineIcons().constEnd(); ++it) n.append(it.key());
        for (int i = 1; i <= 18; ++i) n.append(QStringLiteral("Load-Black-Artboard ") + QString::number(i));
        for (int i = 1; i <= 3; ++i) n.append(QStringLiteral("glam-demo-") + QString::number(i));
        return n;
    }();
    return names;
}

// Asks assetImage for each name, so it also draws and caches the pictures it finds and records the
// misses. Order and duplicates of the input are kept, and an empty list gives an empty list.
QStringList unresolvedAssetImageNames(const QStringList& names) {
    QStringList out;
    for (const QString& name : names)
        if (assetImage(name).isNull()) out.append(name);
    return out;
}

QStringList assetImageMisses() {
    if (!ContextSlots::hasCurrent()) return {};
    auto& misses = contextSlot<AssetImageMisses>();
    QMutexLocker lock(&misses.mutex);
    return misses.names;
}

}  // namespace tolva
