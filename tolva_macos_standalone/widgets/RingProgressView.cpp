/*
 * Paints a progress ring and moves it through timed sweeps. setProgress stores the target and,
 * when animated, a sweep with its start and end times; the frame timer only asks for repaints, and
 * each paint works out the value for that moment from the clock. drawContent then paints in
 * layers: the track, the solid part of a long run, the head's cap with its shadow, and last the
 * arc, filled from the bitmap that GradientGenerator keeps between paints. Widget painting and
 * makeContentImage share that one routine.
 */
#include "widgets/RingProgressView.h"

#include "platform/ui/ScreenMetrics.h"

#include <QPainterPath>
#include <QPainterPathStroker>
#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace tolva {

int rawValue(RingProgressViewStyle style) { return int(style); }

std::optional<RingProgressViewStyle> fromRawValue(platform::RawTag<RingProgressViewStyle>, int raw) {
    if (raw == 0) return RingProgressViewStyle::round;
    if (raw == 1) return RingProgressViewStyle::square;
    return std::nullopt;
}

// ---- GradientGenerator

namespace {
// NaN counts as a change.
bool differs(double a, double b) { return !(a == b); }
}  // namespace

// Each setter compares before it drops the bitmap, because drawContent sets the inputs again on
// every paint; without the test the gradient would be computed anew for each frame.
void GradientGenerator::setScale(double s) {
    if (differs(s, scale_)) generated_.reset();
    scale_ = s;
}

void GradientGenerator::setSize(QSizeF s) {
    if (differs(s.width(), size_.width()) || differs(s.height(), size_.height())) generated_.reset();
    size_ = s;
}

void GradientGenerator::setColors(const QList<QColor>& c) {
    if (c != colors_) generated_.reset();
    colors_ = c;
}

void GradientGenerator::setLocations(const QList<float>& l) {
    bool same = l.size() == locations_.size();
    for (qsizetype i = 0; same && i < l.size(); ++i) same = !differs(l[i], locations_[i]);
    if (!same) generated_.reset();
    locations_ = l;
}

void GradientGenerator::setEndPoint(QPointF p) {
    if (differs(p.x(), endPoint_.x()) || differs(p.y(), endPoint_.y())) generated_.reset();
    endPoint_ = p;
}

// Finds the nearest stop on either side of t and mixes their colours. With stops 0, 0.1, 0.9 and
// 1, t = 0.5 lies between 0.1 and 0.9 and gives an even mix of the second and third colours.
QRgb GradientGenerator::colorAt(float t) const {
    if (colors_.isEmpty()) return qRgb(0, 0, 0);
    float lowL = 0, highL = 1;
    QColor low = colors_.first(), high = colors_.last();
    for (qsizetype i = 0; i < locations_.size() && i < colors_.size(); ++i) {
        const float L = locations_[i];
        if (L > lowL && t >= L) {
            lowL = L;
            low = colors_[i];
        }
        if (L < highL && L >= t) {
            highL = L;
            high = colors_[i];
        }
    }
    // Without stops, t itself is the mix of the first and last colour. When t falls exactly on an
    // inner stop, both sides are that stop, and 0 avoids a division by zero.
    const float f = locations_.isEmpty() ? t : (lowL != highL ? (t - lowL) / (highL - lowL) : 0.0f);
    const float k = std::clamp(f, 0.0f, 1.0f);
    const auto byte = [](float v) { return int(std::clamp(v, 0.0f, 1.0f) * 255.0f); };
    // Mixed as whole bytes and cut, not rounded: from 0 to 255, halfway gives 127.
    const auto channel = [&](float a, float b) { return int(float(byte(b) - byte(a)) * k + float(byte(a))); };
    return qRgb(channel(low.redF(), high.redF()), channel(low.greenF(), high.greenF()),
                channel(low.blueF(), high.blueF()));
}

std::optional<QImage> GradientGenerator::image() {
    if (generated_) return generated_;
    const double fw = size_.width() * scale_, fh = size_.height() * scale_;
    // Written as a negation so that a NaN size is refused as well, before the conversion to int.
    if (!(fw >= 1) || !(fh >= 1)) return std::nullopt;
    const int wp = int(fw), hp = int(fh);
    QImage img(wp, hp, QImage::Format_ARGB32);
    // The direction from the start point to the end point is where t = 0. Both axes are scaled to
    // pixels first, so the angle is also right in a bitmap that is not square.
    const double a0 = std::atan2((endPoint_.y() - startPoint.y()) * hp, (endPoint_.x() - startPoint.x()) * wp);
    for (int y = 0; y < hp; ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < wp; ++x) {
            double a = std::atan2(y - startPoint.y() * hp, x - startPoint.x() * wp) - a0;
            // The difference of two angles can be negative; one added turn brings it into the
            // range from 0 to a full turn. With the end point straight to the right, a pixel right
            // below the centre gets t = 0.25.
            if (a < 0) a += 2 * M_PI;
            row[x] = colorAt(float(a / (2 * M_PI)));
        }
    }
    generated_ = img;
    return generated_;
}

// ---- RingProgressView

namespace {
// One value for the whole process; while it is set, physicalMemory returns it instead of asking
// the system.
std::optional<qint64>& memoryOverride() {
    static std::optional<qint64> bytes;
    return bytes;
}

double deg(double radians) { return radians * 180.0 / M_PI; }

// The clockwise arc around the circle `circle` from angle a to b (radians,
// 0 = 3 o'clock, clockwise positive on screen).
QPainterPath arc(const QRectF& circle, double a, double b) {
    QPainterPath p;
    // Qt counts arc angles in degrees and counter-clockwise, hence the changed signs: -pi/2
    // becomes 90, which is 12 o'clock.
    p.arcMoveTo(circle, -deg(a));
    p.arcTo(circle, -deg(a), -deg(b - a));
    return p;
}

// A soft shadow of `shape`: its shape in `color`, blurred by `blur` points,
// over the shape's own bounds and the blur's reach (its offset places it).
QImage shadowOf(const QPainterPath& shape, const QColor& color, double blur) {
    // Room for the blur to spread: for a blur of 6, three passes of radius 3 reach 9 pixels, and
    // the pad is 12.
    const int pad = int(std::ceil(blur * 2));
    const QRectF box = shape.boundingRect();
    const QPoint origin(int(std::floor(box.left())), int(std::floor(box.top())));
    QImage img(int(std::ceil(box.right())) - origin.x() + 2 * pad, int(std::ceil(box.bottom())) - origin.y() + 2 * pad,
               QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(pad - origin.x(), pad - origin.y());
        p.fillPath(shape, color);
    }
    // Three box blurs approximate a Gaussian.
    const int r = std::max(1, int(blur / 2));
    const int w = img.width(), h = img.height();
    std::vector<QRgb> line(std::max(w, h));
    for (int pass = 0; pass < 3; ++pass) {
        for (int horizontal = 0; horizontal < 2; ++horizontal) {
            const int n = horizontal ? w : h, lines = horizontal ? h : w;
            for (int l = 0; l < lines; ++l) {
                auto at = [&](int i) -> QRgb& {
                    return horizontal ? reinterpret_cast<QRgb*>(img.scanLine(l))[i]
                                      : reinterpret_cast<QRgb*>(img.scanLine(i))[l];
                };
                // Copied first, because the loop below overwrites pixels whose old values it still
                // needs.
                for (int i = 0; i < n; ++i) line[i] = at(i);
                int sa = 0, sr = 0, sg = 0, sb = 0;
                // The sum covers 2r + 1 pixels around the first one; each later step adds the
                // pixel that enters and subtracts the one that leaves, so the cost does not grow
                // with r. Beyond either end the edge pixel is repeated.
                for (int i = -r; i <= r; ++i) {
                    const QRgb c = line[std::clamp(i, 0, n - 1)];
                    sa += qAlpha(c), sr += qRed(c), sg += qGreen(c), sb += qBlue(c);
                }
                const int span = 2 * r + 1;
                for (int i = 0; i < n; ++i) {
                    at(i) = qRgba(sr / span, sg / span, sb / span, sa / span);
                    const QRgb out = line[std::clamp(i - r, 0, n - 1)], in = line[std::clamp(i + r + 1, 0, n - 1)];
                    sa += qAlpha(in) - qAlpha(out), sr += qRed(in) - qRed(out);
                    sg += qGreen(in) - qGreen(out), sb += qBlue(in) - qBlue(out);
                }
            }
        }
    }
    // The offset records where the image's corner lies in the shape's own coordinates; drawContent
    // reads it to put the shadow in place.
    img.setOffset(origin - QPoint(pad, pad));
    return img;
}
}  // namespace

RingProgressView::RingProgressView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("Ring progress"));
    frameTimer_.setInterval(16);
    connect(&frameTimer_, &QTimer::timeout, this, [this] {
        update();
        // The last frame of a sweep drawn, the ring is at rest.
        if (sweep_ && platform::Clock::shared().now() >= sweep_->end) sweep_.reset();
        // Without a sweep the shown value is progress_, which setProgress had already set to the
        // sweep's end, so nothing jumps here.
        if (!sweep_) frameTimer_.stop();
    });
}

void RingProgressView::setShadowOpacity(double o) { endShadowOpacity_ = std::clamp(o, 0.0, 1.0); }

void RingProgressView::setProgress(double p) {
    const auto animation = platform::ui::currentAnimationParameters();
    if (!disableProgressAnimation && animation) {
        const auto start = platform::Clock::shared().now() + platform::seconds(animation->delay);
        // The shown value is read before the old sweep is replaced, so a change in mid-sweep
        // carries on from there: a ring passing 0.5 that is now set to 0.2 runs from 0.5 down to
        // 0.2.
        sweep_ = Sweep{presentationProgress(), p, start, start + platform::seconds(animation->duration),
                       animation->curve};
        frameTimer_.start();
    } else {
        sweep_.reset();
    }
    // Holds the target from the start of a sweep, so accessibilityValue gives the final percentage
    // while the ring still moves.
    progress_ = p;
    update();
}

double RingProgressView::presentationProgress() const {
    if (disableProgressAnimation || !sweep_) return progress_;
    const auto now = platform::Clock::shared().now();
    // The old value stands during the delay. The two early returns also keep a sweep of no length
    // away from the division below.
    if (now <= sweep_->start) return sweep_->from;
    if (now >= sweep_->end) return sweep_->to;
    const double t = platform::toSeconds(now - sweep_->start) / platform::toSeconds(sweep_->end - sweep_->start);
    return sweep_->from + (sweep_->to - sweep_->from) * platform::ui::curveValue(sweep_->curve, t);
}

QString RingProgressView::accessibilityValue() const {
    if (overriddenAccessibilityValue) return *overriddenAccessibilityValue;
    return QString::number(progress_ * 100, 'f', 0) + QLatin1Char('%');
}

qint64 RingProgressView::physicalMemory() {
    if (memoryOverride()) return *memoryOverride();
    return qint64(sysconf(_SC_PHYS_PAGES)) * qint64(sysconf(_SC_PAGE_SIZE));
}

void RingProgressView::overridePhysicalMemory(std::optional<qint64> bytes) { memoryOverride() = bytes; }

RingProgressView* RingProgressView::makeStyled(const QColor& color, double progress, QWidget* parent) {
    using platform::ui::ScreenMetrics;
    auto* ring = new RingProgressView(parent);
    ring->setProgress(progress);
    ring->endColor = color;
    ring->startColor = Qt::white;
    const QRect screen = ScreenMetrics::mainScreenBounds();
    ring->ringWidth = ScreenMetrics::isPad() ? 60 : (screen.width() > screen.height() ? 15 : 45);
    ring->gradientImageScale = 0.1;
    ring->allowsAntialiasing = false;
    ring->setShadowOpacity(0);
    // The limit is one byte above 2 GiB, so a machine with exactly that much keeps the plain look.
    if (physicalMemory() >= 2147483649LL) {
        ring->allowsAntialiasing = true;
        ring->setShadowOpacity(1.0);
    }
    return ring;
}

void RingProgressView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawContent(painter, QSizeF(size()));
}

std::optional<QImage> RingProgressView::makeContentImage(double scale) {
    if (!(width() > 0) || !(height() > 0)) return std::nullopt;
    // The bitmap is sized in pixels, rounded up, while the pixel ratio set below lets drawContent
    // go on working in points.
    QImage img(int(std::ceil(width() * scale)), int(std::ceil(height() * scale)), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    img.setDevicePixelRatio(scale);
    QPainter painter(&img);
    drawContent(painter, QSizeF(size()));
    return img;
}

RingProgressView::Geometry RingProgressView::geometry(QSizeF bounds, double ringWidth) {
    const double side = std::min(bounds.width(), bounds.height());
    const double w = std::min(side / 2, ringWidth);
    const double r = side / 2 - w / 2;
    return {w, r, (std::atan((w / 2) / r) * -1.1 * 3.0) + 2 * M_PI - M_PI / 2};
}

void RingProgressView::drawContent(QPainter& painter, QSizeF bounds) {
    painter.setRenderHint(QPainter::Antialiasing, allowsAntialiasing);
    const bool gradient = startColor != endColor;
    const double W = bounds.width(), H = bounds.height();
    const double side = std::min(W, H);
    const QRectF S((W - side) / 2, (H - side) / 2, side, side);
    // Rounded outwards to whole points, so the gradient bitmap covers the entire square.
    const QRectF S2(QPointF(std::floor(S.left()), std::floor(S.top())),
                    QPointF(std::ceil(S.right()), std::ceil(S.bottom())));
    const auto [w, r, maxAngle] = geometry(bounds, ringWidth);
    const QPointF c(W / 2, H / 2);
    const QRectF C = S.adjusted(w / 2, w / 2, -w / 2, -w / 2);

    double p = presentationProgress();
    // Turns NaN as well as negative progress into 0.
    if (!(p > 0)) p = 0;
    // Zero progress is 12 o'clock: 0 gives -pi/2, and 0.25 gives 0, which is 3 o'clock.
    const double angle = 2 * M_PI * p - M_PI / 2;

    const bool round = style == RingProgressViewStyle::round;
    QPen line(backgroundRingColor.value_or([this] {
                  QColor t = startColor;
                  t.setAlphaF(0.15f);
                  return t;
              }()),
              w, Qt::SolidLine, round ? Qt::RoundCap : Qt::FlatCap, round ? Qt::RoundJoin : Qt::MiterJoin);
    painter.setPen(line);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(C);

    painter.save();
    // Beyond maxAngle the arc stops growing and everything drawn after this is turned by the
    // excess instead. The solid arc fills what the turned arc leaves free behind it; it ends a
    // quarter turn past the point where that arc begins, so its end is painted over.
    if (angle > maxAngle) {
        const double offset = angle - maxAngle;
        line.setColor(startColor);
        painter.setPen(line);
        painter.drawPath(arc(C, -M_PI / 2, offset));
        painter.translate(C.center());
        painter.rotate(deg(offset));
        painter.translate(-C.center());
    }

    const auto updateGradient = [&]() -> std::optional<QImage> {
        if (!gradient) return std::nullopt;
        gradientGenerator.setScale(gradientImageScale);
        gradientGenerator.setSize(S2.size());
        // The share of the turn taken by one and a half stroke widths, about 0.12 for w = 20 and r
        // = 40. That much at each end of the gradient stays a single colour, which keeps the blend
        // away from the seam.
        const float s = float(1.5 * w / (2 * M_PI * r));
        gradientGenerator.setColors({endColor, endColor, startColor, startColor});
        gradientGenerator.setLocations({0.0f, s, 1.0f - s, 1.0f});
        // The bitmap is flipped top to bottom when drawn, so this point on its lower edge puts the
        // seam a little to the left of 12 o'clock, and t then grows counter-clockwise. The arc
        // therefore begins in startColor and nears endColor as it fills.
        gradientGenerator.setEndPoint(QPointF(0.5 - double(s + s), 1.0));
        return gradientGenerator.image();
    };

    if (!(p > 0) && hidesRingForZeroProgress) {
        // Only the kept bitmap matters here: it is ready when the ring first shows, if the inputs
        // stay the same.
        updateGradient();
        painter.restore();
        return;
    }

    const double headAngle = std::min(angle, maxAngle);
    {
        painter.save();
        const QPointF h(c.x() + r * std::cos(headAngle), c.y() + r * std::sin(headAngle));
        QPainterPath cap;
        if (round) {
            cap.addEllipse(QRectF(h.x() - w / 2, h.y() - w / 2, w, w));
        } else {
            QPainterPath rect;
            // The square head is a bar 2 points thick across the stroke, just behind the head's
            // angle. It is laid out for 3 o'clock and then turned about the head's centre.
            rect.addRect(QRectF(h.x() - w / 2, h.y() - 2, w, 2));
            QTransform turn;
            turn.translate(h.x(), h.y());
            turn.rotate(deg(headAngle));
            turn.translate(-h.x(), -h.y());
            cap = turn.map(rect);
        }
        QColor fill = startColor;
        // Fades the cap in over the first 2 percent, so that it does not pop up at full strength:
        // 0.01 gives half opacity. The shadow below takes on the same fade.
        if (hidesRingForZeroProgress && p <= 0.02) fill.setAlphaF(float(p / 0.02));
        if (endShadowOpacity_ > 0) {
            QPainterPath band;
            band.addEllipse(C);
            QPainterPathStroker stroker;
            stroker.setWidth(w);
            stroker.setCapStyle(Qt::RoundCap);
            stroker.setJoinStyle(Qt::RoundJoin);
            // Keeps the shadow on the ring's band, so that none of it falls inside or outside the
            // ring.
            painter.setClipPath(stroker.createStroke(band), Qt::IntersectClip);
            QColor shade(0, 0, 0);
            shade.setAlphaF(float(endShadowOpacity_ * fill.alphaF()));
            const QImage shadow = shadowOf(cap, shade, w / 3);
            const QPointF shift(w / 10 * std::cos(angle + M_PI / 2), w / 10 * std::sin(angle + M_PI / 2));
            painter.drawImage(QPointF(shadow.offset()) + shift, shadow);
        }
        painter.fillPath(cap, fill);
        painter.restore();
    }

    const std::optional<QImage> gradientImage = updateGradient();
    if (p > 0) {
        const QPainterPath head = arc(C, -M_PI / 2, headAngle);
        // There is no bitmap when both colours are equal or when it would be under one pixel; the
        // arc is then a plain stroke in startColor.
        if (!gradientImage) {
            line.setColor(startColor);
            painter.setPen(line);
            painter.drawPath(head);
        } else {
            painter.save();
            QPainterPathStroker stroker;
            stroker.setWidth(w);
            stroker.setCapStyle(round ? Qt::RoundCap : Qt::FlatCap);
            stroker.setJoinStyle(round ? Qt::RoundJoin : Qt::MiterJoin);
            stroker.setMiterLimit(0);
            QPainterPath outline = stroker.createStroke(head);
            // The outline of a thick arc can overlap itself, and the odd-even rule would leave
            // holes in the clip there.
            outline.setFillRule(Qt::WindingFill);
            painter.setClipPath(outline, Qt::IntersectClip);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            // The bitmap's first row lands at the bottom, as in a flipped context.
            painter.drawImage(S2, gradientImage->mirrored(false, true));
            painter.restore();
        }
    }
    painter.restore();
}

}  // namespace tolva
